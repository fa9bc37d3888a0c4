/*
 * Converts between numbers and text, and provides small shared helpers for the object layer: raw
 * equality, the float-byte encoding of sizes, integer log2, formatted messages pushed as interned
 * strings, and chunk names for messages. Narrow strings are checked by hand and then read by
 * strtod_l in the C locale. Wide strings are accumulated digit by digit. Number output writes
 * integral values directly into a buffer and leaves every other value to snprintf with
 * LUA_NUMBER_FMT.
 */
#include "objects.h"

#include <clocale>
#include <cmath>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <locale.h>
#include <string>

#include "calls.h"
#include "state.h"
#include "strings.h"
#include "vm.h"

const TObject luaO_nilobject_ = {LUA_TNIL, 0, {nullptr}};

// Rounds x up to a 3-bit mantissa and an exponent packed as (e << 3) | x. For example, 20 becomes
// 10 and then 5 with e = 2, giving 21, and 5 * 2^2 = 20. Because (x + 1) >> 1 rounds up, the
// encoded size is never below the input.
int luaO_int2fb(unsigned int x) {
  int e = 0;
  while (x >= 8) {
    x = (x + 1) >> 1;
    e++;
  }
  return (e << 3) | cast(int, x);
}

int luaO_log2(unsigned int x) {
  static const lu_byte log_8[256] = {
      0, 1, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 4, 4, 4, 4, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5,
      6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6,
      7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7,
      7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7,
      8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8,
      8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8,
      8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8,
      8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8};
  // the table holds log2 + 1 of each byte, so 0 maps to 0 and the result to -1
  int l = -1;
  // Each byte shifted off adds 8, so x = 1000 leaves 3 after one shift, and the table entry for 3
  // completes floor(log2 1000) = 9.
  while (x >= 256) {
    l += 8;
    x >>= 8;
  }
  return l + log_8[x];
}

// Numbers compare with ==, so a NaN is never raw-equal to itself; collectable values are equal
// only when they are the same object.
int luaO_rawequalObj(const TObject* t1, const TObject* t2) {
  if (ttype(t1) != ttype(t2)) return 0;
  switch (ttype(t1)) {
    case LUA_TNIL:
      return 1;
    case LUA_TNUMBER:
      return nvalue(t1) == nvalue(t2);
    case LUA_TBOOLEAN:
      return bvalue(t1) == bvalue(t2);
    case LUA_TLIGHTUSERDATA:
      return pvalue(t1) == pvalue(t2);
    default:
      return gcvalue(t1) == gcvalue(t2);
  }
}

