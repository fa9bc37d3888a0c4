/*
 * Makes random GUIDs and prints them as text. CoCreateGuid fills sixteen bytes from the kernel's
 * random source and sets the version and variant bits. It then copies the bytes into the GUID
 * fields in host byte order. GuidToText prints a GUID as 38 upper-case characters in braces with
 * dashes, and StringFromGUID2 widens that text to UTF-16.
 */
#include <sys/random.h>

#include <cstdio>
#include <cstring>
#include <random>

#include "winshim/guid.h"

HRESULT CoCreateGuid(GUID* guid) {
  if (!guid) return E_INVALIDARG;
  unsigned char b[16];
  size_t got = 0;
  // getrandom may return fewer bytes than asked, so the loop keeps filling from where it stopped;
  // an error or a zero return ends it early.
  while (got < sizeof b) {
    ssize_t n = ::getrandom(b + got, sizeof b - got, 0);
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  // Any shortfall discards the partial kernel bytes and refills all sixteen from
  // std::random_device.
  if (got < sizeof b) {
    std::random_device rd;  // the kernel call was refused: any other entropy source
    for (auto& x : b) x = static_cast<unsigned char>(rd());
  }
  b[7] = static_cast<unsigned char>((b[7] & 0x0F) | 0x40);  // version 4 in Data3's high nibble
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);  // RFC 4122 variant
  std::memcpy(&guid->Data1, b, 4);
  std::memcpy(&guid->Data2, b + 4, 2);
  std::memcpy(&guid->Data3, b + 6, 2);
  std::memcpy(guid->Data4, b + 8, 8);
  return S_OK;
}

namespace winshim {
void GuidToText(REFGUID g, char out[39]) {
  std::snprintf(out, 39, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", static_cast<unsigned>(g.Data1),
                g.Data2, g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5],
                g.Data4[6], g.Data4[7]);
}
}  // namespace winshim

int StringFromGUID2(REFGUID guid, char16_t* text, int size) {
  // The buffer must hold the 38 characters plus the NUL, and the 39 returned counts that NUL; a
  // smaller buffer gets 0 and nothing is written.
  if (!text || size < 39) return 0;
  char narrow[39];
  winshim::GuidToText(guid, narrow);
  for (int i = 0; i < 39; ++i) text[i] = static_cast<char16_t>(narrow[i]);
  return 39;
}
