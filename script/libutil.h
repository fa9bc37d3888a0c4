// Helpers shared by the standard libraries: 16-bit text without wchar_t,
// number parsing with the 32-bit semantics of Windows' C runtime.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "lua.h"

namespace qvscript {

// Writes wide text to a byte stream the way the Microsoft C runtime's wide
// put-string does in the "C" locale: units up to 255 become one byte each.
// Units above 255 have no byte in that locale and are written as '?'.
// Returns false when the stream reported an error.
bool write_wide_text(FILE* f, const lua_WChar* s, size_t n);

// Pushes a wide string holding one unit per byte of the text.
void push_widened(lua_State* L, const char* s, size_t n);

// strtoul with a 32-bit unsigned long: skips leading blanks, takes a sign and
// (base 16) an optional 0x prefix; overflow gives 0xFFFFFFFF, a minus sign
// negates modulo 2^32. Succeeds when at least one digit was read and only
// blanks follow.
bool strtoul32(const char* s, int base, uint32_t* out);

// The longest string the runtime can hold: its blocks, header included, stay
// below 4 GiB.
constexpr size_t kMaxStringSize = 0xFFFFFFF0u - 64;

// Raises the state's memory error ("not enough memory") when n bytes cannot
// become one string, so that a result that can never fit fails before any of
// it is built.
void check_string_size(lua_State* L, size_t n);


}  // namespace qvscript
