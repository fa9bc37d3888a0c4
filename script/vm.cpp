// The virtual machine: runs script function frames.
#include "vm.h"

#include <cstring>
#if defined(__SSE2__) && defined(__x86_64__)
#include <immintrin.h>
#endif

#include "calls.h"
#include "debug.h"
#include "functions.h"
#include "gc.h"
#include "memory.h"
#include "metamethods.h"
#include "opcodes.h"
#include "state.h"
#include "strings.h"
#include "tables.h"

#if defined(__GNUC__)
#define QV_COMPUTED_GOTO 1
#else
#define QV_COMPUTED_GOTO 0
#endif

// Limit for chains of __index/__newindex tables.
#define MAXTAGLOOP 100

const TObject* luaV_tonumber(const TObject* obj, TObject* n) {
  lua_Number num;
  if (ttisnumber(obj)) return obj;
  if (ttisstring(obj) && luaO_str2d(svalue(obj), &num)) {
    setnvalue(n, num);
    return n;
  }
  if (ttiswstring(obj) && luaO_wstr2d(wsvalue(obj), &num)) {
    setnvalue(n, num);
    return n;
  }
  return nullptr;
}

int luaV_tostring(lua_State* L, StkId obj) {
  if (!ttisnumber(obj)) return 0;
  char s[MAXNUMBER2STR];
  const int n = lua_number2str(s, nvalue(obj));
  setsvalue2s(obj, luaS_newlstr(L, s, static_cast<size_t>(n)));
  return 1;
}

int luaV_towstring(lua_State* L, StkId obj) {
  if (!ttisnumber(obj)) return 0;
  char s[MAXNUMBER2STR];
  lua_WChar w[MAXNUMBER2STR];
  int n = lua_number2str(s, nvalue(obj));
  if (n < 0) n = 0;
  if (n >= MAXNUMBER2STR) n = MAXNUMBER2STR - 1;
  for (int i = 0; i < n; i++) w[i] = static_cast<unsigned char>(s[i]);
  setwsvalue(obj, luaS_newwlstr(L, w, static_cast<size_t>(n)));
  return 1;
}

// The array slot of key n in t when n is an integer in 1..sizearray, else null.
__attribute__((always_inline)) static inline TObject* arrayslot(Table* t, lua_Number n) {
#if defined(__SSE2__) && defined(__x86_64__)
  // The truncating conversion yields the "indefinite" integer for NaN and
  // out-of-range values, so one unsigned comparison and one round trip decide.
  const long long k = _mm_cvttsd_si64(_mm_set_sd(n));
  if (static_cast<unsigned long long>(k) - 1u < static_cast<unsigned long long>(t->sizearray) &&
      static_cast<lua_Number>(k) == n)
    return &t->array[k - 1];
#else
  if (n >= 1 && n <= t->sizearray) {
    const int k = static_cast<int>(n);
    if (static_cast<lua_Number>(k) == n) return &t->array[k - 1];
  }
#endif
  return nullptr;
}

// Lookup with the common cases inline: strings, and numbers in the array part.
__attribute__((always_inline)) static inline const TObject* fastget(Table* t, const TObject* key) {
  if (ttisstring(key)) return luaH_getstr(t, tsvalue(key));
  if (ttisnumber(key)) {
    if (const TObject* slot = arrayslot(t, nvalue(key))) return slot;
  }
  return luaH_get(t, key);
}

// ---- metamethod calls ----

// Calls f(p1, p2) and returns its first result, left just above the top.
static const TObject* callTMres(lua_State* L, const TObject* f, const TObject* p1, const TObject* p2) {
  setobj2s(L->top, f);  // push function
  setobj2s(L->top + 1, p1);  // 1st argument
  setobj2s(L->top + 2, p2);  // 2nd argument
  luaD_checkstack(L, 3);  // cannot check before (could invalidate p1, p2)
  L->top += 3;
  luaD_call(L, L->top - 3, 1);
  L->top--;  // result will be in L->top
  return L->top;
}

static void callTM(lua_State* L, const TObject* f, const TObject* p1, const TObject* p2,
                   const TObject* p3) {
  setobj2s(L->top, f);
  setobj2s(L->top + 1, p1);
  setobj2s(L->top + 2, p2);
  setobj2s(L->top + 3, p3);
  luaD_checkstack(L, 4);
  L->top += 4;
  luaD_call(L, L->top - 4, 0);
}

// Follows `__index' after the raw lookup of key in the table t missed with v,
// t being the loop-th object of the chain. Tables reached through `__index'
// tables are walked here without a round through the generic loop.
__attribute__((always_inline)) static inline const TObject* indexmiss(lua_State* L, const TObject* t, TObject* key,
                                                                    const TObject* v, int loop) {
  TString* const ename = G(L)->tmname[TM_INDEX];
  TString* const skey = ttisstring(key) ? tsvalue(key) : nullptr;
  Table* h = hvalue(t);
  for (;; loop++) {
    Table* mt = h->metatable;
    if (mt->flags & (1u << TM_INDEX)) return v;
    const TObject* tm = luaT_gettminline(mt, TM_INDEX, ename);
    if (tm == nullptr) return v;  // no metamethod: nil
    if (ttisfunction(tm)) return callTMres(L, tm, t, key);
    if (loop >= MAXTAGLOOP) luaG_runerror(L, "loop in gettable");
    // The next table is read where the metatable holds it: nothing below
    // writes to a table before the value is copied.
    t = tm;
    if (!ttistable(t)) return luaV_gettable(L, t, key, loop + 1);
    h = hvalue(t);
    v = skey ? luaH_getstr(h, skey) : luaH_get(h, key);
    if (!ttisnil(v)) return v;
  }
}

const TObject* luaV_gettable(lua_State* L, const TObject* t, TObject* key, int loop) {
  TObject mtobj;
  for (; loop <= MAXTAGLOOP; loop++) {
    if (ttistable(t)) {
      Table* h = hvalue(t);
      const TObject* v = ttisstring(key) ? luaH_getstr(h, tsvalue(key)) : luaH_get(h, key);
      if (!ttisnil(v)) return v;
      return indexmiss(L, t, key, v, loop);
    }
    const TObject* tm = luaT_gettmbyobj(L, t, TM_INDEX);
    if (ttisnil(tm)) {
      Table* mt = luaT_getmetatable(L, t);
      if (mt == nullptr) luaG_typeerror(L, t, "index");
      sethvalue(&mtobj, mt);
      t = &mtobj;  // indexed in its metatable
      continue;
    }
    if (ttisfunction(tm)) return callTMres(L, tm, t, key);
    TObject next = *tm;  // tm may be mtobj itself
    mtobj = next;
    t = &mtobj;
  }
  luaG_runerror(L, "loop in gettable");
}

