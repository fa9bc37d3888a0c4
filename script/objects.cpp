#include "objects.h"

#include <clocale>
#include <charconv>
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

const TObject luaO_nilobject_ = {LUA_TNIL, {nullptr}};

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
  while (x >= 256) {
    l += 8;
    x >>= 8;
  }
  return l + log_8[x];
}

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
  if (digits == 0) return 0;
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

// Only %s, %d, %f, %c and %% are understood.
int luaO_number2str(char* s, lua_Number n) {
  // Integral values below 1e14 print as their digits under "%.14g": write
  // them directly, which is many times cheaper. -0 keeps its sign through
  // the general path.
  if (n > -1e14 && n < 1e14) {
    const int64_t i = static_cast<int64_t>(n);
    if (static_cast<lua_Number>(i) == n && (i != 0 || !std::signbit(n))) {
      char* end = std::to_chars(s, s + MAXNUMBER2STR - 1, i).ptr;  // at most 15 characters
      *end = '\0';
      return static_cast<int>(end - s);
    }
  }
  return snprintf(s, MAXNUMBER2STR, LUA_NUMBER_FMT, n);
}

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
      default:
        out.push_back('%');
        if (*(e + 1) != '\0') out.push_back(*(e + 1));
        else { fmt = e + 1; goto done; }
    }
    fmt = e + 2;
  }
done:
  out.append(fmt);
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
  if (*source == '=') {
    size_t n = strlen(source + 1);
    if (n > static_cast<size_t>(bufflen - 1)) n = bufflen - 1;
    memcpy(out, source + 1, n);
    out[n] = '\0';
  } else if (*source == '@') {
    source++;
    size_t l = strlen(source);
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
