// XML text (and ZXML containers) through the tree parser, then a walk over the result.
#include <cstddef>
#include <cstdint>
#include <string>

#include "files/TXmlNode.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* p = reinterpret_cast<const char*>(data);
  TXmlNode root;
  if (size >= 4 && std::string(p, 4) == "ZXML")
    root.ParseZxml(p, static_cast<int>(size));
  else
    root.ParseString(p, static_cast<int>(size));
  (void)root.ToString();
  return 0;
}