void luaV_settable(lua_State* L, const TObject* t, TObject* key, StkId val) {
  TObject tmobj;
  for (int loop = 0; loop <= MAXTAGLOOP; loop++) {
    const TObject* tm;
    if (ttistable(t)) {
      Table* h = hvalue(t);
      TObject* oldval = luaH_set(L, h, key);
      if (!ttisnil(oldval) || (tm = fasttm(L, h->metatable, TM_NEWINDEX)) == nullptr) {
        setobj2t(oldval, val);
        return;
      }
    } else {
      tm = luaT_gettmbyobj(L, t, TM_NEWINDEX);
      if (ttisnil(tm)) luaG_typeerror(L, t, "index");
    }
    if (ttisfunction(tm)) {
      callTM(L, tm, t, key, val);
      return;
    }
    TObject copy = *tm;
    tmobj = copy;
    t = &tmobj;
  }
  luaG_runerror(L, "loop in settable");
}

static int call_binTM(lua_State* L, const TObject* p1, const TObject* p2, StkId res, TMS event) {
  ptrdiff_t result = savestack(L, res);
  const TObject* tm = luaT_gettmbyobj(L, p1, event);  // try first operand
  if (ttisnil(tm)) tm = luaT_gettmbyobj(L, p2, event);  // try second operand
  if (!ttisfunction(tm)) return 0;
  const TObject* v = callTMres(L, tm, p1, p2);
  setobj2s(restorestack(L, result), v);
  return 1;
}

static int call_orderTM(lua_State* L, const TObject* p1, const TObject* p2, TMS event) {
  const TObject* tm1 = luaT_gettmbyobj(L, p1, event);
  if (ttisnil(tm1)) return -1;  // no metamethod?
  const TObject* tm2 = luaT_gettmbyobj(L, p2, event);
  if (!luaO_rawequalObj(tm1, tm2)) return -1;  // different metamethods?
  const TObject* r = callTMres(L, tm1, p1, p2);
  return !l_isfalse(r);
}

static const TObject* get_compTM(lua_State* L, Table* mt1, Table* mt2, TMS event) {
  const TObject* tm1 = fasttm(L, mt1, event);
  if (tm1 == nullptr) return nullptr;  // no metamethod
  if (mt1 == mt2) return tm1;  // same metatables => same metamethods
  const TObject* tm2 = fasttm(L, mt2, event);
  if (tm2 == nullptr) return nullptr;  // no metamethod
  if (luaO_rawequalObj(tm1, tm2)) return tm1;  // same metamethods?
  return nullptr;
}

// Byte order, strings compared piecewise across embedded zeros.
static int l_strcmp(const TString* ls, const TString* rs) {
  const char* l = getstr(ls);
  size_t ll = ls->len;
  const char* r = getstr(rs);
  size_t lr = rs->len;
  for (;;) {
    int temp = strcmp(l, r);
    if (temp != 0) return temp;
    // strings are equal up to a '\0'
    size_t len = strlen(l);  // index of first '\0' in both strings
    if (len == lr) return (len == ll) ? 0 : 1;  // r is finished?
    if (len == ll) return -1;  // l is finished (but r is not)
    // both strings longer than `len'; go on comparing after the '\0'
    len++;
    l += len;
    ll -= len;
    r += len;
    lr -= len;
  }
}

int luaV_lessthan(lua_State* L, const TObject* l, const TObject* r) {
  int res;
  if (ttype(l) != ttype(r)) luaG_ordererror(L, l, r);
  if (ttisnumber(l)) return nvalue(l) < nvalue(r);
  if (ttisstring(l)) return l_strcmp(tsvalue(l), tsvalue(r)) < 0;
  if ((res = call_orderTM(L, l, r, TM_LT)) != -1) return res;
  luaG_ordererror(L, l, r);
}

int luaV_lessequal(lua_State* L, const TObject* l, const TObject* r) {
  int res;
  if (ttype(l) != ttype(r)) luaG_ordererror(L, l, r);
  if (ttisnumber(l)) return nvalue(l) <= nvalue(r);
  if (ttisstring(l)) return l_strcmp(tsvalue(l), tsvalue(r)) <= 0;
  if ((res = call_orderTM(L, l, r, TM_LE)) != -1) return res;  // first try `le'
  if ((res = call_orderTM(L, r, l, TM_LT)) != -1) return !res;  // else try `lt'
  luaG_ordererror(L, l, r);
}

int luaV_equalVal(lua_State* L, const TObject* t1, const TObject* t2) {
  const TObject* tm;
  switch (ttype(t1)) {
    case LUA_TNIL:
      return 1;
    case LUA_TNUMBER:
      return nvalue(t1) == nvalue(t2);
    case LUA_TBOOLEAN:
      return bvalue(t1) == bvalue(t2);  // true must be 1 !!
    case LUA_TLIGHTUSERDATA:
      return pvalue(t1) == pvalue(t2);
    case LUA_TUSERDATA:
      if (uvalue(t1) == uvalue(t2)) return 1;
      tm = get_compTM(L, uvalue(t1)->metatable, uvalue(t2)->metatable, TM_EQ);
      break;  // will try TM
    case LUA_TTABLE:
      if (hvalue(t1) == hvalue(t2)) return 1;
      tm = get_compTM(L, hvalue(t1)->metatable, hvalue(t2)->metatable, TM_EQ);
      break;  // will try TM
    default:
      return gcvalue(t1) == gcvalue(t2);
  }
  if (tm == nullptr) return 0;  // no TM?
  const TObject* r = callTMres(L, tm, t1, t2);  // call TM
  return !l_isfalse(r);
}

// ---- concatenation ----

// The scratch block grows as a joined copy used to need it: its size counts
// in the state's memory use.
static inline void join_space(lua_State* L, size_t tl) {
  if (tl > G(L)->buff.size) luaZ_openspace(L, &G(L)->buff, tl);
}

// Joins the run of strings and numbers that ends at top - 1 (at least two
// operands, at most kJoinPieces pieces) into top - n, and returns n; returns
// 0, having done nothing, for a longer run. The first `done' operands are
// already joined into the text `tail'. Each number is formatted once and the
// text is copied once, into the new string; an equal string already
// interned is found from the pieces.
static int join_pieces(lua_State* L, StkId top, int total, int done, const char* tail, size_t taillen) {
  constexpr int kJoinPieces = 48;
  StrPiece pieces[kJoinPieces];
  char nums[kJoinPieces][MAXNUMBER2STR];
  int np = 0;  // pieces so far
  size_t tl = 0;
  if (done > 0) {
    pieces[kJoinPieces - 1] = StrPiece{tail, taillen};
    np = 1;
    tl = taillen;
  }
  int n = done;
  for (; n < total; n++, np++) {
    const TObject* o = top - n - 1;
    if (!ttisstring(o) && !ttisnumber(o)) break;
    if (np == kJoinPieces) return 0;
    StrPiece& pc = pieces[kJoinPieces - 1 - np];
    if (ttisnumber(o)) {
      pc.str = nums[np];
      pc.len = static_cast<size_t>(lua_number2str(nums[np], nvalue(o)));
    } else {
      pc.str = svalue(o);
      pc.len = tsvalue(o)->len;
    }
    if (np > 0 && pc.len >= 0xFFFFFFFEu - tl) luaG_runerror(L, "string size overflow");
    tl += pc.len;
  }
  join_space(L, tl);
  setsvalue2s(top - n, luaS_newpieces(L, pieces + kJoinPieces - np, np, tl));
  return n;
}

