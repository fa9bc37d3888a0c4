/*
 * Builds identifiers. CreateGuid flattens a GUID field by field into 16 bytes, and
 * CreateGuidString reads them back as four little-endian words. GetComputerId turns the first
 * adapter's address bytes, or a fresh GUID's first 8 bytes when adapters cannot be read, into a
 * 16-character text.
 */
#include "base/ids.h"

#include <cstring>
#include <vector>

#include "winshim/guid.h"
#include "winshim/iphlpapi.h"

void CreateGuid(uint8_t out[16]) {
  GUID g{};
  CoCreateGuid(&g);
  std::memcpy(out, &g.Data1, 4);
  std::memcpy(out + 4, &g.Data2, 2);
  std::memcpy(out + 6, &g.Data3, 2);
  std::memcpy(out + 8, g.Data4, 8);
}

str CreateGuidString() {
  uint8_t b[16];
  CreateGuid(b);
  uint32_t w[4];
  for (int i = 0; i < 4; ++i)
    w[i] = b[i * 4] | (static_cast<uint32_t>(b[i * 4 + 1]) << 8) | (static_cast<uint32_t>(b[i * 4 + 2]) << 16) |
           (static_cast<uint32_t>(b[i * 4 + 3]) << 24);
  return str::Format("%08x%08x%08x%08x", w[0], w[1], w[2], w[3]);
}

str ComputerIdFromAddress(const uint8_t address[8]) {
  uint8_t b[8];
  std::memcpy(b, address, 8);
  // Bytes 6 and 7 are overwritten, so only bytes 0 to 5 of the input affect the result.
  b[6] = b[3];
  b[7] = b[4];
  char out[17];
  for (int i = 0; i < 8; ++i) {
    uint8_t x = static_cast<uint8_t>(b[i] ^ b[(i + 1) % 8]);
    // Each XOR of neighbouring bytes gives two characters: its low 5 bits plus 0x40, then its top
    // 3 bits plus i plus 0x42. For example, x = 0 at i = 0 gives "@B".
    out[i * 2] = static_cast<char>((x & 0x1F) + 0x40);
    out[i * 2 + 1] = static_cast<char>((x >> 5) + i + 0x42);
  }
  out[16] = 0;
  return str(out);
}

str GetComputerId() {
  std::vector<uint8_t> buffer(10368, 0);
  ULONG size = static_cast<ULONG>(buffer.size());
  auto* info = reinterpret_cast<IP_ADAPTER_INFO*>(buffer.data());
  uint8_t b[16] = {};
  if (GetAdaptersInfo(info, &size) == ERROR_SUCCESS) {
    // info points at the first entry of the list, so only the first adapter counts.
    std::memcpy(b, info->Address, 8);
  } else {
    CreateGuid(b);
  }
  return ComputerIdFromAddress(b);
}
