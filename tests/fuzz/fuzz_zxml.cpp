// ZXML containers through the unpacker.
#include <cstddef>
#include <cstdint>
#include <string>

#include "files/zxml.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* p = reinterpret_cast<const char*>(data);
  std::string out;
  // Only inputs IsZxml accepts reach the unpacker; the unpacked text in `out` is discarded.
  if (IsZxml(p, size)) ZxmlUnpack(p, size, out);
  return 0;
}