// join_pieces for the usual short texts: they are cheaper to hash and
// compare in one piece, built here from the right, numbers formatted in
// place. A run that turns out longer goes on in join_pieces from the text
// built so far. With `probe' the narrow mode is not known yet: the run is
// joined only when it shows it (a narrow string in the run, or no string at
// all in the whole concatenation); otherwise the result is 0, nothing done.
template <bool probe>
static int join_narrow(lua_State* L, StkId top, int total) {
  constexpr size_t kShortJoin = 256;
  char buf[kShortJoin];
  char* d = buf + kShortJoin;
  bool narrow = !probe;
  auto joinable = [](const TObject* o) { return ttisstring(o) || ttisnumber(o); };
  int n = 0;
  for (; n < total; n++) {
    const TObject* o = top - n - 1;
    if (ttisstring(o)) {
      const size_t len = tsvalue(o)->len;
      if (len > static_cast<size_t>(d - buf)) {
        // a narrow string settles the mode; the run needs a second operand
        if (probe && n == 0 && (total < 2 || !joinable(top - 2))) return 0;
        return join_pieces(L, top, total, n, d, static_cast<size_t>(buf + kShortJoin - d));
      }
      d -= len;
      luaS_copytext(d, svalue(o), len);
      narrow = true;
    } else if (ttisnumber(o)) {
      if (d - buf < MAXNUMBER2STR) {
        if (probe && !narrow) return 0;
        return join_pieces(L, top, total, n, d, static_cast<size_t>(buf + kShortJoin - d));
      }
      d -= luaO_number2strbefore(d, nvalue(o));
    } else {
      break;
    }
  }
  if (probe && (n < 2 || !(narrow || n == total))) return 0;
  const size_t tl = static_cast<size_t>(buf + kShortJoin - d);
  join_space(L, tl);
  setsvalue2s(top - n, luaS_newlstr(L, d, tl));
  return n;
}

void luaV_concat(lua_State* L, int total, int last) {
  // The usual case first: a run of narrow strings and numbers that does not
  // end in an empty string (that one converts its left operand alone).
  {
    const StkId top = L->base + last + 1;
    if (ttisstring(top - 1) ? tsvalue(top - 1)->len != 0 : ttisnumber(top - 1)) {
      const int n = join_narrow<true>(L, top, total);
      total -= n > 0 ? n - 1 : 0;
      last -= n > 0 ? n - 1 : 0;
      if (total == 1) return;
    }
  }
  // The rightmost string of either kind decides the mode.
  bool wide = false;
  for (int i = 0; i < total; i++) {
    const TObject* o = L->base + last - i;
    if (ttisstring(o)) break;
    if (ttiswstring(o)) {
      wide = true;
      break;
    }
  }
  const int strtag = wide ? LUA_TWSTRING : LUA_TSTRING;
  auto tostr = [&](StkId o) -> bool {
    if (ttype(o) == strtag) return true;
    return wide ? luaV_towstring(L, o) != 0 : luaV_tostring(L, o) != 0;
  };
  // Numbers are formatted straight into the result, never interned on their own.
  auto joinable = [&](const TObject* o) { return ttype(o) == strtag || ttisnumber(o); };
  auto length = [&](const TObject* o) -> size_t {
    if (!ttisnumber(o)) return tsvalue(o)->len;
    char s[MAXNUMBER2STR];
    return static_cast<size_t>(lua_number2str(s, nvalue(o)));
  };
  const size_t unit = wide ? sizeof(lua_WChar) : sizeof(char);
  do {
    StkId top = L->base + last + 1;
    int n = 2;  // number of elements handled in this pass (at least 2)
    if (!joinable(top - 2) || !joinable(top - 1)) {
      // the metamethod sees the operands converted as far as they go
      if (tostr(top - 2)) tostr(top - 1);
      if (!call_binTM(L, top - 2, top - 1, top - 2, TM_CONCAT)) luaG_concaterror(L, top - 2, top - 1);
    } else if (ttype(top - 1) == strtag && tsvalue(top - 1)->len == 0) {
      tostr(top - 2);  // second operand is empty: the result is the first, as a string
    } else if (!wide && (n = join_narrow<false>(L, top, total)) > 0) {
      // joined straight into the interned result
    } else {
      // at least two strings; take as many as possible
      size_t tl = length(top - 1);
      n = 1;
      while (n < total && joinable(top - n - 1)) {
        size_t l = length(top - n - 1);
        if (l >= 0xFFFFFFFEu - tl) luaG_runerror(L, "string size overflow");
        tl += l;
        n++;
      }
      char* buffer = luaZ_openspace(L, &G(L)->buff, tl * unit);
      size_t pos = 0;
      for (int i = n; i > 0; i--) {  // concat all strings
        const TObject* o = top - i;
        if (ttisnumber(o)) {
          char s[MAXNUMBER2STR];
          const int len = lua_number2str(s, nvalue(o));
          if (wide) {
            lua_WChar* w = reinterpret_cast<lua_WChar*>(buffer + pos);
            for (int j = 0; j < len; j++) w[j] = static_cast<unsigned char>(s[j]);
          } else {
            memcpy(buffer + pos, s, static_cast<size_t>(len));
          }
          pos += static_cast<size_t>(len) * unit;
        } else {
          const TString* ts = tsvalue(o);
          memcpy(buffer + pos, ts + 1, ts->len * unit);
          pos += ts->len * unit;
        }
      }
      if (wide) {
        // the buffer comes from the allocator, aligned for any unit
        setwsvalue(top - n, luaS_newwlstr(L, reinterpret_cast<const lua_WChar*>(buffer), tl));
      } else {
        setsvalue2s(top - n, luaS_newlstr(L, buffer, tl));
      }
    }
    total -= n - 1;  // got `n' strings to create 1 new
    last -= n - 1;
  } while (total > 1);  // repeat until only 1 result left
}

// ---- arithmetic ----

namespace {

// Bitwise operands: truncated toward zero to 64 bits (out of range gives only
// bit 63), then the low 32 bits.
inline uint32_t tobits(lua_Number n) {
#if defined(__SSE2__) && defined(__x86_64__)
  // The conversion gives its "indefinite" value, INT64_MIN, for NaN and out of
  // range: the same as luaO_num2int64, without the range tests.
  return static_cast<uint32_t>(static_cast<uint64_t>(_mm_cvttsd_si64(_mm_set_sd(n))));
#else
  return static_cast<uint32_t>(static_cast<uint64_t>(luaO_num2int64(n)));
#endif
}

}  // namespace

static void Arith(lua_State* L, StkId ra, const TObject* rb, const TObject* rc, TMS op) {
  TObject tempb, tempc;
  const TObject *b, *c;
  if ((b = luaV_tonumber(rb, &tempb)) != nullptr && (c = luaV_tonumber(rc, &tempc)) != nullptr) {
    switch (op) {
      case TM_ADD:
        setnvalue(ra, nvalue(b) + nvalue(c));
        break;
      case TM_SUB:
        setnvalue(ra, nvalue(b) - nvalue(c));
        break;
      case TM_MUL:
        setnvalue(ra, nvalue(b) * nvalue(c));
        break;
      case TM_DIV:
        setnvalue(ra, nvalue(b) / nvalue(c));
        break;
      case TM_POW: {
        // Power of convertible non-numbers goes through the global __pow.
        const TObject* f = luaH_getstr(hvalue(gt(L)), G(L)->tmname[TM_POW]);
        if (!ttisfunction(f)) luaG_runerror(L, "`__pow' (`^' operator) is not a function");
        ptrdiff_t res = savestack(L, ra);
        TObject nb = *b, nc = *c;  // b and c may live in this frame
        const TObject* v = callTMres(L, f, &nb, &nc);
        setobj2s(restorestack(L, res), v);
        break;
      }
      default:
        break;
    }
  } else if (!call_binTM(L, rb, rc, ra, op)) {
    luaG_aritherror(L, rb, rc);
  }
}

