#include <sys/random.h>

#include <cstring>
#include <random>

#include "winshim/guid.h"

HRESULT CoCreateGuid(GUID* guid) {
  if (!guid) return E_INVALIDARG;
  unsigned char b[16];
  size_t got = 0;
  while (got < sizeof b) {
    ssize_t n = ::getrandom(b + got, sizeof b - got, 0);
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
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
