// Tables: behaviour against a std::map model, array sizing, limits and
// traversal.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <random>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "calls.h"
#include "objects.h"
#include "opcodes.h"
#include "snippet.h"
#include "state.h"
#include "strings.h"
#include "tables.h"

namespace {

// Owns one lua_State for a single test and closes it in the destructor. Every table made through
// NewTable dies with it, so no table pointer may outlive the Fresh object.
struct Fresh {
  lua_State* L = lua_open();
  ~Fresh() { lua_close(L); }
  // A new table kept on the stack.
  Table* NewTable() {
    lua_newtable(L);
    // The table is read back from the top slot and left there, so the stack keeps it reachable.
    // The pointer stays usable only until that slot is popped; lua_settop(f.L, 0) in the model
    // test ends it.
    return hvalue(L->top - 1);
  }
};

// Model key: number, narrow string or wide string.
using Key = std::variant<double, std::string, std::u16string>;

// Strings are interned through luaS_newlstr or luaS_newwlstr, so equal texts of one kind give the
// same object. That lets lookups with a freshly made key find an earlier entry.
TObject MakeKey(lua_State* L, const Key& k) {
  TObject o;
  if (auto* d = std::get_if<double>(&k)) {
    setnvalue(&o, *d);
  } else if (auto* s = std::get_if<std::string>(&k)) {
    setsvalue(&o, luaS_newlstr(L, s->data(), s->size()));
  } else {
    auto& w = std::get<std::u16string>(k);
    setwsvalue(&o, luaS_newwlstr(L, w.data(), w.size()));
  }
  return o;
}

// This is the inverse of MakeKey for the three model kinds. Anything that is neither a number nor
// a narrow string is read as wide, so it must only see keys MakeKey could make. The length comes
// from len, so embedded zeros survive.
Key ReadKey(const TObject* o) {
  if (ttisnumber(o)) return nvalue(o);
  if (ttisstring(o)) return std::string(svalue(o), tsvalue(o)->len);
  return std::u16string(wsvalue(o), tsvalue(o)->len);
}

// Runs f as a protected step, returning the status.
template <typename F>
int Protected(lua_State* L, F f) {
  // Box passes a pointer to the callable through the void* argument. The captureless lambda
  // converts to a plain function pointer that calls it back. An error raised inside unwinds to
  // luaD_rawrunprotected, whose status is returned; the tests treat 0 as completion.
  struct Box {
    F* f;
  } box{&f};
  return luaD_rawrunprotected(
      L, [](lua_State*, void* ud) { (*static_cast<Box*>(ud)->f)(); }, &box);
}

TEST(TableModel, RandomInsertsAndDeletesMatchAMap) {
  Fresh f;
  // The fixed seed makes every run draw the same keys and operations, so a mismatch with the model
  // can be reproduced.
  std::mt19937 rng(1234);
  for (int round = 0; round < 4; round++) {
    Table* t = f.NewTable();
    std::map<Key, double> model;
    auto randomKey = [&]() -> Key {
      // Case 0 gives integers 1..64 that fit an array part. Case 1 gives -1000..999, including
      // zero and negatives. Case 2 gives multiples of 1/8 up to 124.875, every eighth of which is
      // an integer that must meet case 0 and 1 keys. The default gives powers of two up to 2^30,
      // far past the array.
      switch (rng() % 6) {
        case 0: return static_cast<double>(rng() % 64 + 1);  // array candidates
        case 1: return static_cast<double>(static_cast<int>(rng() % 2000) - 1000);
        case 2: return (rng() % 1000) / 8.0;  // fractions and integers
        case 3: return std::string("k") + std::to_string(rng() % 300);
        case 4: return std::u16string(u"k") + static_cast<char16_t>(u'0' + rng() % 40);
        default: return static_cast<double>(1u << (rng() % 31));
      }
    };
    for (int step = 0; step < 4000; step++) {
      Key k = randomKey();
      TObject key = MakeKey(f.L, k);
      if (rng() % 3 == 0) {  // delete
        // luaH_get returns the shared luaO_nilobject for a missing key, and that object must never
        // be written. Only a real slot is set to nil; erasing an absent key from the model is
        // harmless.
        TObject* slot = const_cast<TObject*>(luaH_get(t, &key));
        if (slot != luaO_nilobject) setnilvalue(slot);
        model.erase(k);
      } else {
        double v = static_cast<double>(step);
        // luaH_set may grow the table or raise an error, so it runs protected. The slot it returns
        // is written at once, before anything else can move the table's storage.
        ASSERT_EQ(Protected(f.L, [&] { setnvalue(luaH_set(f.L, t, &key), v); }), 0);
        model[k] = v;
      }
    }
    // every model key is found with its value
    for (auto& [k, v] : model) {
      TObject key = MakeKey(f.L, k);
      const TObject* got = luaH_get(t, &key);
      ASSERT_TRUE(ttisnumber(got));
      EXPECT_EQ(nvalue(got), v);
    }
    // traversal gives exactly the model's keys
    std::map<Key, double> seen;
    // luaH_next works on two stack slots: the key at k and its value at k+1. Starting with a nil
    // key begins the walk, and each call replaces the key with its successor. A false second from
    // emplace means a key was produced twice.
    setnilvalue(f.L->top);
    f.L->top += 2;
    StkId k = f.L->top - 2;
    while (luaH_next(f.L, t, k)) {
      Key key = ReadKey(k);
      EXPECT_TRUE(seen.emplace(key, nvalue(k + 1)).second) << "key visited twice";
    }
    f.L->top -= 2;
    EXPECT_EQ(seen, model);
    // Dropping the stack releases this round's table, so each of the four rounds starts from an
    // empty one.
    lua_settop(f.L, 0);
  }
}

// t[1.0] overwrites t[1], and t[-0] overwrites the zero key, so t[0] reads 'z'. 16777216 is 2^24.
// The narrow 'a' and wide L"a" stay two separate keys.
TEST(TableModel, IntegerValuedNumbersAreOneKey) {
  snippet::Script s(snippet::kNoLibs);
  EXPECT_EQ(s.Eval("local t = {} t[1] = 'a' t[1.0] = 'b' t[16777216] = 'c' t[-0] = 'z' "
                   "return t[1], t[16777216], t[0], t[1.5]"),
            "\"b\", \"c\", \"z\", nil");
  EXPECT_EQ(s.Eval(R"(local t = {} t['a'] = 1 t[L"a"] = 2 return t['a'], t[L"a"])"), "1, 2");
}

// After every insert the array size must be a power of two (size & (size-1) == 0) and must never
// shrink. Keys 1..100 end in an array of 128. A lone key 1000 gets no array part but is still
// found through the hash.
TEST(TableSizing, ArrayGrowsInPowersOfTwo) {
  Fresh f;
  Table* t = f.NewTable();
  int lastsize = 0;
  for (int i = 1; i <= 100; i++) {
    setnvalue(luaH_setnum(f.L, t, i), i);
    int size = t->sizearray;
    EXPECT_GE(size, lastsize);
    EXPECT_EQ(size & (size - 1), 0) << "size " << size;
    lastsize = size;
  }
  EXPECT_EQ(t->sizearray, 128);
  Table* h = f.NewTable();
  setnvalue(luaH_setnum(f.L, h, 1000), 1);
  EXPECT_EQ(h->sizearray, 0);
  EXPECT_EQ(nvalue(luaH_getnum(h, 1000)), 1);
}

TEST(TableSizing, KeysBeyondTheArrayLimitStayInTheHash) {
  Fresh f;
  Table* t = f.NewTable();
  for (int i = 1; i <= 4; i++) setnvalue(luaH_setnum(f.L, t, i), i);
  TObject big;
  // 2^24 + 1 and 2^24 are both exact doubles. Storing them leaves the four-slot array unchanged,
  // and luaH_getnum still finds them by integer.
  setnvalue(&big, 16777217.0);  // 2^24 + 1
  setnvalue(luaH_set(f.L, t, &big), 7);
  setnvalue(&big, 16777216.0);
  setnvalue(luaH_set(f.L, t, &big), 8);
  EXPECT_EQ(t->sizearray, 4);
  EXPECT_EQ(nvalue(luaH_getnum(t, 16777217)), 7);
  EXPECT_EQ(nvalue(luaH_getnum(t, 16777216)), 8);
}

TEST(TableLimits, OversizedHintsRaiseTableOverflowBeforeAllocating) {
  Fresh f;
  // nblocks counts allocated bytes. Growth below 4096 after both failures shows that the huge
  // sizes were refused before any allocation. Each failure must give "table overflow" with
  // LUA_ERRRUN.
  lu_mem before = G(f.L)->nblocks;
  EXPECT_EQ(Protected(f.L, [&] { luaH_new(f.L, MAXASIZE + 1, 0); }), LUA_ERRRUN);
  EXPECT_STREQ(lua_tostring(f.L, -1), "table overflow");
  EXPECT_EQ(Protected(f.L, [&] { luaH_new(f.L, 0, MAXBITS + 1); }), LUA_ERRRUN);
  lua_settop(f.L, 0);
  EXPECT_LT(G(f.L)->nblocks - before, 4096u);
}

// Worked values: B=21 gives 21&7=5 and 21>>3=2, so 5<<2=20 array slots. B=181 gives
// 5<<22=20971520, above 2^24=16777216, so it overflows. B=255 gives 7<<31.
TEST(TableLimits, NewTableInstructionBoundsItsArrayHint) {
  // NEWTABLE's B decodes to (B & 7) << (B >> 3).
  struct HintCase {
    int b;
    const char* expect;
  };
  for (HintCase c : {HintCase{255, "error: test:1: table overflow"},       // 7 << 31
                     HintCase{8 * 22 + 5, "error: test:1: table overflow"},  // 5 << 22 > 2^24
                     HintCase{8 * 2 + 5, "20"}}) {                         // 5 << 2
    snippet::Script s(snippet::kNoLibs);
    lua_State* L = s.L();
    ASSERT_EQ(s.Load("local t = {} return t"), 0);
    // Load leaves the compiled closure on top. Its prototype's code is patched in place before the
    // call, so each NEWTABLE runs with the chosen B. ASSERT_TRUE(patched) guards against a chunk
    // with no NEWTABLE.
    Proto* p = clvalue(L->top - 1)->l.p;
    bool patched = false;
    for (int i = 0; i < p->sizecode; i++) {
      if (GET_OPCODE(p->code[i]) == OP_NEWTABLE) {
        SETARG_B(p->code[i], c.b);
        patched = true;
      }
    }
    ASSERT_TRUE(patched);
    // On success the returned table is on top. On failure the message is there, carrying the chunk
    // name and line prefix.
    int status = lua_pcall(L, 0, 1, 0);
    if (status == 0) {
      EXPECT_EQ(std::to_string(hvalue(L->top - 1)->sizearray), c.expect);
    } else {
      EXPECT_EQ(std::string("error: ").append(lua_tostring(L, -1)), c.expect);
    }
    lua_settop(L, 0);
  }
}

TEST(TableTraversal, ClearingVisitedFieldsKeepsTheWalkGoing) {
  snippet::Script s;
  // The loop clears each field as it visits it. It must still see all 100 fields: sum = 2 *
  // (1+…+50) = 2550, and next(t) then gives nil.
  EXPECT_EQ(s.Eval(R"(
    local t = {}
    for i = 1, 50 do t[i] = i end
    for i = 1, 50 do t['k' .. i] = i end
    local n, sum = 0, 0
    for k, v in pairs(t) do
      n = n + 1
      sum = sum + v
      t[k] = nil          -- clearing the visited field is allowed
    end
    return n, sum, next(t))"),
            "100, 2550, nil");
  // raised inside a native function: no position prefix
  EXPECT_EQ(s.Eval("return next({}, 'x')"), "error: invalid key for `next'");
  // k is cleared before it is passed back to next. The parenthesised result is the other key or
  // nil, and either differs from k.
  EXPECT_EQ(s.Eval("local t = {a = 1, b = 2} local k = next(t) t[k] = nil return (next(t, k)) ~= k"),
            "true");
}

// A string key handed to next carries whatever its padding word holds: the
// hash its node kept (a key the traversal gave out), another key's hash, or
// nothing of the kind. Each finds the same successor.
TEST(TableTraversal, NextIgnoresWhatAKeysPaddingSays) {
  Fresh f;
  lua_State* L = f.L;
  Table* t = f.NewTable();
  for (int i = 0; i < 60; i++) {
    TObject k = MakeKey(L, "f" + std::to_string(i));
    setnvalue(luaH_set(L, t, &k), i);
  }
  // The traversal needs the key slot at top and its value slot just above, so stack room is
  // ensured first.
  lua_checkstack(L, 4);
  StkId slot = L->top;
  std::vector<TObject> keys;  // in traversal order, as next gave them
  setnilvalue(slot);
  while (keys.size() <= 60 && luaH_next(L, t, slot)) keys.push_back(*slot);
  ASSERT_EQ(keys.size(), 60u);
  // The paddings are zero, all ones, another key's real hash, and one off a different key's hash.
  // Every key paired with every padding must still lead to its plain-traversal successor, or to 0
  // after the last key.
  const lu_int32 paddings[] = {0, 0xFFFFFFFFu, keys[7].keyhash, keys[30].keyhash + 1};
  for (size_t i = 0; i < keys.size(); i++) {
    for (lu_int32 pad : paddings) {
      *slot = keys[i];
      slot->keyhash = pad;
      ASSERT_EQ(luaH_next(L, t, slot), i + 1 < keys.size() ? 1 : 0) << i << ' ' << pad;
      if (i + 1 < keys.size()) {
        EXPECT_EQ(ReadKey(slot), ReadKey(&keys[i + 1])) << i << ' ' << pad;
      }
    }
  }
}

TEST(TableErrors, NilAndNaNKeys) {
  snippet::Script s(snippet::kNoLibs);
  // Storing with a nil or NaN index raises an error with position. Reading with either just gives
  // nil.
  EXPECT_EQ(s.Eval("local t = {} t[nil] = 1"), "error: test:1: table index is nil");
  EXPECT_EQ(s.Eval("local t = {} t[0/0] = 1"), "error: test:1: table index is NaN");
  EXPECT_EQ(s.Eval("local t = {} return t[nil], t[0/0]"), "nil, nil");
}

// Indexing by number keys near and inside the array part, and stores of new
// keys with and without __newindex.
TEST(TableAccess, NumberKeysAndNewKeys) {
  snippet::Script s;
  // Case 2: t[0]='z', then t[-0]='zz' hits the same key. Case 3: the sum of 2i for i=1..100 is
  // 10100. Case 4: __newindex runs only for absent keys, so t[1] is set raw. Case 6: the existing
  // t.a is stored raw even after __newindex appears, and error level 0 adds no position.
  const snippet::Case cases[] = {
      {"local t = {10, 20, 30} return t[1], t[3], t[0], t[4], t[-1], t[1.5], t[2^31], t[2147483648]",
       "10, 30, nil, nil, nil, nil, nil, nil"},
      {"local t = {1, 2, 3} t[2] = nil t[2] = 'b' t[1.5] = 'h' t[0] = 'z' t[-0] = 'zz' "
       "return t[2], t[1.5], t[0], t[3]",
       "\"b\", \"h\", \"zz\", 3"},
      {"local t = {} for i = 1, 100 do t[i] = i * 2 end local s = 0 for i = 1, 100 do s = s + t[i] end "
       "return s, table.getn(t)",
       "10100, 100"},
      {"local log = {} local t = setmetatable({1}, {__newindex = function(t, k, v) log[k] = v end}) "
       "t[1] = 'kept' t[2] = 'two' t.x = 'ex' return t[1], rawget(t, 2), rawget(t, 'x'), log[2], log.x",
       "\"kept\", nil, nil, \"two\", \"ex\""},
      {"local back = {} local t = setmetatable({}, {__newindex = back}) t.a = 1 t[1] = 2 "
       "return rawget(t, 'a'), back.a, back[1]",
       "nil, 1, 2"},
      {"local mt = {} local t = setmetatable({}, mt) t.a = 1 mt.__newindex = function() error('no', 0) end "
       "t.a = 2 return t.a, pcall(function() t.b = 3 end)",
       "2, false, \"no\""},
  };
  for (const snippet::Case& c : cases) EXPECT_EQ(s.Eval(c.code), c.expect) << c.code;
}

// Stores by number key into the array part, which write a slot in place:
// empty slots inside the array with and without __newindex, keys that only
// look like array indices, and a __newindex that appears after the table was
// used.
TEST(TableAccess, StoresIntoTheArrayPart) {
  snippet::Script s;
  // Trace of case 1: t[2] is empty and goes to log. t[3] is full and is stored raw. t[1]=nil
  // empties slot 1, so t[1]='one' reaches log too. Case 4: after slot 3 is emptied and __newindex
  // is set, t[3]='b' becomes 'b!', while the full t[4] takes 'c' raw.
  const snippet::Case cases[] = {
      // an empty slot inside the array part reaches __newindex; a full one does not
      {"local log = {} local t = setmetatable({1, nil, 3}, {__newindex = function(t, k, v) log[k] = v end}) "
       "t[2] = 'two' t[3] = 'three' t[1] = nil t[1] = 'one' "
       "return rawget(t, 1), rawget(t, 2), t[3], log[1], log[2], log[3]",
       "nil, nil, \"three\", \"one\", \"two\", nil"},
      {"local back = {} local t = setmetatable({1, nil, 3}, {__newindex = back}) t[2] = 'b' "
       "return rawget(t, 2), back[2]",
       "nil, \"b\""},
      // __index alone does not stop a store into an empty slot
      {"local t = setmetatable({1, nil, 3}, {__index = function() return 'dflt' end}) local before = t[2] "
       "t[2] = 'v' return before, rawget(t, 2)",
       "\"dflt\", \"v\""},
      {"local mt = {} local t = setmetatable({1, 2, 3, 4}, mt) t[3] = nil t[3] = 'a' t[3] = nil "
       "mt.__newindex = function(t, k, v) rawset(t, k, v .. '!') end t[3] = 'b' t[4] = 'c' return t[3], t[4]",
       "\"b!\", \"c\""},
      // keys near the array part that are not its indices
      {"local t = {1, 2, 3} t[4294967297] = 'far' t[4294967296] = 'edge' "
       "t[-9223372036854775808] = 'low' t[9223372036854775808] = 'high' t[1.0000000000000002] = 'frac' "
       "t[-0] = 'zero' return t[1], t[4294967297], t[4294967296], t[-9223372036854775808], "
       "t[9223372036854775808], t[1.0000000000000002], t[0], t[2], t[3]",
       "1, \"far\", \"edge\", \"low\", \"high\", \"frac\", \"zero\", 2, 3"},
      {"local t = {1, 2} return pcall(function() t[0/0] = 1 end)", "false, \"test:1: table index is NaN\""},
      // the array part filled and cleared by a loop, then read back
      {"local t = {} for i = 1, 64 do t[i] = true end for i = 2, 64, 2 do t[i] = false end "
       "for i = 3, 64, 3 do t[i] = nil end local n = 0 for i = 1, 64 do if t[i] then n = n + 1 end end "
       "return n, t[64], t[63], t[1]",
       "21, false, nil, true"},
  };
  // Last case: evens are false and multiples of 3 are nil, so the truthy i are those ≡1 or 5 mod
  // 6. That is 20 up to 60, plus 61, giving 21.
  for (const snippet::Case& c : cases) EXPECT_EQ(s.Eval(c.code), c.expect) << c.code;
}

// This is a constructor text for global t and the lua_tablesize result it must give.
struct SizeCase {
  const char* code;
  int expect;
};

class TableSize : public ::testing::TestWithParam<SizeCase> {};

TEST_P(TableSize, CountsAsDefined) {
  snippet::Script s(snippet::kNoLibs);
  ASSERT_EQ(s.Run(std::string("t = ") + GetParam().code).status, 0);
  lua_State* L = s.L();
  lua_pushstring(L, "t");
  lua_gettable(L, LUA_GLOBALSINDEX);
  EXPECT_EQ(lua_tablesize(L, -1), GetParam().expect) << GetParam().code;
  lua_pop(L, 1);
}

// The cases expect a numeric n field to win over the element count ({n = 2, 1, 2, 3} gives 2) and
// to be truncated (3.9 gives 3). A non-number n is ignored. Otherwise the highest positive
// integer-part key counts: 7.5 gives 7, -5 gives 0, and 1e300 gives 2147483647.
INSTANTIATE_TEST_SUITE_P(Cases, TableSize,
                         ::testing::Values(SizeCase{"{1, 2, nil, 4}", 4}, SizeCase{"{n = 2, 1, 2, 3}", 2},
                                           SizeCase{"{[10] = true}", 10}, SizeCase{"{}", 0},
                                           SizeCase{"{[-5] = 1}", 0}, SizeCase{"{[7.5] = 1}", 7},
                                           SizeCase{"{n = 3.9}", 3}, SizeCase{"{1, 2, [3] = nil}", 2},
                                           SizeCase{"{n = 'x', 1}", 1}, SizeCase{"{[1e300] = 1}", 2147483647}));

// The order pairs and next give is visible to scripts: tables grown, shrunk
// and refilled in several ways keep the order they have always had.
TEST(TableOrder, TraversalOrderStaysAsItWas) {
  // The expected string pins the exact pairs order of each stage. Any change to hashing, part
  // sizing or node placement changes it, even when the key sets are equal.
  snippet::Script s;
  EXPECT_EQ(s.Eval(R"(
      local function order(t)
        local r = {}
        for k in pairs(t) do r[table.getn(r) + 1] = tostring(k) end
        return table.concat(r, ',')
      end
      local out = {}
      local function add(s) out[table.getn(out) + 1] = s end
      -- string keys growing from empty, then half removed and some put back
      local t = {}
      for i = 1, 40 do t['k' .. i] = i end
      add(order(t))
      for i = 1, 40, 2 do t['k' .. i] = nil end
      for i = 41, 50 do t['k' .. i] = i end
      add(order(t))
      -- integer keys with holes, moving between the parts
      t = {}
      for i = 1, 20 do t[i * 3] = i end
      for i = 1, 12 do t[i] = i end
      add(order(t))
      for i = 1, 12 do t[i] = nil end
      t.x = 1 t.y = 2 t.z = 3 t[100] = 1 t[101] = 1 t[102] = 1
      add(order(t))
      -- mixed key kinds
      t = {1, 2, 3, a = 1, [2.5] = 1, [-1] = 1, [0] = 1, [true] = 1, [false] = 1, [1e10] = 1}
      for i = 4, 9 do t[i] = i end
      add(order(t))
      -- a constructor's sized hash part filled past its size
      t = {p = 1, q = 2, r = 3}
      t.s = 4 t.u = 5 t[1] = 1 t[2] = 2
      add(order(t))
      return table.concat(out, '|')
  )"),
            "\"k12,k32,k19,k39,k31,k11,k30,k38,k14,k1,k3,k27,k34,k18,k7,k5,k26,k22,k21,k29,k25,k40,k35,k36,k28,k20,k37,k8,k23,k16,k9,k2,k15,k13,k24,k33,k6,k17,k4,k10|k12,k32,k30,k38,k14,k47,k43,k34,k18,k50,k26,k22,k45,k41,k46,k49,k42,k40,k36,k28,k20,k48,k8,k16,k2,k44,k24,k6,k4,k10|57,1,3,30,15,33,18,9,11,39,8,10,21,2,5,45,7,4,24,12,60,51,6,54,27,36,42,48|57,60,15,33,100,36,39,42,102,45,101,30,48,x,y,51,54,z,27,18,21,24|1,2,3,4,5,6,7,8,9,false,true,a,0,2.5,10000000000,-1|q,p,s,r,u,2,1\"");
}

}  // namespace
