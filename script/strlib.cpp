// String library: byte strings, patterns, formatting, escapes and binary records.
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "lauxlib.h"
#include "libutil.h"
#include "lualib.h"

namespace {

typedef unsigned char uchar;

// Turns a negative position into one counted from the end, leaving non-negative ones unchanged for
// the caller to clamp: with len 5, -1 gives 5, -5 gives 1, and -6 or anything lower gives 0.
int posrelat(int pos, size_t len) {
  if (pos >= 0) return pos;
  if (static_cast<size_t>(-static_cast<long long>(pos)) > len) return 0;
  return static_cast<int>(static_cast<long long>(len) + pos + 1);
}

// The length comes from luaL_checklstring, so embedded zero bytes are counted.
int str_len(lua_State* L) {
  size_t l;
  luaL_checklstring(L, 1, &l);
  lua_pushnumber(L, static_cast<lua_Number>(l));
  return 1;
}

int str_sub(lua_State* L) {
  size_t l;
  const char* s = luaL_checklstring(L, 1, &l);
  // Both ends go through posrelat and are then clamped to the string: for "hello" with 2 and -2,
  // start is 2 and end is 4, giving "ell". Whenever start ends up past end, the result is the
  // empty string.
  long long start = posrelat(luaL_checkint(L, 2), l);
  long long end = posrelat(luaL_optint(L, 3, -1), l);
  if (start < 1) start = 1;
  if (end > static_cast<long long>(l)) end = static_cast<long long>(l);
  if (start <= end)
    lua_pushlstring(L, s + start - 1, static_cast<size_t>(end - start + 1));
  else
    lua_pushstring(L, "");
  return 1;
}

// The argument with every byte passed through map (the C library's case mapping).
template <typename Map>
int MapBytes(lua_State* L, Map map) {
  size_t l;
  const char* s = luaL_checklstring(L, 1, &l);
  // The copy keeps the length l, so embedded zero bytes pass through. Each byte goes to map as an
  // unsigned char, because the C library's case functions take only EOF or values of unsigned
  // char.
  std::string r(s, l);
  for (char& c : r) c = static_cast<char>(map(uchar(c)));
  lua_pushlstring(L, r.data(), l);
  return 1;
}

int str_lower(lua_State* L) {
  return MapBytes(L, [](int c) { return std::tolower(c); });
}

int str_upper(lua_State* L) {
  return MapBytes(L, [](int c) { return std::toupper(c); });
}

int str_rep(lua_State* L) {
  size_t l;
  const char* s = luaL_checklstring(L, 1, &l);
  int n = luaL_checkint(L, 2);
  // A count of zero or less, or an empty source, gives the empty string before any size arithmetic
  // is done.
  if (n <= 0 || l == 0) {
    lua_pushstring(L, "");
    return 1;
  }
  const size_t count = static_cast<size_t>(n);
  // Testing l against kMaxStringSize / count catches a product too large for the limit, or for
  // size_t, before it is multiplied. The error is reported by handing check_string_size a size
  // past any limit.
  if (l > qvscript::kMaxStringSize / count) qvscript::check_string_size(L, SIZE_MAX);
  const size_t total = l * count;
  // Built in one scratch block by doubling: a long result costs one copy of
  // its bytes, not a buffer flush per 512 of them.
  char* out = static_cast<char*>(lua_newuserdata(L, total));
  std::memcpy(out, s, l);
  // Each pass copies min(done, total - done) bytes from the start of the block onto its end. For l
  // = 3 and n = 5, total is 15: the passes copy 3 (done 6), then 6 (done 12), then 3 (done 15).
  for (size_t done = l; done < total;) {
    size_t k = done < total - done ? done : total - done;
    std::memcpy(out + done, out, k);
    done += k;
  }
  // lua_pushlstring makes the result from the scratch block. The scratch userdata, now second from
  // the top, is then removed, so only the result is left on the stack.
  lua_pushlstring(L, out, total);
  lua_remove(L, -2);
  return 1;
}

int str_byte(lua_State* L) {
  size_t l;
  const char* s = luaL_checklstring(L, 1, &l);
  // The default position is 1. A position outside the string returns no values at all, not nil.
  long long pos = posrelat(luaL_optint(L, 2, 1), l);
  if (pos <= 0 || pos > static_cast<long long>(l)) return 0;
  lua_pushnumber(L, uchar(s[pos - 1]));
  return 1;
}

int str_char(lua_State* L) {
  int n = lua_gettop(L);
  luaL_Buffer b;
  luaL_buffinit(L, &b);
  for (int i = 1; i <= n; i++) {
    // Each argument is checked on its own, so an out-of-range value is reported with its own
    // argument index.
    int c = luaL_checkint(L, i);
    luaL_argcheck(L, c >= 0 && c <= 255, i, "invalid value");
    luaL_putchar(&b, c);
  }
  luaL_pushresult(&b);
  return 1;
}

// This is the chunk writer for lua_dump: each chunk it is given is appended to the luaL_Buffer
// passed through the user pointer.
int writer(lua_State*, const void* b, size_t size, void* B) {
  luaL_addlstring(static_cast<luaL_Buffer*>(B), static_cast<const char*>(b), size);
  return 1;
}

int str_dump(lua_State* L) {
  luaL_Buffer b;
  luaL_checktype(L, 1, LUA_TFUNCTION);
  // lua_dump works on the function at the top of the stack, so extra arguments are dropped first.
  // The buffer then grows above the function.
  lua_settop(L, 1);
  luaL_buffinit(L, &b);
  if (!lua_dump(L, writer, &b)) luaL_error(L, "unable to dump given function");
  luaL_pushresult(&b);
  return 1;
}

// ---- Pattern matching -----------------------------------------------------

const int kMaxCaptures = 32;
// Nesting bound of the matcher's recursion (one level per quantified item or
// capture still open), the same as the runtime's bound on nested native calls;
// deeper patterns fail with "pattern too complex" instead of overflowing the
// native stack.
const int kMaxMatchDepth = 200;
// These two sentinels sit in capture[].len: CAP_UNFINISHED marks a capture whose ')' has not
// matched yet, and CAP_POSITION marks a "()" capture, which yields an offset instead of text.
const int CAP_UNFINISHED = -1;
const int CAP_POSITION = -2;
const char L_ESC = '%';
// str_find searches a pattern as plain text when it holds none of these bytes. strpbrk scans the
// pattern only up to its first zero byte.
const char* const SPECIALS = "^$*+?.([%-";

// One matching attempt works on this state. src_init and src_end bound the subject, level counts
// the captures opened so far, and capture[i] holds each capture's start together with its length
// or a sentinel.
struct MatchState {
  const char* src_init;
  const char* src_end;
  lua_State* L;
  int level;
  int depth;  // nested match calls
  struct {
    const char* init;
    ptrdiff_t len;
  } capture[kMaxCaptures];
};

int check_capture(MatchState* ms, int l) {
  // The digit character is turned into an index, so '1' becomes 0. A back-reference to a capture
  // that was never opened, or is still open, raises an error. luaL_error does not return, so the
  // return there only satisfies the signature.
  l -= '1';
  if (l < 0 || l >= ms->level || ms->capture[l].len == CAP_UNFINISHED)
    return luaL_error(ms->L, "invalid capture index");
  return l;
}

int capture_to_close(MatchState* ms) {
  // The search runs from the most recent capture back to the first, so ')' closes the innermost
  // capture still open. A ')' with no open capture is an error.
  int level = ms->level;
  for (level--; level >= 0; level--)
    if (ms->capture[level].len == CAP_UNFINISHED) return level;
  return luaL_error(ms->L, "invalid pattern capture");
}

const char* classEnd(MatchState* ms, const char* p) {
  // Returns the pointer just past one single-character class. "%a" spans two bytes and anything
  // plain spans one. "[...]" spans up to and including its closing ']'.
  switch (*p++) {
    case L_ESC:
      if (*p == '\0') luaL_error(ms->L, "malformed pattern (ends with `%%')");
      return p + 1;
    case '[':
      if (*p == '^') p++;
      // The first byte after '[' or '^' is consumed before the ']' test, so "[]]" holds a literal
      // ']'. An escape skips its next byte, so "%]" does not close the set.
      do {
        if (*p == '\0') luaL_error(ms->L, "malformed pattern (missing `]')");
        if (*(p++) == L_ESC && *p != '\0') p++;
      } while (*p != ']');
      return p + 1;
    default:
      return p;
  }
}

bool match_class(int c, int cl) {
  bool res;
  // A lower-case letter picks a class and the upper-case form picks its complement, so 'D' matches
  // any non-digit. Any other byte compares literally, which is how "%." matches a dot.
  switch (std::tolower(cl)) {
    case 'a': res = std::isalpha(c); break;
    case 'c': res = std::iscntrl(c); break;
    case 'd': res = std::isdigit(c); break;
    case 'l': res = std::islower(c); break;
    case 'p': res = std::ispunct(c); break;
    case 's': res = std::isspace(c); break;
    case 'u': res = std::isupper(c); break;
    case 'w': res = std::isalnum(c); break;
    case 'x': res = std::isxdigit(c); break;
    case 'z': res = (c == 0); break;
    default: return cl == c;
  }
  if (std::isupper(cl)) res = !res;
  return res;
}

bool matchbracketclass(int c, const char* p, const char* ec) {
  // Here p points at '[' and ec at the closing ']'. The first entry that hits returns sig, which
  // '^' turns false. For "[^%d]" and '5', the %d entry hits and the result is false. A '-'
  // directly before ']' is taken literally, not as a range.
  bool sig = true;
  if (*(p + 1) == '^') {
    sig = false;
    p++;
  }
  while (++p < ec) {
    if (*p == L_ESC) {
      p++;
      if (match_class(c, uchar(*p))) return sig;
    } else if (*(p + 1) == '-' && (p + 2 < ec)) {
      p += 2;
      if (uchar(*(p - 2)) <= c && c <= uchar(*p)) return sig;
    } else if (uchar(*p) == c) {
      return sig;
    }
  }
  return !sig;
}

bool singlematch(int c, const char* p, const char* ep) {
  // Here ep is the end found by classEnd, so ep - 1 is a set's closing ']'. Callers check that c
  // lies inside the subject before calling.
  switch (*p) {
    case '.': return true;
    case L_ESC: return match_class(c, uchar(*(p + 1)));
    case '[': return matchbracketclass(c, p, ep - 1);
    default: return uchar(*p) == c;
  }
}

const char* match(MatchState* ms, const char* s, const char* p);

const char* matchbalance(MatchState* ms, const char* s, const char* p) {
  // Implements %bxy, with p pointing at x. For "%b()" on "(a(b))c", the count goes 1, 2, 1, 0, and
  // the result points at 'c'. A subject with no closing y gives no match.
  if (*p == 0 || *(p + 1) == 0) luaL_error(ms->L, "unbalanced pattern");
  if (s >= ms->src_end || *s != *p) return nullptr;
  int b = *p, e = *(p + 1), cont = 1;
  while (++s < ms->src_end) {
    if (*s == e) {
      if (--cont == 0) return s + 1;
    } else if (*s == b) {
      cont++;
    }
  }
  return nullptr;
}

const char* max_expand(MatchState* ms, const char* s, const char* p, const char* ep) {
  ptrdiff_t i = 0;
  while (s + i < ms->src_end && singlematch(uchar(*(s + i)), p, ep)) i++;
  while (i >= 0) {
    const char* res = match(ms, s + i, ep + 1);
    if (res) return res;
    i--;
  }
  return nullptr;
}

const char* min_expand(MatchState* ms, const char* s, const char* p, const char* ep) {
  // This is the lazy form: it tries the rest of the pattern first, then takes one more item, and
  // stops when the item fails.
  for (;;) {
    const char* res = match(ms, s, ep + 1);
    if (res) return res;
    if (s < ms->src_end && singlematch(uchar(*s), p, ep))
      s++;
    else
      return nullptr;
  }
}

const char* start_capture(MatchState* ms, const char* s, const char* p, int what) {
  // The capture is recorded before the rest of the pattern is matched. If that fails, level is
  // lowered again, so a backtracking alternative sees the capture undone.
  int level = ms->level;
  if (level >= kMaxCaptures) luaL_error(ms->L, "too many captures");
  ms->capture[level].init = s;
  ms->capture[level].len = what;
  ms->level = level + 1;
  const char* res = match(ms, s, p);
  if (!res) ms->level--;
  return res;
}

const char* end_capture(MatchState* ms, const char* s, const char* p) {
  // The innermost open capture gets its length from the current position. If the rest fails, it
  // goes back to unfinished so another path can close it somewhere else.
  int l = capture_to_close(ms);
  ms->capture[l].len = s - ms->capture[l].init;
  const char* res = match(ms, s, p);
  if (!res) ms->capture[l].len = CAP_UNFINISHED;
  return res;
}

const char* match_capture(MatchState* ms, const char* s, int l) {
  // check_capture has already rejected unfinished captures, so a negative length left here is a
  // position capture, which has no text to repeat. The src_end - s test keeps memcmp inside the
  // subject.
  l = check_capture(ms, l);
  ptrdiff_t len = ms->capture[l].len;
  if (len < 0) luaL_error(ms->L, "invalid capture index");
  if (ms->src_end - s >= len && std::memcmp(ms->capture[l].init, s, static_cast<size_t>(len)) == 0)
    return s + len;
  return nullptr;
}

const char* do_match(MatchState* ms, const char* s, const char* p);

const char* match(MatchState* ms, const char* s, const char* p) {
  // Every recursion of the matcher passes through this function, so depth bounds the native stack.
  // Callers reset depth to 0 before each top-level attempt.
  if (ms->depth >= kMaxMatchDepth) luaL_error(ms->L, "pattern too complex");
  ms->depth++;
  const char* res = do_match(ms, s, p);
  ms->depth--;
  return res;
}

const char* do_match(MatchState* ms, const char* s, const char* p) {
  // Plain items advance s and p inside this loop. Only captures, '?', repetitions and the end of
  // the pattern call match again, so a pattern without them costs one level.
  for (;;) {
    switch (*p) {
      case '(':
        if (*(p + 1) == ')') return start_capture(ms, s, p + 2, CAP_POSITION);
        return start_capture(ms, s, p + 1, CAP_UNFINISHED);
      case ')':
        return end_capture(ms, s, p + 1);
      case '\0':
        return s;
      case L_ESC:
        if (*(p + 1) == 'b') {
          s = matchbalance(ms, s, p + 2);
          if (!s) return nullptr;
          // The four pattern bytes '%', 'b', x and y are consumed.
          p += 4;
          continue;
        }
        // %f[set] matches an empty position whose previous byte is outside the set and whose
        // current byte is inside it. At the subject's start the previous byte counts as '\0', and
        // at its end the current one does. On "a b", "%f[%w]" matches at the 'b'.
        if (*(p + 1) == 'f') {
          p += 2;
          if (*p != '[') luaL_error(ms->L, "missing `[' after `%%f' in pattern");
          const char* ep = classEnd(ms, p);
          int prev = (s == ms->src_init) ? '\0' : uchar(*(s - 1));
          int cur = (s < ms->src_end) ? uchar(*s) : '\0';
          if (matchbracketclass(prev, p, ep - 1) || !matchbracketclass(cur, p, ep - 1)) return nullptr;
          p = ep;
          continue;
        }
        // %1 to %9 match a capture's text again. "%0" reaches check_capture as index -1 and is an
        // error.
        if (std::isdigit(uchar(*(p + 1)))) {
          s = match_capture(ms, s, uchar(*(p + 1)));
          if (!s) return nullptr;
          p += 2;
          continue;
        }
        break;
      case '$':
        // '$' anchors only as the last pattern byte. Anywhere else it falls through and is matched
        // literally.
        if (*(p + 1) == '\0') return (s == ms->src_end) ? s : nullptr;
        break;
      default:
        break;
    }
    // m tells whether one item matches at s. The byte after the item then chooses the repetition.
    const char* ep = classEnd(ms, p);
    bool m = s < ms->src_end && singlematch(uchar(*s), p, ep);
    switch (*ep) {
      case '?': {
        // When the item matches, the rest of the pattern is tried after it. Otherwise, or if that
        // fails, the item is skipped without another recursion.
        if (m) {
          const char* res = match(ms, s + 1, ep + 1);
          if (res) return res;
        }
        p = ep + 1;
        continue;
      }
      case '*':
        return max_expand(ms, s, p, ep);
      case '+':
        // '+' requires one match and then continues greedily from the following byte.
        return m ? max_expand(ms, s + 1, p, ep) : nullptr;
      case '-':
        return min_expand(ms, s, p, ep);
      default:
        // A plain item must match and consumes exactly one byte.
        if (!m) return nullptr;
        s++;
        p = ep;
        continue;
    }
  }
}

const char* lmemfind(const char* s1, size_t l1, const char* s2, size_t l2) {
  // An empty needle matches at s1. end is the last start at which the needle still fits. memchr
  // jumps to each candidate first byte, and the for's p++ moves past a failed one. For "abcabd"
  // and "abd", the candidate at 0 fails and the one at 3 matches.
  if (l2 == 0) return s1;
  if (l2 > l1) return nullptr;
  const char* end = s1 + (l1 - l2);
  for (const char* p = s1; p <= end; p++) {
    p = static_cast<const char*>(std::memchr(p, s2[0], static_cast<size_t>(end - p) + 1));
    if (!p) return nullptr;
    if (std::memcmp(p, s2, l2) == 0) return p;
  }
  return nullptr;
}

void push_onecapture(MatchState* ms, int i, const char* s, const char* e) {
  // When the pattern had no captures, index 0 stands for the whole match s..e. A position capture
  // pushes its 1-based offset in the subject.
  if (i >= ms->level) {
    if (i == 0)
      lua_pushlstring(ms->L, s, static_cast<size_t>(e - s));
    else
      luaL_error(ms->L, "invalid capture index");
  } else {
    ptrdiff_t l = ms->capture[i].len;
    if (l == CAP_UNFINISHED) luaL_error(ms->L, "unfinished capture");
    if (l == CAP_POSITION)
      lua_pushnumber(ms->L, static_cast<lua_Number>(ms->capture[i].init - ms->src_init + 1));
    else
      lua_pushlstring(ms->L, ms->capture[i].init, static_cast<size_t>(l));
  }
}

int push_captures(MatchState* ms, const char* s, const char* e) {
  // With no explicit captures and a non-null s, the whole match is pushed as one value. str_find
  // passes null, so in that case it returns only the two positions.
  int nlevels = (ms->level == 0 && s) ? 1 : ms->level;
  luaL_checkstack(ms->L, nlevels, "too many captures");
  for (int i = 0; i < nlevels; i++) push_onecapture(ms, i, s, e);
  return nlevels;
}

int str_find(lua_State* L) {
  size_t l1, l2;
  const char* s = luaL_checklstring(L, 1, &l1);
  const char* p = luaL_checklstring(L, 2, &l2);
  // init is 0-based and clamped to [0, l1], so a start past the end searches an empty tail.
  long long init = posrelat(luaL_optint(L, 3, 1), l1) - 1;
  if (init < 0)
    init = 0;
  else if (init > static_cast<long long>(l1))
    init = static_cast<long long>(l1);
  // A true fourth argument, or a pattern without special bytes, takes the plain byte search.
  if (lua_toboolean(L, 4) || std::strpbrk(p, SPECIALS) == nullptr) {
    const char* s2 = lmemfind(s + init, l1 - static_cast<size_t>(init), p, l2);
    if (s2) {
      lua_pushnumber(L, static_cast<lua_Number>(s2 - s + 1));
      lua_pushnumber(L, static_cast<lua_Number>(s2 - s + l2));
      return 2;
    }
  } else {
    MatchState ms;
    bool anchor = (*p == '^');
    if (anchor) p++;
    const char* s1 = s + init;
    ms.L = L;
    ms.src_init = s;
    ms.src_end = s + l1;
    // Attempts run from init through src_end inclusive, so an empty match at the end is still
    // found. The test compares before the increment, so the last try happens with s1 equal to
    // src_end. An anchored pattern gets one try.
    do {
      ms.level = 0;
      ms.depth = 0;
      const char* res = match(&ms, s1, p);
      if (res) {
        lua_pushnumber(L, static_cast<lua_Number>(s1 - s + 1));
        // res - s is the 1-based position of the last matched byte.
        lua_pushnumber(L, static_cast<lua_Number>(res - s));
        return push_captures(&ms, nullptr, nullptr) + 2;
      }
    } while (s1++ < ms.src_end && !anchor);
  }
  lua_pushnil(L);
  return 1;
}

int gfind_aux(lua_State* L) {
  MatchState ms;
  // The upvalues are the subject, the pattern and the 0-based offset at which the next search
  // starts. Each call resumes there and stores where the following call begins. Once nothing
  // matches, the call returns no values.
  const char* s = lua_tostring(L, lua_upvalueindex(1));
  size_t ls = lua_strlen(L, lua_upvalueindex(1));
  const char* p = lua_tostring(L, lua_upvalueindex(2));
  ms.L = L;
  ms.src_init = s;
  ms.src_end = s + ls;
  for (const char* src = s + static_cast<size_t>(lua_tonumber(L, lua_upvalueindex(3)));
       src <= ms.src_end; src++) {
    ms.level = 0;
    ms.depth = 0;
    const char* e = match(&ms, src, p);
    if (e) {
      ptrdiff_t newstart = e - s;
      // Without this step, an empty match such as "%a*" at a comma would be found again on every
      // call.
      if (e == src) newstart++;  // empty match: go at least one position
      lua_pushnumber(L, static_cast<lua_Number>(newstart));
      lua_replace(L, lua_upvalueindex(3));
      return push_captures(&ms, src, e);
    }
  }
  return 0;
}

int gfind(lua_State* L) {
  luaL_checkstring(L, 1);
  luaL_checkstring(L, 2);
  // The stack is cut to two values so that the subject, the pattern and the starting offset 0
  // become exactly the closure's three upvalues.
  lua_settop(L, 2);
  lua_pushnumber(L, 0);
  lua_pushcclosure(L, gfind_aux, 3);
  return 1;
}

void add_s(MatchState* ms, luaL_Buffer* b, const char* s, const char* e) {
  lua_State* L = ms->L;
  // In a replacement text, %0 is the whole match and %1 to %9 are captures. %x for any other x is
  // a literal x, so "%%" gives '%', and a lone trailing '%' is dropped. A number is taken as its
  // string form.
  if (lua_type(L, 3) == LUA_TSTRING || lua_type(L, 3) == LUA_TNUMBER) {
    const char* news = lua_tostring(L, 3);
    size_t l = lua_strlen(L, 3);
    for (size_t i = 0; i < l; i++) {
      if (news[i] != L_ESC) {
        luaL_putchar(b, news[i]);
      } else {
        i++;
        if (i >= l) break;
        if (!std::isdigit(uchar(news[i]))) {
          luaL_putchar(b, news[i]);
        } else if (news[i] == '0') {
          luaL_addlstring(b, s, static_cast<size_t>(e - s));
        } else {
          // The digit becomes a capture index. With no explicit captures, %1 maps to index 0, the
          // whole match.
          push_onecapture(ms, news[i] - '1', s, e);
          luaL_addvalue(b);
        }
      }
    }
  } else {
    lua_pushvalue(L, 3);
    // A function receives every capture, or the whole match when there are none. Its one result
    // replaces the match.
    int n = push_captures(ms, s, e);
    lua_call(L, n, 1);
    int t = lua_type(L, -1);
    if (t == LUA_TSTRING || t == LUA_TNUMBER) {
      luaL_addvalue(b);
    } else {
      // nil, false (or anything without bytes) keeps the match.
      lua_pop(L, 1);
      luaL_addlstring(b, s, static_cast<size_t>(e - s));
    }
  }
}

int str_gsub(lua_State* L) {
  size_t srcl;
  const char* src = luaL_checklstring(L, 1, &srcl);
  const char* p = luaL_checkstring(L, 2);
  int t3 = lua_type(L, 3);
  // By default the limit is srcl + 1, the most matches possible (one per position, the end
  // included), capped to fit an int.
  int max_s = luaL_optint(L, 4, static_cast<int>(srcl > 0x7FFFFFFE ? 0x7FFFFFFE : srcl + 1));
  bool anchor = (*p == '^');
  if (anchor) p++;
  luaL_argcheck(L, t3 == LUA_TSTRING || t3 == LUA_TNUMBER || t3 == LUA_TFUNCTION, 3,
                "string or function expected");
  luaL_Buffer b;
  luaL_buffinit(L, &b);
  MatchState ms;
  ms.L = L;
  ms.src_init = src;
  ms.src_end = src + srcl;
  int n = 0;
  while (n < max_s) {
    ms.level = 0;
    ms.depth = 0;
    const char* e = match(&ms, src, p);
    if (e) {
      n++;
      add_s(&ms, &b, src, e);
    }
    // After a non-empty match, the scan resumes at its end. Otherwise one source byte is copied
    // and skipped. "x*" on "ab" with "-" gives "-a-b-" and a count of 3.
    if (e && e > src)
      src = e;
    else if (src < ms.src_end)
      luaL_putchar(&b, *src++);
    else
      break;
    // An anchored pattern is tried only at the subject's start.
    if (anchor) break;
  }
  // Whatever part of the subject lies past the last attempt is appended unchanged.
  luaL_addlstring(&b, src, static_cast<size_t>(ms.src_end - src));
  luaL_pushresult(&b);
  lua_pushnumber(L, n);
  return 2;
}

// ---- format ---------------------------------------------------------------

const size_t kMaxItem = 512;
// This bounds one item's format string, from '%' through the conversion letter; the check in
// str_format enforces it.
const size_t kMaxFormat = 20;

void addquoted(lua_State* L, luaL_Buffer* b, int arg) {
  size_t l;
  // For %q, a quote, a backslash or a newline is preceded by a backslash, so a newline stays as a
  // real newline after it. A zero byte becomes \000. Every other byte is copied raw.
  const char* s = luaL_checklstring(L, arg, &l);
  luaL_putchar(b, '"');
  for (size_t i = 0; i < l; i++) {
    switch (s[i]) {
      case '"':
      case '\\':
      case '\n':
        luaL_putchar(b, '\\');
        luaL_putchar(b, s[i]);
        break;
      case '\0':
        luaL_addlstring(b, "\\000", 4);
        break;
      default:
        luaL_putchar(b, s[i]);
        break;
    }
  }
  luaL_putchar(b, '"');
}

// Escape letter for the units 7..13, or 0.
char control_escape(unsigned c) {
  // The table is indexed by c - 7, so 7 gives 'a', 9 gives 't', 10 gives 'n' and 13 gives 'r'.
  static const char letters[] = "abtnvfr";
  return (c >= 7 && c <= 13) ? letters[c - 7] : 0;
}

// One unit of a %Q text: control characters by their escape letter, quote and backslash
// escaped, other units outside printable ASCII as hex of the given width.
void addquotedunit(luaL_Buffer* b, unsigned c, const char* hexformat) {
  // The escape letters are tested first, so 10 comes out as "\n" rather than in hex. hexformat
  // sets the digit count for every other unprintable unit.
  if (char e = control_escape(c)) {
    luaL_putchar(b, '\\');
    luaL_putchar(b, e);
  } else if (c == '"' || c == '\\') {
    luaL_putchar(b, '\\');
    luaL_putchar(b, c);
  } else if (c < 32 || c > 126) {
    char hex[16];
    std::snprintf(hex, sizeof hex, hexformat, c);
    luaL_addstring(b, hex);
  } else {
    luaL_putchar(b, c);
  }
}

void addsourcequoted(lua_State* L, luaL_Buffer* b, int arg) {
  // A wide string gets an L prefix and four hex digits per unit, so 0x263A becomes "\x263a". In a
  // byte string, 0xE9 becomes "\xe9".
  if (lua_type(L, arg) == LUA_TWSTRING) {
    size_t l = lua_strlen(L, arg);
    const lua_WChar* w = lua_towstring(L, arg);
    luaL_addlstring(b, "L\"", 2);
    for (size_t i = 0; i < l; i++) addquotedunit(b, w[i], "\\x%04x");
    luaL_putchar(b, '"');
    return;
  }
  size_t l;
  const char* s = luaL_checklstring(L, arg, &l);
  luaL_putchar(b, '"');
  for (size_t i = 0; i < l; i++) addquotedunit(b, uchar(s[i]), "\\x%02x");
  luaL_putchar(b, '"');
}

void add_le(luaL_Buffer* b, uint64_t v, int bytes) {
  // Bytes are written least significant first: v = 0x1234 with 2 bytes gives 0x34, then 0x12.
  for (int i = 0; i < bytes; i++) luaL_putchar(b, static_cast<char>((v >> (8 * i)) & 0xFF));
}

void addbinary(lua_State* L, luaL_Buffer* b, int arg, int kind) {
  // The argument is checked as a number for every kind. F writes the double's 8 bytes and f the
  // float's 4. d, w and b write the low 4, 2 or 1 bytes of luaL_num2u32's result. An unknown kind
  // writes nothing.
  lua_Number n = luaL_checknumber(L, arg);
  switch (kind) {
    case 'F': {
      uint64_t bits;
      std::memcpy(&bits, &n, 8);
      add_le(b, bits, 8);
      break;
    }
    case 'f': {
      float f = static_cast<float>(n);
      uint32_t bits;
      std::memcpy(&bits, &f, 4);
      add_le(b, bits, 4);
      break;
    }
    case 'd': add_le(b, luaL_num2u32(n), 4); break;
    case 'w': add_le(b, luaL_num2u32(n) & 0xFFFF, 2); break;
    case 'b': add_le(b, luaL_num2u32(n) & 0xFF, 1); break;
    default: break;
  }
}

int str_format(lua_State* L) {
  int arg = 1;
  size_t sfl;
  const char* strfrmt = luaL_checklstring(L, arg, &sfl);
  const char* strfrmt_end = strfrmt + sfl;
  luaL_Buffer b;
  luaL_buffinit(L, &b);
  while (strfrmt < strfrmt_end) {
    if (*strfrmt != '%') {
      luaL_putchar(&b, *strfrmt++);
      continue;
    }
    strfrmt++;
    // "%%" writes one '%' and uses no argument. A '%' at the very end of the format falls through
    // and fails the p >= strfrmt_end check.
    if (strfrmt < strfrmt_end && *strfrmt == '%') {
      luaL_putchar(&b, *strfrmt++);
      continue;
    }
    // A positional item such as "%1$d" is rejected.
    if (strfrmt + 1 < strfrmt_end && std::isdigit(uchar(*strfrmt)) && strfrmt[1] == '$')
      return luaL_error(L, "obsolete option (d$) to `format'");
    // Each item takes the next argument in order.
    arg++;
    // Scan the item: flags, width, precision.
    const char* p = strfrmt;
    bool has_precision = false;
    while (p < strfrmt_end && *p != '\0' && std::strchr("-+ #0", *p)) p++;
    // Width and precision take at most two digits each. A third digit is the error reported just
    // after.
    if (p < strfrmt_end && std::isdigit(uchar(*p))) p++;
    if (p < strfrmt_end && std::isdigit(uchar(*p))) p++;
    if (p < strfrmt_end && *p == '.') {
      has_precision = true;
      p++;
      if (p < strfrmt_end && std::isdigit(uchar(*p))) p++;
      if (p < strfrmt_end && std::isdigit(uchar(*p))) p++;
    }
    if (p < strfrmt_end && std::isdigit(uchar(*p)))
      return luaL_error(L, "invalid format (width or precision too long)");
    // form needs '%', the p - strfrmt + 1 item bytes and a terminator. With the sum at most
    // kMaxFormat, the terminator's index still fits in form.
    if (static_cast<size_t>(p - strfrmt) + 2 > kMaxFormat)
      return luaL_error(L, "invalid format (too long)");
    if (p >= strfrmt_end) return luaL_error(L, "invalid option to `format'");
    char form[kMaxFormat + 1];
    form[0] = '%';
    std::memcpy(form + 1, strfrmt, static_cast<size_t>(p - strfrmt + 1));
    form[p - strfrmt + 2] = '\0';
    char conv = *p;
    strfrmt = p + 1;
    // snprintf returns the length it would have written. When that reaches 512, only sizeof buff -
    // 1 bytes were stored, so the append clamps to that.
    char buff[kMaxItem];
    int blen = 0;
    switch (conv) {
      case 'd':
      case 'i':
      case 'c':
        blen = std::snprintf(buff, sizeof buff, form, luaL_num2int(luaL_checknumber(L, arg)));
        break;
      case 'o':
      case 'u':
      case 'x':
      case 'X':
        blen = std::snprintf(buff, sizeof buff, form,
                             static_cast<unsigned>(luaL_num2u32(luaL_checknumber(L, arg))));
        break;
      case 'e':
      case 'E':
      case 'f':
      case 'g':
      case 'G':
        blen = std::snprintf(buff, sizeof buff, form, static_cast<double>(luaL_checknumber(L, arg)));
        break;
      case 'q':
        addquoted(L, &b, arg);
        continue;
      case 'Q':
        addsourcequoted(L, &b, arg);
        continue;
      case 's': {
        size_t l;
        const char* s = luaL_checklstring(L, arg, &l);
        // A string of 100 bytes or more with no precision is added whole from the stack rather
        // than through snprintf. That way neither the 512-byte buffer nor a zero byte cuts it
        // short.
        if (!has_precision && l >= 100) {
          lua_pushvalue(L, arg);
          luaL_addvalue(&b);
          continue;
        }
        blen = std::snprintf(buff, sizeof buff, form, s);
        break;
      }
      case 'B': {
        int t = lua_type(L, arg);
        // %B takes a boolean or nil, and nil prints "false".
        if (t != LUA_TBOOLEAN && t != LUA_TNIL) luaL_typerror(L, arg, "boolean");
        luaL_addstring(&b, lua_toboolean(L, arg) ? "true" : "false");
        continue;
      }
      case 'b': {
        int kind = 0;
        // The byte after "%b" names its kind, so "%bw" writes two bytes. If the format ends there,
        // the kind is 0 and nothing is written.
        if (strfrmt < strfrmt_end) kind = uchar(*strfrmt++);
        addbinary(L, &b, arg, kind);
        continue;
      }
      default:
        return luaL_error(L, "invalid option to `format'");
    }
    // The returned length keeps a zero byte written by %c.
    if (blen > 0) luaL_addlstring(&b, buff, blen < static_cast<int>(sizeof buff) ? static_cast<size_t>(blen) : sizeof buff - 1);
  }
  luaL_pushresult(&b);
  return 1;
}

// ---- lualex ---------------------------------------------------------------

int hexval(int c) {
  // Gives the value of one hex digit in either case, or -1 for any other byte.
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

int str_lualex(lua_State* L) {
  size_t l;
  const char* s = luaL_checklstring(L, 1, &l);
  // Backslash escapes are decoded into bytes, or into 16-bit units when argument 2 is nonzero. \x
  // takes up to 2 hex digits (4 when wide), and \x with no digit yields 'x'. A decimal escape
  // takes up to 3 digits and keeps the low byte, so "\300" gives 44. Any other escaped byte stands
  // for itself.
  bool wide = luaL_num2int(luaL_checknumber(L, 2)) != 0;
  luaL_Buffer b;
  luaL_buffinit(L, &b);
  // In wide mode each value is written as two bytes, low byte first: 0x263A gives 0x3A, then 0x26.
  auto put = [&](unsigned v) {
    if (wide) {
      luaL_putchar(&b, v & 0xFF);
      luaL_putchar(&b, (v >> 8) & 0xFF);
    } else {
      luaL_putchar(&b, v & 0xFF);
    }
  };
  size_t i = 0;
  while (i < l) {
    unsigned c = uchar(s[i++]);
    if (c != '\\') {
      put(c);
      continue;
    }
    // A backslash at the very end of the input yields one zero unit.
    if (i >= l) {
      put(0);
      break;
    }
    c = uchar(s[i++]);
    switch (c) {
      case 'a': put(7); break;
      case 'b': put(8); break;
      case 'f': put(12); break;
      case 'n': put(10); break;
      case 'r': put(13); break;
      case 't': put(9); break;
      case 'v': put(11); break;
      case 'x': {
        int maxd = wide ? 4 : 2;
        unsigned v = 0;
        int d = 0;
        while (d < maxd && i < l && hexval(uchar(s[i])) >= 0) {
          v = v * 16 + static_cast<unsigned>(hexval(uchar(s[i])));
          i++;
          d++;
        }
        put(d == 0 ? 'x' : v);
        break;
      }
      default:
        if (std::isdigit(static_cast<int>(c))) {
          unsigned v = c - '0';
          int d = 1;
          while (d < 3 && i < l && std::isdigit(uchar(s[i]))) {
            v = v * 10 + static_cast<unsigned>(s[i] - '0');
            i++;
            d++;
          }
          put(v & 0xFF);
        } else {
          put(c);
        }
        break;
    }
  }
  luaL_pushresult(&b);
  return 1;
}

// ---- pack / unpack --------------------------------------------------------

size_t read_count(const char* fmt, size_t len, size_t* i) {
  // Reads the decimal digits at *i and moves past all of them. The value stops growing once it
  // reaches 100000000, so "123456789012" gives 123456789. It returns 0 when there are no digits.
  size_t n = 0;
  while (*i < len && std::isdigit(uchar(fmt[*i]))) {
    if (n < 100000000) n = n * 10 + static_cast<size_t>(fmt[*i] - '0');
    (*i)++;
  }
  return n;
}

// The packed record grows in a script buffer, so a huge record fails as a
// memory error of the state, and the byte count drives the field padding.
struct PackOut {
  luaL_Buffer b;
  // size counts every byte added through these members. Field padding is measured from it.
  size_t size = 0;
  void push_back(char c) {
    luaL_putchar(&b, c);
    size++;
  }
  void append(const char* s, size_t n) {
    luaL_addlstring(&b, s, n);
    size += n;
  }
  // n fill bytes, checked against the longest string first and added as one piece: a wide field
  // costs one copy, not a buffer flush per 512 bytes.
  void pad(char fill, size_t n) {
    // Comparing n against the room left avoids overflowing the sum. A pad that would carry the
    // record past kMaxStringSize is rejected.
    if (size > qvscript::kMaxStringSize || n > qvscript::kMaxStringSize - size)
      qvscript::check_string_size(b.L, SIZE_MAX);
    // Short pads are written byte by byte. A long one is filled in a scratch userdata, made into a
    // string, and the scratch is removed, so luaL_addvalue finds the string on top.
    if (n < LUAL_BUFFERSIZE) {
      while (n--) push_back(fill);
      return;
    }
    char* block = static_cast<char*>(lua_newuserdata(b.L, n));
    std::memset(block, fill, n);
    lua_pushlstring(b.L, block, n);
    lua_remove(b.L, -2);
    luaL_addvalue(&b);
    size += n;
  }
};

void put_int(PackOut& out, uint64_t v, int bytes, bool big) {
  // The low `bytes` bytes of v are written, most significant first when big is true: 0x0102 gives
  // 01 02 big-endian and 02 01 little-endian.
  for (int k = 0; k < bytes; k++) {
    int shift = big ? 8 * (bytes - 1 - k) : 8 * k;
    out.push_back(static_cast<char>((v >> shift) & 0xFF));
  }
}

void put_units(PackOut& out, const lua_WChar* w, size_t n, bool big) {
  for (size_t k = 0; k < n; k++) put_int(out, w[k], 2, big);
}

[[noreturn]] void bad_code(lua_State* L, int c) {
  // luaL_argerror does not return. The empty loop makes the noreturn declaration hold as far as
  // the compiler can see.
  luaL_argerror(L, 1, lua_pushfstring(L, "bad code `%c'", c));
  for (;;) {
  }
}

int str_pack(lua_State* L) {
  size_t flen;
  // Codes may repeat with a count. A 'w' prefix makes string codes wide. '<' and '=' select
  // little-endian and '>' big-endian. "@w:fill" opens a field that the next '@' pads to w bytes.
  // With "@8:32 z @", "hi" is packed as 'h', 'i', 0 and then five bytes of 32.
  const char* fmt = luaL_checklstring(L, 1, &flen);
  PackOut out;
  luaL_buffinit(L, &out.b);
  int arg = 2;
  bool big = false;
  bool field_open = false;
  size_t field_start = 0, field_width = 0;
  char field_fill = 0;
  size_t i = 0;
  while (i < flen) {
    int c = uchar(fmt[i++]);
    bool wide = false;
    if (c == 'w') {
      // A 'w' with nothing after it ends the format.
      if (i >= flen) break;
      wide = true;
      c = uchar(fmt[i++]);
    }
    if (c == ' ' || c == ',') continue;
    if (c == '@') {
      if (field_open) {
        // Content already at or past the width gets no padding and is not cut.
        if (out.size - field_start < field_width) out.pad(field_fill, field_width - (out.size - field_start));
        field_open = false;
      } else {
        size_t w = read_count(fmt, flen, &i);
        size_t fill = 0;
        if (i < flen && fmt[i] == ':') {
          i++;
          fill = read_count(fmt, flen, &i);
        }
        // A width of 0, or a '@' without digits, opens no field, so the next '@' is read as an
        // opening again.
        if (w > 0) {
          field_open = true;
          field_start = out.size;
          field_width = w;
          field_fill = static_cast<char>(fill & 0xFF);
        }
      }
      continue;
    }
    // A count is read after every code, '<', '>' and '=' included, and on those it is consumed and
    // ignored.
    size_t count = read_count(fmt, flen, &i);
    if (count == 0) count = 1;
    switch (c) {
      case '<': big = false; continue;
      case '>': big = true; continue;
      case '=': big = false; continue;
      default: break;
    }
    for (size_t k = 0; k < count; k++) {
      switch (c) {
        case 'b':
        case 'c':
          // 'b' and 'c' both write the low byte. They differ only in how str_unpack reads them
          // back.
          put_int(out, luaL_num2u32(luaL_checknumber(L, arg++)), 1, big);
          break;
        case 'h':
        case 'H':
          put_int(out, luaL_num2u32(luaL_checknumber(L, arg++)), 2, big);
          break;
        case 'i':
        case 'l':
        case 'I':
        case 'L':
          put_int(out, luaL_num2u32(luaL_checknumber(L, arg++)), 4, big);
          break;
        case 'f': {
          float f = static_cast<float>(luaL_checknumber(L, arg++));
          uint32_t bits;
          std::memcpy(&bits, &f, 4);
          put_int(out, bits, 4, big);
          break;
        }
        case 'd':
        case 'n': {
          double d = luaL_checknumber(L, arg++);
          uint64_t bits;
          std::memcpy(&bits, &d, 8);
          put_int(out, bits, 8, big);
          break;
        }
        case 'B':
          // 'B' requires an actual boolean, unlike %B in format, which also takes nil.
          if (lua_type(L, arg) != LUA_TBOOLEAN) luaL_error(L, "expected a boolean");
          out.push_back(lua_toboolean(L, arg++) ? 1 : 0);
          break;
        // 'A' writes the bytes as they are and 'z' adds a zero terminator. 'p', 'P' and 'a' first
        // write the length as a 1-, 2- or 4-byte prefix in the chosen byte order.
        case 'A':
        case 'z':
        case 'p':
        case 'P':
        case 'a': {
          size_t n;
          const char* s = nullptr;
          const lua_WChar* w = nullptr;
          // In wide mode n counts 16-bit units, and each unit is written as two bytes.
          if (wide)
            w = luaL_checkwlstring(L, arg++, &n);
          else
            s = luaL_checklstring(L, arg++, &n);
          if (c == 'p') put_int(out, n, 1, big);
          if (c == 'P') put_int(out, n, 2, big);
          if (c == 'a') put_int(out, n, 4, big);
          if (wide)
            put_units(out, w, n, big);
          else
            out.append(s, n);
          // For 'z', the terminator is one unit wide, so it is two zero bytes in wide mode.
          if (c == 'z') put_int(out, 0, wide ? 2 : 1, big);
          break;
        }
        default:
          bad_code(L, c);
      }
    }
  }
  luaL_pushresult(&out.b);
  return 1;
}

uint64_t get_int(const uchar* p, int bytes, bool big) {
  // This reads back what put_int writes, with the same byte order for the same flag.
  uint64_t v = 0;
  for (int k = 0; k < bytes; k++) {
    int shift = big ? 8 * (bytes - 1 - k) : 8 * k;
    v |= static_cast<uint64_t>(p[k]) << shift;
  }
  return v;
}

int str_unpack(lua_State* L) {
  size_t len, flen;
  const uchar* s = reinterpret_cast<const uchar*>(luaL_checklstring(L, 1, &len));
  const char* fmt = luaL_checklstring(L, 2, &flen);
  // The results are the 1-based position after the last byte read, followed by the decoded values.
  // Decoding stops without an error at the first item that does not fit.
  int init = luaL_optint(L, 3, 1);
  // Reading starts at init; a position before the string is taken as its start.
  size_t pos = init > 1 ? static_cast<size_t>(init) - 1 : 0;
  int base = lua_gettop(L);
  bool big = false;
  bool done = false;
  size_t i = 0;
  // pos <= len is tested first so that len - pos cannot wrap.
  auto have = [&](size_t n) { return pos <= len && n <= len - pos; };
  // This makes sure a stack slot is free before each value is pushed.
  auto push = [&]() { luaL_checkstack(L, 1, "too many results to unpack"); };
  while (i < flen && !done) {
    int c = uchar(fmt[i++]);
    bool wide = false;
    if (c == 'w') {
      if (i >= flen) break;
      wide = true;
      c = uchar(fmt[i++]);
    }
    if (c == ' ' || c == ',') continue;
    size_t count = read_count(fmt, flen, &i);
    if (count == 0) count = 1;
    switch (c) {
      case '<': big = false; continue;
      case '>': big = true; continue;
      case '=': big = false; continue;
      default: break;
    }
    const size_t unit = wide ? 2 : 1;
    if (c == 'A') {
      // 'A' reads exactly count bytes, or count units when wide. The count > len test keeps count
      // * unit from overflowing before have runs.
      if (count > len || !have(count * unit)) {
        done = true;
        break;
      }
      push();
      if (wide) {
        std::basic_string<lua_WChar> w(count, u'\0');
        for (size_t k = 0; k < count; k++) w[k] = static_cast<lua_WChar>(get_int(s + pos + 2 * k, 2, big));
        lua_pushwlstring(L, w.data(), count);
      } else {
        lua_pushlstring(L, reinterpret_cast<const char*>(s + pos), count);
      }
      pos += count * unit;
      continue;
    }
    for (size_t k = 0; k < count && !done; k++) {
      switch (c) {
        case 'b':
        case 'c':
          if (!have(1)) { done = true; break; }
          push();
          // 'b' reads an unsigned byte and 'c' a signed one: 0xFF gives 255 and -1 respectively.
          lua_pushnumber(L, c == 'b' ? s[pos] : static_cast<int8_t>(s[pos]));
          pos += 1;
          break;
        case 'h':
        case 'H': {
          if (!have(2)) { done = true; break; }
          uint16_t v = static_cast<uint16_t>(get_int(s + pos, 2, big));
          push();
          // 'H' reads unsigned and 'h' signed: 0xFFFF gives 65535 and -1.
          lua_pushnumber(L, c == 'H' ? v : static_cast<int16_t>(v));
          pos += 2;
          break;
        }
        case 'i':
        case 'l':
        case 'I':
        case 'L': {
          if (!have(4)) { done = true; break; }
          uint32_t v = static_cast<uint32_t>(get_int(s + pos, 4, big));
          push();
          if (c == 'I' || c == 'L')
            lua_pushnumber(L, v);
          else
            lua_pushnumber(L, static_cast<int32_t>(v));
          pos += 4;
          break;
        }
        case 'f': {
          if (!have(4)) { done = true; break; }
          uint32_t bits = static_cast<uint32_t>(get_int(s + pos, 4, big));
          float f;
          std::memcpy(&f, &bits, 4);
          push();
          lua_pushnumber(L, f);
          pos += 4;
          break;
        }
        case 'd':
        case 'n': {
          if (!have(8)) { done = true; break; }
          uint64_t bits = get_int(s + pos, 8, big);
          double d;
          std::memcpy(&d, &bits, 8);
          push();
          lua_pushnumber(L, d);
          pos += 8;
          break;
        }
        case 'B':
          if (!have(1)) { done = true; break; }
          push();
          lua_pushboolean(L, s[pos] != 0);
          pos += 1;
          break;
        case 'z': {
          // With no terminator before the end, the rest of the string is taken and pos moves to
          // len.
          if (pos >= len) { done = true; break; }
          size_t end = pos;
          if (wide) {
            while (end + 1 < len && get_int(s + end, 2, big) != 0) end += 2;
            size_t n = (end - pos) / 2;
            std::basic_string<lua_WChar> w(n, u'\0');
            for (size_t q = 0; q < n; q++) w[q] = static_cast<lua_WChar>(get_int(s + pos + 2 * q, 2, big));
            push();
            lua_pushwlstring(L, w.data(), n);
            // When a terminator was found, both of its bytes are skipped.
            pos = end + 1 < len ? end + 2 : len;
          } else {
            while (end < len && s[end] != 0) end++;
            push();
            lua_pushlstring(L, reinterpret_cast<const char*>(s + pos), end - pos);
            pos = end < len ? end + 1 : len;
          }
          break;
        }
        case 'p':
        case 'P':
        case 'a': {
          int lb = c == 'p' ? 1 : c == 'P' ? 2 : 4;
          if (!have(static_cast<size_t>(lb))) { done = true; break; }
          size_t n = static_cast<size_t>(get_int(s + pos, lb, big));
          size_t after = pos + static_cast<size_t>(lb);
          // The declared length must fit in what remains, and dividing by unit keeps n * unit from
          // overflowing. With len 10 and a 'p' prefix of 20, 20 exceeds the 9 bytes left, so
          // decoding stops.
          if (after > len || n > (len - after) / unit) { done = true; break; }
          push();
          if (wide) {
            std::basic_string<lua_WChar> w(n, u'\0');
            for (size_t q = 0; q < n; q++) w[q] = static_cast<lua_WChar>(get_int(s + after + 2 * q, 2, big));
            lua_pushwlstring(L, w.data(), n);
          } else {
            lua_pushlstring(L, reinterpret_cast<const char*>(s + after), n);
          }
          pos = after + n * unit;
          break;
        }
        default:
          bad_code(L, c);
      }
    }
  }
  luaL_checkstack(L, 1, "too many results to unpack");
  // The position is pushed last and then moved to base + 1, so it comes before every decoded
  // value.
  lua_pushnumber(L, static_cast<lua_Number>(pos + 1));
  lua_insert(L, base + 1);
  return lua_gettop(L) - base;
}

// pack and unpack are not in this table. luaopen_string adds them after the table is set as the
// strings' default metatable.
const luaL_reg strlib[] = {{"len", str_len},       {"sub", str_sub},     {"lower", str_lower},
                           {"upper", str_upper},   {"char", str_char},   {"rep", str_rep},
                           {"byte", str_byte},     {"format", str_format}, {"dump", str_dump},
                           {"find", str_find},     {"gfind", gfind},     {"gsub", str_gsub},
                           {"lualex", str_lualex}, {nullptr, nullptr}};

}  // namespace

int luaopen_string(lua_State* L) {
  luaL_openlib(L, LUA_STRLIBNAME, strlib, 0);
  lua_getglobal(L, LUA_STRLIBNAME);
  // The library table on top is passed as the default metatable for strings.
  lua_setdefaultmetatable(L, LUA_TSTRING);
  lua_pushstring(L, "pack");
  lua_pushcfunction(L, str_pack);
  // The key and value sit above the library table, so -3 names it.
  lua_rawset(L, -3);
  lua_pushstring(L, "unpack");
  lua_pushcfunction(L, str_unpack);
  lua_rawset(L, -3);
  return 1;
}