// ---- the loop ----

// An instruction's B field times a slot's size, and the slot that many bytes
// above o: taken scaled, the field needs no separate multiplication.
static_assert(sizeof(TObject) == 16 && POS_B >= 4 && POS_C >= 4);
#define BOFFSET(i) ((static_cast<size_t>(i) >> (POS_B - 4)) & (static_cast<size_t>(MAXARG_B) << 4))
#define COFFSET(i) ((static_cast<size_t>(i) >> (POS_C - 4)) & (static_cast<size_t>(MAXARG_C) << 4))
__attribute__((always_inline)) static inline StkId slotat(StkId o, size_t off) {
  return reinterpret_cast<StkId>(reinterpret_cast<char*>(o) + off);
}

// The script function called by the CALL or TAILCALL i at ra when its call
// needs none of luaD_precall's preparations: no varargs, no call hook, and
// room for its frame without growing the stack or the call records (as
// luaD_hasroom asks). Its arguments end at argtop. Null otherwise.
__attribute__((always_inline)) static inline LClosure* plaincallee(const lua_State* L, Instruction i,
                                                                  StkId ra, StkId* argtop) {
  if (!ttisfunction(ra) || clvalue(ra)->l.isC) return nullptr;
  const size_t boff = BOFFSET(i);
  *argtop = boff != 0 ? slotat(ra, boff) : L->top;  // else previous instruction set top
  LClosure* ncl = &clvalue(ra)->l;
  const Proto* p = ncl->p;
  if (p->is_vararg || L->ci + 1 == L->end_ci || *argtop + p->maxstacksize >= L->stack_last ||
      (L->hookmask & LUA_MASKCALL))
    return nullptr;
  return ncl;
}

// The state of the record of a function that made the call i in this loop:
// the call's C field (its wanted results) is kept in the bits from POS_C,
// which no record flag uses, so that a return recognises the usual case, one
// result wanted, in one comparison. Readers of the flags test single bits.
static_assert(CI_YIELD < (1 << POS_C));
constexpr int callingstate(Instruction i) {
  return CI_SAVEDPC | CI_CALLING | static_cast<int>(i & (static_cast<Instruction>(MAXARG_C) << POS_C));
}

// A return to a caller in the same loop: the results from ra up to top to
// the returning function's slot res, as many as the caller's call
// instruction wants (all for LUA_MULTRET), and the top the caller expects.
__attribute__((always_inline)) static inline void moveresults(lua_State* L, const CallInfo* ci, StkId res, StkId ra,
                                                             StkId top, int nresults) {
  if (nresults == 1) {
    if (ra < top) {
      luaD_copyparts(res, ra);
    } else {
      setnilvalue(res);
    }
    L->top = ci->top;
  } else if (nresults >= 0) {
    for (int n = 0; n < nresults; n++) {
      if (ra < top) {
        luaD_copyparts(res + n, ra);
        ra++;
      } else {
        setnilvalue(res + n);
      }
    }
    L->top = ci->top;
  } else {
    while (ra < top) luaD_copyparts(res++, ra++);
    L->top = res;
  }
}

#define RA(i) (base + GETARG_A(i))
#define RB(i) (base + GETARG_B(i))
#define RC(i) (base + GETARG_C(i))
// An RK operand's slot, its field taken already scaled: a register below
// MAXSTACK, else a constant. A branch rather than a select: predicted, it
// lets the operand's load start before the field is compared (the empty asm
// keeps the compiler from turning it into a conditional move).
__attribute__((always_inline)) static inline TObject* rkslot(StkId base, TObject* k, size_t off) {
  if (off >= MAXSTACK * sizeof(TObject)) [[unlikely]] {
    uintptr_t kp = reinterpret_cast<uintptr_t>(k);
    __asm__("" : "+r"(kp));
    return reinterpret_cast<TObject*>(kp + off - MAXSTACK * sizeof(TObject));
  }
  return slotat(base, off);
}
#define RKB(i) rkslot(base, k, BOFFSET(i))
#define RKC(i) rkslot(base, k, COFFSET(i))
#define KBx(i) (k + GETARG_Bx(i))

#define dojump(pc, i) ((pc) += (i))
// pc moved by the sBx of instruction j and `extra' more: the field is taken
// already scaled to an instruction's size, its bias folded into the offset.
static_assert(sizeof(Instruction) == 4 && POS_Bx >= 2);
#define jumpby(pc, j, extra)                                                                    \
  ((pc) = reinterpret_cast<const Instruction*>(                                                 \
       reinterpret_cast<const char*>(pc) +                                                      \
       (static_cast<ptrdiff_t>((static_cast<size_t>(j) >> (POS_Bx - 2)) &                        \
                               (static_cast<size_t>(MAXARG_Bx) << 2)) -                         \
        static_cast<ptrdiff_t>((MAXARG_sBx - (extra)) * sizeof(Instruction)))))
// Everything that may raise an error, call out or move the stack saves pc
// first (the debug interface reads it) and reloads base afterwards.
#define savepc() (L->ci->l.savedpc = pc)
#define Protect(x) \
  {                \
    savepc();      \
    x;             \
    base = L->base; \
  }

// Continues L's current frame after a switch between threads: as retentry,
// but dispatched from the switch's own site, whose next instruction is
// usually the same each time.
#define switchframe()                             \
  {                                               \
    L->ci->state = CI_HASFRAME | CI_SAVEDPC;      \
    pc = L->ci->l.savedpc;                        \
    cl = &clvalue(L->base - 1)->l;                \
    k = cl->p->k;                                 \
    base = L->base;                               \
    vmbreak;                                      \
  }

// The same, where the switch handed over the frame's pc and base.
#define switchto(at)                              \
  {                                               \
    (at).ci->state = CI_HASFRAME | CI_SAVEDPC;    \
    pc = (at).pc;                                 \
    base = (at).base;                             \
    cl = &clvalue(base - 1)->l;                   \
    k = cl->p->k;                                 \
    vmbreak;                                      \
  }

// Takes up the frame of the record ci after a return to it in this loop, pc
// already read from the record.
#define returnto(ci)                              \
  {                                               \
    L->ci = (ci);                                 \
    (ci)->state = CI_HASFRAME | CI_SAVEDPC;       \
    base = L->base = (ci)->base;                  \
    cl = &clvalue(base - 1)->l;                   \
    k = cl->p->k;                                 \
    vmbreak;                                      \
  }

