# Writes a compiled script chunk as a C++ byte array behind an accessor:
#   const unsigned char* FUNCTION(int* size)
file(READ ${INPUT} _hex HEX)
string(LENGTH "${_hex}" _len)
math(EXPR _size "${_len} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," _bytes "${_hex}")
string(REGEX REPLACE "((0x..,){16})" "\\1\n" _bytes "${_bytes}")
file(WRITE ${OUTPUT} "// Generated from a compiled script chunk; do not edit.\n"
  "namespace {\nconst unsigned char kChunk[${_size}] = {\n${_bytes}\n};\n}  // namespace\n"
  "const unsigned char* ${FUNCTION}(int* size) {\n  *size = ${_size};\n  return kChunk;\n}\n")
