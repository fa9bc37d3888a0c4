# Writes the bytes of IN as a C++ source defining std::span<const uint8_t> FUNCTION().
#   cmake -DIN=file -DOUT=file.cpp -DFUNCTION=name -P embed.cmake
file(READ ${IN} _hex HEX)
string(LENGTH "${_hex}" _len)
math(EXPR _size "${_len} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," _bytes "${_hex}")
string(REGEX REPLACE "((0x..,){16})" "\\1\n" _bytes "${_bytes}")
file(WRITE ${OUT} "// Generated at build time from ${IN}.\n#include <cstdint>\n#include <span>\n\n"
  "namespace {\nconst uint8_t kBytes[${_size} + 1] = {\n${_bytes}0};\n}  // namespace\n\n"
  "std::span<const uint8_t> ${FUNCTION}() { return {kBytes, ${_size}}; }\n")