static StkId execute(lua_State* L, VMSwitches* sw, bool resumed) {
  LClosure* cl;
  TObject* k;
  const Instruction* pc;
  Instruction i;
  StkId ra;
  StkId firstResult;  // of a host function's call
#if QV_COMPUTED_GOTO
  // Threaded dispatch: every instruction jumps straight to the next one's code.
  // The table is indexed by the instruction's low byte, the opcode and two
  // bits of C, each opcode's entry repeated: one byte load takes the index.
#define QV_OPLABELS                                                                  \
  &&L_OP_MOVE, &&L_OP_LOADK, &&L_OP_LOADBOOL, &&L_OP_LOADNIL, &&L_OP_GETUPVAL,       \
      &&L_OP_GETGLOBAL, &&L_OP_GETTABLE, &&L_OP_SETGLOBAL, &&L_OP_SETUPVAL,          \
      &&L_OP_SETTABLE, &&L_OP_NEWTABLE, &&L_OP_SELF, &&L_OP_ADD, &&L_OP_SUB,         \
      &&L_OP_MUL, &&L_OP_DIV, &&L_OP_BAND, &&L_OP_BOR, &&L_OP_SHL, &&L_OP_SHR,       \
      &&L_OP_POW, &&L_OP_UNM, &&L_OP_NOT, &&L_OP_CONCAT, &&L_OP_JMP, &&L_OP_EQ,      \
      &&L_OP_LT, &&L_OP_LE, &&L_OP_TEST, &&L_OP_CALL, &&L_OP_TAILCALL,               \
      &&L_OP_RETURN, &&L_OP_FORLOOP, &&L_OP_TFORLOOP, &&L_OP_TFORPREP,               \
      &&L_OP_SETLIST, &&L_OP_SETLISTO, &&L_OP_CLOSE, &&L_OP_CLOSURE, /* 39..63 */    \
      &&L_NOP, &&L_NOP, &&L_NOP, &&L_NOP, &&L_NOP, &&L_NOP, &&L_NOP, &&L_NOP, &&L_NOP, \
      &&L_NOP, &&L_NOP, &&L_NOP, &&L_NOP, &&L_NOP, &&L_NOP, &&L_NOP, &&L_NOP, &&L_NOP, \
      &&L_NOP, &&L_NOP, &&L_NOP, &&L_NOP, &&L_NOP, &&L_NOP, &&L_NOP
  static void* const disptab[4 * NUM_OPCODE_VALUES] = {QV_OPLABELS, QV_OPLABELS, QV_OPLABELS, QV_OPLABELS};
#undef QV_OPLABELS
  static_assert(NUM_OPCODE_VALUES == 64 && POS_OP == 0 && SIZE_OP + 2 == 8);
// Each instruction keeps its own indirect jump (the empty asm, different at
// every site, stops the compiler from merging them into one shared jump):
// the branch predictor then learns which instruction follows which. The
// empty asm on pc has the next instruction loaded from pc itself before pc
// moves on, rather than from a copy of it. Each instruction whose A names a
// register takes ra itself: comparisons and jumps have no use for it.
#define QV_STR2(x) #x
#define QV_STR(x) QV_STR2(x)
#define vmbreak                                          \
  {                                                      \
    i = *pc;                                             \
    __asm__("" : "+r"(pc));                              \
    pc++;                                                \
    __asm__ volatile("# dispatch " QV_STR(__COUNTER__)); \
    goto* disptab[static_cast<uint8_t>(i)];              \
  }
#else
#define vmbreak break
#endif
  if (resumed) goto retentry;
callentry:  // entry point when calling new functions
  if (L->hookmask & LUA_MASKCALL) {
    luaD_callhook(L, LUA_HOOKCALL, -1);
  }
retentry:  // entry point when returning to old functions
  L->ci->state = CI_HASFRAME | CI_SAVEDPC;
  pc = L->ci->l.savedpc;
  cl = &clvalue(L->base - 1)->l;
  k = cl->p->k;
  StkId base = L->base;
  for (;;) {
    i = *pc++;
    ra = RA(i);
    switch (GET_OPCODE(i)) {
      case OP_MOVE:
      L_OP_MOVE:
        ra = RA(i);
        setobjs2s(ra, RB(i));
        vmbreak;
      case OP_LOADK:
      L_OP_LOADK:
        ra = RA(i);
        setobj2s(ra, KBx(i));
        vmbreak;
      case OP_LOADBOOL:
      L_OP_LOADBOOL:
        ra = RA(i);
        setbvalue(ra, GETARG_B(i) != 0);
        if (GETARG_C(i)) pc++;  // skip next instruction (if C)
        vmbreak;
      case OP_LOADNIL:
      L_OP_LOADNIL: {
        ra = RA(i);
        TObject* rb = RB(i);
        do {
          setnilvalue(rb--);
        } while (rb >= ra);
        vmbreak;
      }
      case OP_GETUPVAL:
      L_OP_GETUPVAL:
        ra = RA(i);
        luaD_copyparts(ra, cl->upvals[GETARG_B(i)]->v);
        vmbreak;
      case OP_GETGLOBAL:
      L_OP_GETGLOBAL: {
        ra = RA(i);
        TObject* rb = KBx(i);
        if (ttistable(&cl->g)) {
          const TObject* v = luaH_getstr(hvalue(&cl->g), tsvalue(rb));
          if (!ttisnil(v)) {
            setobj2s(ra, v);
            vmbreak;
          }
          savepc();
          v = indexmiss(L, &cl->g, rb, v, 0);
          base = L->base;
          setobj2s(RA(i), v);
          vmbreak;
        }
        savepc();
        const TObject* v = luaV_gettable(L, &cl->g, rb, 0);
        base = L->base;
        setobj2s(RA(i), v);
        vmbreak;
      }
      case OP_GETTABLE:
      L_OP_GETTABLE: {
        ra = RA(i);
        StkId rb = RB(i);
        TObject* rc = RKC(i);
        const TObject* v;
        if (ttistable(rb)) {
          v = fastget(hvalue(rb), rc);
          if (!ttisnil(v)) {
            setobj2s(ra, v);
            vmbreak;
          }
          savepc();
          v = indexmiss(L, rb, rc, v, 0);
        } else {
          savepc();
          v = luaV_gettable(L, rb, rc, 0);
        }
        base = L->base;
        setobj2s(RA(i), v);
        vmbreak;
      }
      case OP_SETGLOBAL:
      L_OP_SETGLOBAL:
        ra = RA(i);
        Protect(luaV_settable(L, &cl->g, KBx(i), ra));
        vmbreak;
      case OP_SETUPVAL:
      L_OP_SETUPVAL: {
        ra = RA(i);
        UpVal* uv = cl->upvals[GETARG_B(i)];
        luaD_copyparts(uv->v, ra);
        vmbreak;
      }
      case OP_SETTABLE:
      L_OP_SETTABLE: {
        ra = RA(i);
        TObject* rb = RKB(i);
        TObject* rc = RKC(i);
        if (ttistable(ra)) {
          // an existing field needs neither metamethods nor a new node
          Table* h = hvalue(ra);
          if (ttisnumber(rb)) {
            // An array slot is stored in place, without reading it first, unless
            // a __newindex would see it empty.
            if (TObject* a = arrayslot(h, nvalue(rb))) {
              if (fasttm(L, h->metatable, TM_NEWINDEX) == nullptr || !ttisnil(a)) {
                setobj2t(a, rc);
                vmbreak;
              }
              Protect(luaV_settable(L, ra, rb, rc));
              vmbreak;
            }
          }
          const TObject* slot = fastget(h, rb);
          if (!ttisnil(slot)) {
            setobj2t(const_cast<TObject*>(slot), rc);
            vmbreak;
          }
          if (fasttm(L, h->metatable, TM_NEWINDEX) == nullptr) {  // a new key: no second lookup
            savepc();
            setobj2t(luaH_setfound(L, h, rb, slot), rc);
            vmbreak;
          }
        }
        Protect(luaV_settable(L, ra, rb, rc));
        vmbreak;
      }
      case OP_NEWTABLE:
      L_OP_NEWTABLE: {
        ra = RA(i);
        uint64_t b = fb2int(GETARG_B(i));
        savepc();
        if (b > static_cast<uint64_t>(MAXASIZE)) luaG_runerror(L, "table overflow");
        sethvalue(ra, luaH_new(L, static_cast<int>(b), GETARG_C(i)));
        luaC_checkGC(L);
        base = L->base;
        vmbreak;
      }
      case OP_SELF:
      L_OP_SELF: {
        ra = RA(i);
        StkId rb = RB(i);
        TObject* rc = RKC(i);
        setobjs2s(ra + 1, rb);
        savepc();
        if (!ttisstring(rc)) luaG_runerror(L, "method name is not a string");
        const TObject* v;
        if (ttistable(rb)) {
          v = luaH_getstr(hvalue(rb), tsvalue(rc));
          if (!ttisnil(v)) {
            setobj2s(ra, v);
            vmbreak;
          }
          v = indexmiss(L, rb, rc, v, 0);
        } else {
          v = luaV_gettable(L, rb, rc, 0);
        }
        base = L->base;
        setobj2s(RA(i), v);
        vmbreak;
      }
      case OP_ADD:
      L_OP_ADD: {
        ra = RA(i);
        TObject* rb = RKB(i);
        TObject* rc = RKC(i);
        if (ttisnumber(rb) && ttisnumber(rc)) [[likely]] {
          setnvalue(ra, nvalue(rb) + nvalue(rc));
        } else {
          Protect(Arith(L, ra, rb, rc, TM_ADD));
        }
        vmbreak;
      }
      case OP_SUB:
      L_OP_SUB: {
        ra = RA(i);
        TObject* rb = RKB(i);
        TObject* rc = RKC(i);
        if (ttisnumber(rb) && ttisnumber(rc)) [[likely]] {
          setnvalue(ra, nvalue(rb) - nvalue(rc));
        } else {
          Protect(Arith(L, ra, rb, rc, TM_SUB));
        }
        vmbreak;
      }
      case OP_MUL:
      L_OP_MUL: {
        ra = RA(i);
        TObject* rb = RKB(i);
        TObject* rc = RKC(i);
        if (ttisnumber(rb) && ttisnumber(rc)) [[likely]] {
          setnvalue(ra, nvalue(rb) * nvalue(rc));
        } else {
          Protect(Arith(L, ra, rb, rc, TM_MUL));
        }
        vmbreak;
      }
      case OP_DIV:
      L_OP_DIV: {
        ra = RA(i);
        TObject* rb = RKB(i);
        TObject* rc = RKC(i);
        if (ttisnumber(rb) && ttisnumber(rc)) [[likely]] {
          setnvalue(ra, nvalue(rb) / nvalue(rc));
        } else {
          Protect(Arith(L, ra, rb, rc, TM_DIV));
        }
        vmbreak;
      }
// The bitwise operators on two numbers: no coercion, no metamethods.
#define bitop(expr)                                                 \
  {                                                                 \
    TObject* rb = RKB(i);                                           \
    TObject* rc = RKC(i);                                           \
    if (ttisnumber(rb) && ttisnumber(rc)) [[likely]] {              \
      const uint32_t b = tobits(nvalue(rb));                        \
      const uint32_t c = tobits(nvalue(rc));                        \
      setnvalue(ra, static_cast<lua_Number>(static_cast<uint32_t>(expr))); \
      vmbreak;                                                      \
    }                                                               \
    if (GET_OPCODE(i) == OP_POW) {                                  \
      Protect(Arith(L, ra, rb, rc, TM_POW));                        \
      vmbreak;                                                      \
    }                                                               \
    savepc();                                                       \
    luaG_aritherror(L, rb, rc);                                     \
  }
      case OP_BAND:
      L_OP_BAND:
        ra = RA(i);
        bitop(b & c);
      case OP_BOR:
      L_OP_BOR:
        ra = RA(i);
        bitop(b | c);
      case OP_SHL:
      L_OP_SHL:
        ra = RA(i);
        bitop(b << (c & 31));
      case OP_SHR:
      L_OP_SHR:
        ra = RA(i);
        bitop(b >> (c & 31));
      case OP_POW:
      L_OP_POW:
        ra = RA(i);
        bitop(b ^ c);  // `^' of two numbers
#undef bitop
      case OP_UNM:
      L_OP_UNM: {
        ra = RA(i);
        const TObject* rb = RB(i);
        TObject temp;
        if (tonumber(rb, &temp)) {
          setnvalue(ra, -nvalue(rb));
        } else {
          setnilvalue(&temp);
          savepc();
          if (!call_binTM(L, RB(i), &temp, ra, TM_UNM)) luaG_aritherror(L, RB(i), &temp);
          base = L->base;
        }
        vmbreak;
      }
      case OP_NOT:
      L_OP_NOT: {
        ra = RA(i);
        int res = l_isfalse(RB(i));  // next assignment may change this value
        setbvalue(ra, res);
        vmbreak;
      }
      case OP_CONCAT:
      L_OP_CONCAT: {
        ra = RA(i);
        int b = GETARG_B(i);
        int c = GETARG_C(i);
        savepc();
        luaV_concat(L, c - b + 1, c);  // may change `base' (and `ra')
        base = L->base;
        setobjs2s(RA(i), base + b);
        luaC_checkGC(L);
        base = L->base;
        vmbreak;
      }
      case OP_JMP:
      L_OP_JMP:
        jumpby(pc, i, 0);
        // A numeric for loop is entered by a jump to its FORLOOP, which checks
        // the limit and step there (and nowhere else).
        if (GET_OPCODE(*pc) == OP_FORLOOP) {
          i = *pc++;
          ra = RA(i);
          goto forentry;
        }
        vmbreak;
      case OP_EQ:
      L_OP_EQ: {
        TObject* rb = RKB(i);
        TObject* rc = RKC(i);
        int eq;
        if (ttype(rb) != ttype(rc)) {
          eq = 0;
        } else if (ttisnumber(rb)) {
          eq = nvalue(rb) == nvalue(rc);
        } else {
          savepc();
          eq = luaV_equalVal(L, rb, rc);
          base = L->base;
        }
        if (eq != GETARG_A(i))
          pc++;
        else
          jumpby(pc, *pc, 1);
        vmbreak;
      }
// The order comparisons: numbers branched on the comparison itself, each way
// with its own dispatch; other values through fn.
#define ordercmp(cmp, fn)                                                          \
  {                                                                                \
    TObject* rb = RKB(i);                                                          \
    TObject* rc = RKC(i);                                                          \
    if (ttisnumber(rb) && ttisnumber(rc)) [[likely]] {                             \
      if (GETARG_A(i) != 0 ? nvalue(rb) cmp nvalue(rc) : !(nvalue(rb) cmp nvalue(rc))) { \
        jumpby(pc, *pc, 1);                                                        \
        vmbreak;                                                                   \
      }                                                                            \
      pc++;                                                                        \
      vmbreak;                                                                     \
    }                                                                              \
    savepc();                                                                      \
    const int r = fn(L, rb, rc);                                                   \
    base = L->base;                                                                \
    if (r != GETARG_A(i))                                                          \
      pc++;                                                                        \
    else                                                                           \
      jumpby(pc, *pc, 1);                                                          \
    vmbreak;                                                                       \
  }
      case OP_LT:
      L_OP_LT:
        ordercmp(<, luaV_lessthan);
      case OP_LE:
      L_OP_LE:
        ordercmp(<=, luaV_lessequal);
#undef ordercmp
      case OP_TEST:
      L_OP_TEST: {
        ra = RA(i);
        TObject* rb = RB(i);
        int truth = !l_isfalse(rb);
        if (truth == GETARG_C(i)) {
          setobjs2s(ra, rb);
          jumpby(pc, *pc, 1);
        } else {
          pc++;
        }
        vmbreak;
      }
      case OP_CALL:
      L_OP_CALL: {
        ra = RA(i);
        // the common call of a script function, without luaD_precall's preparations;
        // a host function goes on after the type test without callany's tests
        StkId argtop;
        if (!ttisfunction(ra)) goto callany;
        if (!clvalue(ra)->l.isC) {
          if (LClosure* ncl = plaincallee(L, i, ra, &argtop)) {
            const Proto* p = ncl->p;
            CallInfo* ci = L->ci;
            ci->l.savedpc = pc;
            ci->state = callingstate(i);
            base = luaD_openframe(L, ra, argtop, p, CI_HASFRAME | CI_SAVEDPC);
            pc = p->code;
            cl = ncl;
            k = p->k;
            vmbreak;
          }
          goto callany;
        }
        {
          const lua_CFunction f = clvalue(ra)->c.f;
          if (GETARG_B(i) != 0) L->top = ra + GETARG_B(i);
          savepc();
          if (f != luaB_yield) {  // first: a generator yields once per value
            if (luaD_isswitch(f)) goto switchcall;
            if (!luaD_hostroom(L)) goto hostcall;
            firstResult = luaD_callhost(L, ra, f);
            goto hostresults;
          }
        }
      yieldcall: {
        VMResume at;
        if (lua_State* resumer = luaD_yieldback(L, ra, sw, &at)) {  // back to this loop's resumer
          L = resumer;
          switchto(at);
        }
        goto hostcall;
      }
      }
      case OP_TAILCALL:
      L_OP_TAILCALL: {
        ra = RA(i);
        StkId argtop;
        if (LClosure* ncl = ttisfunction(ra) && !clvalue(ra)->l.isC ? plaincallee(L, i, ra, &argtop) : nullptr) {
          // the new frame takes the caller's place and record; base stays
          const Proto* p = ncl->p;
          CallInfo* ci = L->ci;
          if (L->openupval && gcotouv(L->openupval)->v >= base) luaF_close(L, base);
          StkId top = base - 1;
          for (StkId o = ra; o < argtop; o++) luaD_copyparts(top++, o);
          StkId ftop = base + p->maxstacksize;
          luaD_nilfill(top, ftop);
          L->top = ci->top = ftop;
          ci->l.savedpc = p->code;
          ci->l.tailcalls++;  // one more call lost
          ci->state = CI_HASFRAME | CI_SAVEDPC;
          pc = p->code;
          cl = ncl;
          k = p->k;
          vmbreak;
        }
      }
      callany: {
        if (GETARG_B(i) != 0) L->top = ra + GETARG_B(i);  // else previous instruction set top
        savepc();
        if (ttisfunction(ra) && clvalue(ra)->c.isC) {
          const lua_CFunction f = clvalue(ra)->c.f;
          if (f == luaB_yield) goto yieldcall;
          if (luaD_isswitch(f)) goto switchcall;
          if (luaD_hostroom(L)) {
            firstResult = luaD_callhost(L, ra, f);
            goto hostresults;
          }
        }
        goto hostcall;
      switchcall:
        if (lua_State* co = luaD_switchin(L, ra, false)) {  // run the coroutine in this loop
          L = co;
          switchframe();
        }
      hostcall:
        firstResult = luaD_precall(L, ra);
        if (firstResult) {
        hostresults:
          const int nresults = GETARG_C(i) - 1;
          if (firstResult > L->top) {  // yield?
            (L->ci - 1)->l.savedpc = pc;
            (L->ci - 1)->state = CI_SAVEDPC;
            if (lua_State* resumer = luaD_switchback(L, sw, nullptr)) {  // back to this loop's resumer
              L = resumer;
              goto retentry;
            }
            return nullptr;
          }
          // it was a host function: adjust the results
          luaD_poscallinline(L, nresults, firstResult);
          if (nresults >= 0) L->top = L->ci->top;
          base = L->base;
          vmbreak;
        }
        if (GET_OPCODE(i) == OP_CALL) {  // a Lua function: enter it in this loop
          (L->ci - 1)->state = callingstate(i);
          goto callentry;
        }
        {  // tail call: put the new frame in place of the caller's
          CallInfo* ci = L->ci - 1;  // the record that is reused
          StkId func = ci->base - 1;  // the caller's function slot
          StkId pfunc = L->ci->base - 1;  // the new function's slot
          if (L->openupval) luaF_close(L, ci->base);  // base may be stale: precall can move the stack
          int aux;
          for (aux = 0; pfunc + aux < L->top; aux++)  // move frame down
            setobjs2s(func + aux, pfunc + aux);
          ci->top = L->top = func + aux;  // correct top
          ci->base = L->base = func + 1;
          ci->l.savedpc = L->ci->l.savedpc;
          ci->l.tailcalls++;  // one more call lost
          ci->state = CI_SAVEDPC;
          L->ci--;  // remove the new frame
          goto callentry;
        }
      }
      case OP_RETURN:
      L_OP_RETURN: {
        ra = RA(i);
        CallInfo* ci = L->ci - 1;  // the caller's record
        const size_t boff = BOFFSET(i);
        StkId top = boff != 0 ? slotat(ra, boff) - 1 : L->top;  // the results end
        if (L->openupval && gcotouv(L->openupval)->v >= base) luaF_close(L, base);
        if (ci->state == callingstate(CREATE_ABC(OP_CALL, 0, 0, 2)) && !(L->hookmask & LUA_MASKRET)) {
          // The usual return: to a call in this loop that wants one result,
          // without a hook. Nothing reads the returning record once it is
          // left: its state and pc stay.
          pc = ci->l.savedpc;
          if (ra < top) {
            luaD_copyparts(base - 1, ra);
          } else {
            setnilvalue(base - 1);
          }
          L->top = ci->top;
          returnto(ci);
        }
        if ((ci->state & CI_CALLING) && !(L->hookmask & LUA_MASKRET)) {
          // The same for a call that wants another count of results.
          pc = ci->l.savedpc;
          moveresults(L, ci, base - 1, ra, top, GETARG_C(*(pc - 1)) - 1);
          returnto(ci);
        }
        const int cstate = ci->state;  // read before the returning record's stores
        L->top = top;
        ci[1].state = CI_SAVEDPC;
        ci[1].l.savedpc = pc;
        if (!(cstate & CI_CALLING)) {  // entered from outside this loop
          if (ci == L->base_ci) {  // a coroutine's body: back to a resumer in this loop
            if (lua_State* resumer = luaD_switchback(L, sw, ra)) {
              L = resumer;
              goto retentry;
            }
          }
          return ra;
        }
        // finish the call of the caller, which runs in this loop
        int nresults = GETARG_C(*(ci->l.savedpc - 1)) - 1;
        // with a return hook (the fast return above takes the rest)
        ci->state = CI_SAVEDPC;
        luaD_poscall(L, nresults, ra);
        if (nresults >= 0) L->top = L->ci->top;
        goto retentry;
      }
      case OP_FORLOOP:
      L_OP_FORLOOP: {
        ra = RA(i);
        // The index is the script's own variable and can change type in the
        // body; the limit and step cannot in compiled code, but a hand-made
        // chunk can jump into the body without the entering check.
        if (!(ttisnumber(ra) && ttisnumber(ra + 1) && ttisnumber(ra + 2))) [[unlikely]]
          goto forentry;
      forstep:
        const lua_Number step = nvalue(ra + 2);
        const lua_Number idx = nvalue(ra) + step;  // increment index
        // each way out has its own dispatch: the jump back, and the leaving
        if (step > 0) {
          if (idx <= nvalue(ra + 1)) goto forback;
        } else if (idx >= nvalue(ra + 1)) {
          goto forback;
        }
        vmbreak;
      forback:
        jumpby(pc, i, 0);  // jump back
        chgnvalue(ra, idx);  // update index
        vmbreak;
      }
      forentry:  // a numeric loop's FORLOOP reached from the jump that enters the loop
        if (!(ttisnumber(ra) && ttisnumber(ra + 1) && ttisnumber(ra + 2))) {
          savepc();
          if (!ttisnumber(ra)) luaG_runerror(L, "`for' initial value must be a number");
          const TObject* plimit = ra + 1;
          if (!tonumber(plimit, ra + 1)) luaG_runerror(L, "`for' limit must be a number");
          if (plimit != ra + 1) setobj(ra + 1, plimit);
          const TObject* pstep = ra + 2;
          if (!tonumber(pstep, ra + 2)) luaG_runerror(L, "`for' step must be a number");
          if (pstep != ra + 2) setobj(ra + 2, pstep);
        }
        goto forstep;
      case OP_TFORLOOP:
      L_OP_TFORLOOP: {
        ra = RA(i);
        int nvar = GETARG_C(i) + 1;
        StkId cb = ra + nvar + 2;  // call base
        setobjs2s(cb, ra);
        setobjs2s(cb + 1, ra + 1);
        setobjs2s(cb + 2, ra + 2);
        L->top = cb + 3;  // func. + 2 args (state and index)
        savepc();
        // the generator read from the loop's own slot, not from the copy just made
        const bool isswitch = ttisfunction(ra) && clvalue(ra)->c.isC && luaD_isswitch(clvalue(ra)->c.f);
        if (isswitch) {
          VMResume at;
          const CClosure* f = &clvalue(ra)->c;
          if (lua_State* co = f->f == luaB_auxwrap ? luaD_forswitchin(L, cb, f, sw, &at) : luaD_forswitchany(L, cb, &at)) {
            L = co;  // a generator: run it in this loop
            switchto(at);
          }
        }
        // the count read again from the instruction: held across the switch, it
        // would take the switch a register
        __asm__("" : "+r"(i));
        nvar = GETARG_C(i) + 1;
        cb = ra + nvar + 2;
        if (isswitch || !luaD_fornext(L, cb, nvar)) luaD_call(L, cb, nvar);
        L->top = L->ci->top;
        base = L->base;
        ra = RA(i);
        cb = ra + nvar + 2;
        do {  // move results to proper positions
          nvar--;
          setobjs2s(ra + 2 + nvar, cb + nvar);
        } while (nvar > 0);
        if (ttisnil(ra + 2))  // break loop?
          pc++;  // skip jump (break loop)
        else
          jumpby(pc, *pc, 1);  // jump back
        vmbreak;
      }
      case OP_TFORPREP:
      L_OP_TFORPREP: {  // for compatibility only
        ra = RA(i);
        if (ttistable(ra)) {
          setobjs2s(ra + 1, ra);
          savepc();
          TString* next = luaS_newliteral(L, "next");
          setobj2s(ra, luaH_getstr(hvalue(gt(L)), next));
        }
        dojump(pc, GETARG_sBx(i));
        vmbreak;
      }
      case OP_SETLIST:
      L_OP_SETLIST:
      case OP_SETLISTO:
      L_OP_SETLISTO: {
        ra = RA(i);
        int bc = GETARG_Bx(i);
        int n;
        savepc();
        if (!ttistable(ra)) luaG_runerror(L, "table expected in a list constructor");
        if (GET_OPCODE(i) == OP_SETLIST) {
          n = (bc & (LFIELDS_PER_FLUSH - 1)) + 1;
        } else {
          n = cast(int, L->top - ra) - 1;
          L->top = L->ci->top;
        }
        bc &= ~(LFIELDS_PER_FLUSH - 1);  // bc = bc - bc%FPF
        Table* h = hvalue(ra);
        for (; n > 0; n--) setobj2t(luaH_setnum(L, h, bc + n), ra + n);
        vmbreak;
      }
      case OP_CLOSE:
      L_OP_CLOSE:
        ra = RA(i);
        luaF_close(L, ra);
        vmbreak;
      case OP_CLOSURE:
      L_OP_CLOSURE: {
        ra = RA(i);
        Proto* p = cl->p->p[GETARG_Bx(i)];
        int nup = p->nups;
        savepc();
        Closure* ncl = luaF_newLclosure(L, nup, &cl->g);
        ncl->l.p = p;
        setclvalue(ra, ncl);  // anchored before its upvalues are made
        for (int j = 0; j < nup; j++, pc++) {
          if (GET_OPCODE(*pc) == OP_GETUPVAL)
            ncl->l.upvals[j] = cl->upvals[GETARG_B(*pc)];
          else
            ncl->l.upvals[j] = luaF_findupval(L, base + GETARG_B(*pc));
        }
        savepc();
        luaC_checkGC(L);
        base = L->base;
        vmbreak;
      }
      default:
      L_NOP:
        vmbreak;  // opcodes 39 to 63 do nothing
    }
  }
}

StkId luaV_execute(lua_State* L) { return luaD_runloop(L, execute); }