namespace {

bool isblank8(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
bool isdigit8(int c) { return c >= '0' && c <= '9'; }

// Created once, on first use; parsing through it keeps '.' as the decimal point whatever locale
// the process has set.
locale_t c_locale() {
  static locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return loc;
}

int hexdigit(int c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

int luaO_str2d(const char* s, lua_Number* result) {
  const char* p = s;
  while (isblank8(static_cast<unsigned char>(*p))) p++;
  const char* start = p;
  if (*p == '+' || *p == '-') p++;
  int digits = 0;
  while (isdigit8(*p)) p++, digits++;
  if (*p == '.') {
    p++;
    while (isdigit8(*p)) p++, digits++;
  }
  // At least one digit is needed before or after the point, so "." and "+" are rejected;
  // hexadecimal text such as "0x10" stops at the x and fails the end check below.
  if (digits == 0) return 0;
  // An 'e' without digits is left unconsumed, so "1e" fails at the trailing check instead of being
  // read as 1.
  if (*p == 'e' || *p == 'E') {
    const char* q = p + 1;
    if (*q == '+' || *q == '-') q++;
    if (isdigit8(*q)) {
      while (isdigit8(*q)) q++;
      p = q;
    }
  }
  const char* end = p;
  while (isblank8(static_cast<unsigned char>(*p))) p++;
  if (*p != '\0') return 0;
  // The syntax is checked above; strtod in the C locale gives the value.
  // Short texts are copied to the stack (the span must end in a zero).
  char small[64];
  std::string large;
  const char* text;
  size_t n = static_cast<size_t>(end - start);
  // Text under 64 characters, such as "3.25", is copied with its terminating zero into the stack
  // buffer; longer spans use a std::string.
  if (n < sizeof small) {
    memcpy(small, start, n);
    small[n] = '\0';
    text = small;
  } else {
    large.assign(start, end);
    text = large.c_str();
  }
  char* stop = nullptr;
  lua_Number r = strtod_l(text, &stop, c_locale());
  if (stop == text) return 0;
  *result = r;
  return 1;
}

namespace {

void readsign(const lua_WChar*& p, bool* negative) {
  if (*p == '+') {
    p++;
  } else if (*p == '-') {
    *negative = true;
    p++;
  }
}

// An exponent: optional sign, then decimal digits (wrapping, never overflowing).
uint32_t readexponent(const lua_WChar*& p, bool* negative) {
  readsign(p, negative);
  uint32_t exponent = 0;
  while (*p >= '0' && *p <= '9') exponent = exponent * 10 + static_cast<uint32_t>(*p++ - '0');
  return exponent;
}

}  // namespace

// Builds the value in doubles without strtod: "12.5e2" gives 12 + 0.5, then times 10^2 = 1250. A
// 0x prefix switches to hexadecimal digits with a binary exponent, so "0x1.8p1" gives 1 + 8/16 =
// 1.5, times 2^1 = 3.
int luaO_wstr2d(const lua_WChar* s, lua_Number* result) {
  const lua_WChar* p = s;
  double intpart = 0, frac = 0, scale = 1;
  bool neg = false;
  double base = 10;
  uint32_t exponent = 0;
  bool negexp = false;
  if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
    base = 2;
    p += 2;
    int d;
    while ((d = hexdigit(*p)) >= 0 && *p < 256) {
      intpart = intpart * 16 + d;
      p++;
    }
    if (*p == '.') {
      p++;
      while ((d = hexdigit(*p)) >= 0 && *p < 256) {
        scale /= 16;
        frac += d * scale;
        p++;
      }
      if (*p == 'p' || *p == 'P') {
        p++;
        exponent = readexponent(p, &negexp);
      }
    }
  } else {
    readsign(p, &neg);
    while (*p >= '0' && *p <= '9') intpart = intpart * 10 + (*p++ - '0');
    if (*p == '.') {
      p++;
      while (*p >= '0' && *p <= '9') {
        scale /= 10;
        frac += (*p++ - '0') * scale;
      }
    }
    if (*p == 'e' || *p == 'E') {
      p++;
      exponent = readexponent(p, &negexp);
    }
  }
  // Input that consumed nothing returns 0; trailing blanks are allowed, but any other leftover
  // character fails the check below.
  if (p == s) return 0;
  double r = intpart + frac;
  if (exponent != 0) {
    double m = std::pow(base, static_cast<double>(exponent));
    r = negexp ? r / m : r * m;
  }
  if (neg) r = -r;
  while (*p < 256 && isblank8(*p)) p++;
  if (*p != 0) return 0;
  *result = r;
  return 1;
}

namespace {

constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// The decimal digits of u, written two at a time so that they end just
// before end; returns where they start.
inline char* digitsbefore(char* end, uint64_t u64) {
  // Values wider than 32 bits are reduced by 64-bit division first. Two digits per step are copied
  // from kDigitPairs at offset 2*r, so r = 47 copies "47".
  while (u64 > 0xFFFFFFFFu) {
    const unsigned r = static_cast<unsigned>(u64 % 100);
    u64 /= 100;
    end -= 2;
    memcpy(end, kDigitPairs + 2 * r, 2);
  }
  uint32_t u = static_cast<uint32_t>(u64);  // cheaper to divide
  while (u >= 100) {
    const unsigned r = static_cast<unsigned>(u % 100);
    u /= 100;
    end -= 2;
    memcpy(end, kDigitPairs + 2 * r, 2);
  }
  // Writes the last one or two digits, so a zero input still writes "0".
  if (u >= 10) {
    end -= 2;
    memcpy(end, kDigitPairs + 2 * u, 2);
  } else {
    *--end = static_cast<char>('0' + u);
  }
  return end;
}

}  // namespace

// Integral values below 1e14 print as their digits under "%.14g": they are
// written directly, which is many times cheaper. -0 keeps its sign through
// the general path.
static inline bool directint(lua_Number n, int64_t* i) {
  // Also rejects NaN, since every comparison with it is false; the round trip through int64_t then
  // rejects fractions such as 2.5.
  if (!(n > -1e14 && n < 1e14)) return false;
  *i = static_cast<int64_t>(n);
  return static_cast<lua_Number>(*i) == n && (*i != 0 || !std::signbit(n));
}

int luaO_number2strbefore(char* end, lua_Number n) {
  int64_t i;
  if (directint(n, &i)) {
    // For -42, writes "42" and then '-' before it, returning 3; the text ends just before end and
    // no terminating zero is written.
    char* p = digitsbefore(end, static_cast<uint64_t>(i < 0 ? -i : i));  // at most 14 digits
    if (i < 0) *--p = '-';
    return static_cast<int>(end - p);
  }
  char s[MAXNUMBER2STR];
  const int len = snprintf(s, MAXNUMBER2STR, LUA_NUMBER_FMT, n);
  memcpy(end - len, s, static_cast<size_t>(len));
  return len;
}

int luaO_number2str(char* s, lua_Number n) {
  int64_t i;
  if (directint(n, &i)) {
    const uint64_t u = static_cast<uint64_t>(i < 0 ? -i : i);
    int len = 1;
    // Counts digits against growing powers of ten: 12345 passes 10, 100, 1000 and 10000, so len =
    // 5. Because directint keeps u below 1e14, 14 is the largest length.
    for (uint64_t p = 10; len < 14 && u >= p; p *= 10) len++;
    if (i < 0) {
      s[0] = '-';
      len++;
    }
    digitsbefore(s + len, u);
    s[len] = '\0';
    return len;
  }
  return snprintf(s, MAXNUMBER2STR, LUA_NUMBER_FMT, n);
}

// Only %s, %d, %f, %c and %% are understood.
const char* luaO_pushvfstring(lua_State* L, const char* fmt, va_list argp) {
  std::string out;
  char buff[MAXNUMBER2STR];
  for (;;) {
    const char* e = strchr(fmt, '%');
    if (e == nullptr) break;
    out.append(fmt, e);
    switch (*(e + 1)) {
      case 's': {
        const char* s = va_arg(argp, char*);
        out.append(s ? s : "(null)");
        break;
      }
      case 'c':
        out.push_back(static_cast<char>(va_arg(argp, int)));
        break;
      case 'd':
        lua_number2str(buff, static_cast<lua_Number>(va_arg(argp, int)));
        out.append(buff);
        break;
      case 'f':
        lua_number2str(buff, static_cast<lua_Number>(va_arg(argp, double)));
        out.append(buff);
        break;
      case '%':
        out.push_back('%');
        break;
      // An unknown directive is copied as it stands, so "%x" stays "%x"; a '%' that ends the
      // format is kept and ends the loop.
      default:
        out.push_back('%');
        if (*(e + 1) != '\0') out.push_back(*(e + 1));
        else { fmt = e + 1; goto done; }
    }
    fmt = e + 2;
  }
done:
  out.append(fmt);
  // The result is built in a std::string, then interned and pushed; the returned pointer is the
  // pushed string's text.
  setsvalue2s(L->top, luaS_newlstr(L, out.data(), out.size()));
  incr_top(L);
  return svalue(L->top - 1);
}

const char* luaO_pushfstring(lua_State* L, const char* fmt, ...) {
  va_list argp;
  va_start(argp, fmt);
  const char* msg = luaO_pushvfstring(L, fmt, argp);
  va_end(argp);
  return msg;
}

void luaO_chunkid(char* out, const char* source, int bufflen) {
  // A name starting with '=' is copied without the '=', cut to bufflen - 1 characters.
  if (*source == '=') {
    size_t n = strlen(source + 1);
    if (n > static_cast<size_t>(bufflen - 1)) n = bufflen - 1;
    memcpy(out, source + 1, n);
    out[n] = '\0';
  } else if (*source == '@') {
    source++;
    size_t l = strlen(source);
    // An '@' name that is too long keeps only its last bufflen - 8 characters after "...", so the
    // end of a path stays visible; with bufflen 60, 52 characters are kept.
    size_t keep = bufflen - 8;
    if (l > keep) {
      strcpy(out, "...");
      memcpy(out + 3, source + l - keep, keep);
      out[3 + keep] = '\0';
    } else {
      memcpy(out, source, l);
      out[l] = '\0';
    }
  } else {
    size_t len = strcspn(source, "\n");
    // Any other source shows its first line. With bufflen 60, at most 43 characters fit, and "..."
    // marks a cut or a following line; the result is at most 58 bytes with the zero.
    size_t maxlen = bufflen - 17;
    if (len > maxlen) len = maxlen;
    bool cut = source[len] != '\0';
    std::string r = "[string \"";
    r.append(source, len);
    if (cut) r.append("...");
    r.append("\"]");
    memcpy(out, r.c_str(), r.size() + 1);
  }
}
