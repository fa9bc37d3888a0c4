/*
 * Lists the machine's network interfaces that are not loopback and have a nonzero link-layer
 * address, and reports them as a Windows adapter chain. ListAdapters walks the getifaddrs list,
 * keeps only the AF_PACKET entries, copies each one's index, name and up to 8 address bytes, and
 * sorts the result by interface index. GetAdaptersInfo sizes the caller's buffer from that list
 * and then fills one IP_ADAPTER_INFO per adapter, linked in index order.
 */
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "winshim/iphlpapi.h"

namespace {

struct Adapter {
  unsigned index;
  char name[IF_NAMESIZE + 1];
  unsigned char mac[8];
  unsigned length;
};

std::vector<Adapter> ListAdapters() {
  std::vector<Adapter> out;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return out;
  for (ifaddrs* a = list; a; a = a->ifa_next) {
    if (!a->ifa_addr || a->ifa_addr->sa_family != AF_PACKET || (a->ifa_flags & IFF_LOOPBACK)) continue;
    auto* ll = reinterpret_cast<sockaddr_ll*>(a->ifa_addr);
    // The reported length is capped at 8, the size of mac, so a longer hardware address is cut
    // short.
    unsigned len = std::min<unsigned>(ll->sll_halen, 8);
    bool zero = true;
    for (unsigned i = 0; i < len; ++i) zero = zero && ll->sll_addr[i] == 0;
    // Entries with no address bytes, or only zero bytes, are skipped.
    if (len == 0 || zero) continue;
    Adapter ad{};
    ad.index = static_cast<unsigned>(ll->sll_ifindex);
    std::strncpy(ad.name, a->ifa_name ? a->ifa_name : "", IF_NAMESIZE);
    std::memcpy(ad.mac, ll->sll_addr, len);
    ad.length = len;
    out.push_back(ad);
  }
  ::freeifaddrs(list);
  std::sort(out.begin(), out.end(), [](const Adapter& x, const Adapter& y) { return x.index < y.index; });
  return out;
}

}  // namespace

DWORD GetAdaptersInfo(PIP_ADAPTER_INFO info, ULONG* size) {
  if (!size) return ERROR_INVALID_PARAMETER;
  std::vector<Adapter> adapters = ListAdapters();
  if (adapters.empty()) return ERROR_NO_DATA;
  // Every entry is laid out in the caller's buffer, so the size needed is one record per adapter;
  // for example, 2 adapters need 2 * sizeof(IP_ADAPTER_INFO).
  ULONG need = static_cast<ULONG>(adapters.size() * sizeof(IP_ADAPTER_INFO));
  if (!info || *size < need) {
    *size = need;
    return ERROR_BUFFER_OVERFLOW;
  }
  std::memset(info, 0, need);
  for (size_t i = 0; i < adapters.size(); ++i) {
    IP_ADAPTER_INFO& r = info[i];
    const Adapter& a = adapters[i];
    // The records are contiguous, so Next points at the following array element, and the last
    // record's Next is null.
    r.Next = i + 1 < adapters.size() ? &info[i + 1] : nullptr;
    r.ComboIndex = a.index;
    std::memcpy(r.AdapterName, a.name, std::strlen(a.name) + 1);
    std::memcpy(r.Description, a.name, std::strlen(a.name) + 1);
    r.AddressLength = a.length;
    // Always copies 8 bytes; any bytes past length stay zero because Adapter was
    // value-initialised.
    std::memcpy(r.Address, a.mac, 8);
    r.Index = a.index;
    r.Type = MIB_IF_TYPE_ETHERNET;
  }
  return ERROR_SUCCESS;
}
