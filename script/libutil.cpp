/*
 * Implements the helpers the standard libraries share: wide text narrowed one byte per unit, bytes
 * widened one unit each, base-n parsing into 32 bits, a private rand sequence and a string size
 * guard. The only shared state is g_rand_state, which crt_srand sets and each crt_rand call
 * advances.
 */
#include "libutil.h"

#include <string>

#include "calls.h"
#include "lualib.h"

namespace qvscript {

namespace {
bool is_blank(int c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

int digit_value(int c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  // 99 is above every base, so the digit_value(*p) < base test also stops at characters that are
  // not digits.
  return 99;
}

uint32_t g_rand_state = 1;
}  // namespace

bool write_wide_text(FILE* f, const lua_WChar* s, size_t n) {
  char buf[256];
  size_t k = 0;
  // Narrows the units into a 256-byte block that is written each time it fills, and writes once
  // more for whatever is left.
  for (size_t i = 0; i < n; i++) {
    buf[k++] = s[i] <= 0xFF ? static_cast<char>(s[i]) : '?';
    if (k == sizeof buf) {
      if (std::fwrite(buf, 1, k, f) != k) return false;
      k = 0;
    }
  }
  return k == 0 || std::fwrite(buf, 1, k, f) == k;
}

void push_widened(lua_State* L, const char* s, size_t n) {
  std::basic_string<lua_WChar> w(n, u'\0');
  for (size_t i = 0; i < n; i++) w[i] = static_cast<unsigned char>(s[i]);
  lua_pushwlstring(L, w.data(), n);
}

bool strtoul32(const char* s, int base, uint32_t* out) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(s);
  while (is_blank(*p)) p++;
  bool neg = false;
  if (*p == '-' || *p == '+') {
    neg = *p == '-';
    p++;
  }
  if (base == 16 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && digit_value(p[2]) < 16) p += 2;
  uint64_t value = 0;
  bool overflow = false;
  int digits = 0;
  for (; digit_value(*p) < base; p++, digits++) {
    // Clamping to 0xFFFFFFFF at each step keeps the next multiply inside 64 bits. "-1" gives
    // 0xFFFFFFFF through negation, and "99999999999" gives the same through overflow.
    value = value * static_cast<unsigned>(base) + static_cast<unsigned>(digit_value(*p));
    if (value > 0xFFFFFFFFull) {
      overflow = true;
      value = 0xFFFFFFFFull;
    }
  }
  if (digits == 0) return false;
  while (is_blank(*p)) p++;
  if (*p != '\0') return false;
  uint32_t v = static_cast<uint32_t>(value);
  if (overflow)
    v = 0xFFFFFFFFu;
  else if (neg)
    v = static_cast<uint32_t>(0u - v);
  *out = v;
  return true;
}

int crt_rand() {
  // A linear congruential step; bits 16 to 30 of the state give a result from 0 to 32767.
  g_rand_state = g_rand_state * 214013u + 2531011u;
  return static_cast<int>((g_rand_state >> 16) & 0x7FFF);
}

void crt_srand(unsigned seed) { g_rand_state = seed; }

void check_string_size(lua_State* L, size_t n) {
  if (n > kMaxStringSize) luaD_throw(L, LUA_ERRMEM);
}

}  // namespace qvscript
