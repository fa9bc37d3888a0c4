// Garbage collector: finalizers, weak tables, roots and shrinking.
#include <gtest/gtest.h>

#include <string>

#include "gc.h"
#include "snippet.h"
#include "state.h"
#include "strings.h"

namespace {

int g_finalized = 0;

int CountGC(lua_State*) {
  g_finalized++;
  return 0;
}

// Pushes a userdata of n bytes whose metatable has (or lacks) a __gc.
void PushUdata(lua_State* L, size_t n, bool withgc) {
  lua_newuserdata(L, n);
  lua_newtable(L);
  if (withgc) {
    lua_pushstring(L, "__gc");
    lua_pushcfunction(L, CountGC);
    lua_rawset(L, -3);
  }
  lua_setmetatable(L, -2);
}

// Pushes a 4-byte userdata whose __gc is the script's global function of that name.
int NewWithScriptFinalizer(lua_State* L, const char* finalizer) {
  lua_newuserdata(L, 4);
  lua_newtable(L);
  lua_pushstring(L, "__gc");
  lua_pushstring(L, finalizer);
  lua_gettable(L, LUA_GLOBALSINDEX);
  lua_rawset(L, -3);
  lua_setmetatable(L, -2);
  return 1;
}

void FullGC(lua_State* L) { lua_setgcthreshold(L, 0); }

TEST(Finalizers, RunOnceAndTheObjectIsFreedByTheNextCollection) {
  snippet::Script s(snippet::kNoLibs);
  lua_State* L = s.L();
  FullGC(L);
  FullGC(L);
  lu_mem base = G(L)->nblocks;
  g_finalized = 0;
  PushUdata(L, 1000, true);
  lua_pop(L, 1);
  FullGC(L);
  EXPECT_EQ(g_finalized, 1);
  EXPECT_GT(G(L)->nblocks, base + 1000) << "kept until the next collection";
  FullGC(L);
  EXPECT_EQ(g_finalized, 1);
  EXPECT_LT(G(L)->nblocks, base + 1000);
  FullGC(L);
  EXPECT_EQ(g_finalized, 1);
}

TEST(Finalizers, UserdataWithoutGcGoAtOnce) {
  snippet::Script s(snippet::kNoLibs);
  lua_State* L = s.L();
  FullGC(L);
  FullGC(L);
  lu_mem base = G(L)->nblocks;
  PushUdata(L, 5000, false);
  lua_pop(L, 1);
  FullGC(L);
  EXPECT_LT(G(L)->nblocks, base + 5000);
}

TEST(Finalizers, PendingOnesRunAtClose) {
  g_finalized = 0;
  {
    snippet::Script s(snippet::kNoLibs);
    PushUdata(s.L(), 8, true);
    lua_setglobal(s.L(), "keep");
    PushUdata(s.L(), 8, true);
    lua_pop(s.L(), 1);
  }
  EXPECT_EQ(g_finalized, 2);
}

TEST(Finalizers, ResurrectedObjectsAreNotFinalizedTwice) {
  snippet::Script s;
  int count = 0;
  lua_pushlightuserdata(s.L(), &count);
  lua_setglobal(s.L(), "counter");
  s.Register("bump", [](lua_State* L) {
    lua_getglobal(L, "counter");
    (*static_cast<int*>(lua_touserdata(L, -1)))++;
    return 0;
  });
  s.Register("newobj", [](lua_State* L) { return NewWithScriptFinalizer(L, "revive"); });
  EXPECT_EQ(s.Eval("function revive(u) bump() saved = u end newobj() collectgarbage() collectgarbage() "
                   "local was = type(saved) saved = nil collectgarbage() collectgarbage() return was"),
            "\"userdata\"");
  EXPECT_EQ(count, 1);
}

TEST(Finalizers, ErrorsInGcPropagateToTheTrigger) {
  snippet::Script s;
  s.Register("newbad", [](lua_State* L) { return NewWithScriptFinalizer(L, "fail"); });
  EXPECT_EQ(s.Eval("function fail() error('in gc', 0) end newbad() collectgarbage() return 1"),
            "error: in gc");
  EXPECT_EQ(s.Eval("collectgarbage() return 'usable'"), "\"usable\"");
}

using snippet::Case;
class WeakSnippets : public ::testing::TestWithParam<Case> {};

TEST_P(WeakSnippets, GiveExpectedText) {
  snippet::Script s;
  EXPECT_EQ(s.Eval(GetParam().code), GetParam().expect) << GetParam().code;
}

INSTANTIATE_TEST_SUITE_P(
    Weak, WeakSnippets,
    ::testing::Values(
        Case{"local t = setmetatable({}, {__mode = 'k'}) local keep = {} t[keep] = 1 t[{}] = 2 "
             "collectgarbage() local n = 0 for k, v in pairs(t) do n = n + v end return n",
             "1"},
        Case{"local t = setmetatable({}, {__mode = 'v'}) local keep = {} t[1] = keep t[2] = {} t.x = {} "
             "collectgarbage() return t[1] == keep, t[2], t.x",
             "true, nil, nil"},
        Case{"local t = setmetatable({}, {__mode = 'kv'}) t[{}] = 1 t[2] = {} t[L\"w\"] = 'str' "
             "collectgarbage() local n = 0 for k in pairs(t) do n = n + 1 end return n, t[L\"w\"]",
             "1, \"str\""},
        Case{"local t = setmetatable({}, {__mode = 'k'}) t[L\"wide key\"] = 1 t['narrow'] = 2 "
             "collectgarbage() return t[L\"wide key\"], t.narrow",
             "1, 2"},
        Case{"local t = setmetatable({}, {__mode = 'v'}) t[1] = 'a string' t[2] = L\"wide\" "
             "collectgarbage() return t[1], t[2]",
             "\"a string\", L\"wide\""},
        Case{"getmetatable(5).held = {} collectgarbage() collectgarbage() return type(getmetatable(5).held)",
             "\"table\""},
        Case{"local t = setmetatable({}, {__mode = 'k'}) for i = 1, 100 do t[{}] = i end "
             "collectgarbage() local k = next(t) return k",
             "nil"},
        // a collection while a coroutine runs reaches the coroutine twice
        Case{"local co = coroutine.wrap(function() local t = {} collectgarbage() coroutine.yield(1) "
             "collectgarbage() return 2 end) return co(), co()",
             "1, 2"},
        Case{"local cache = setmetatable({}, {__mode = 'v'}) local function f() return 1 end "
             "cache.f = f collectgarbage() return cache.f == f",
             "true"},
        // values and keys held strongly through collections of both marks, then
        // dropped: the next collection clears them
        Case{"local t = setmetatable({}, {__mode = 'v'}) local a, b = {}, {} t[1], t[2] = a, b "
             "collectgarbage() a = nil collectgarbage() local one = t[1] b = nil collectgarbage() "
             "return one, t[2]",
             "nil, nil"},
        Case{"local t = setmetatable({}, {__mode = 'k'}) local a, b = {}, {} t[a], t[b] = 1, 2 "
             "collectgarbage() collectgarbage() a = nil collectgarbage() local n = 0 "
             "for k in pairs(t) do n = n + 1 end b = nil collectgarbage() local m = 0 "
             "for k in pairs(t) do m = m + 1 end return n, m",
             "1, 0"}));

TEST(Shrinking, DeepStacksShrinkAfterwards) {
  snippet::Script s;
  ASSERT_EQ(s.Eval("co = coroutine.create(function() "
                   "  local function f(n) if n == 0 then coroutine.yield() return 0 end return 1 + f(n - 1) end "
                   "  f(2000) coroutine.yield() end) coroutine.resume(co)"),
            "");
  lua_State* L = s.L();
  lua_getglobal(L, "co");
  lua_State* co = lua_tothread(L, -1);
  lua_pop(L, 1);
  int deep = co->stacksize;
  int deepci = co->size_ci;
  EXPECT_GT(deep, 2000);
  ASSERT_EQ(s.Eval("coroutine.resume(co)"), "");  // back at the top level, suspended
  for (int i = 0; i < 8; i++) FullGC(L);
  EXPECT_LT(co->stacksize, deep / 4);
  EXPECT_LT(co->size_ci, deepci / 4);
  EXPECT_EQ(s.Eval("coroutine.resume(co) return coroutine.status(co)"), "\"dead\"");
}

TEST(Shrinking, StringTableHalvesWhenMostlyEmpty) {
  snippet::Script s(snippet::kNoLibs);
  lua_State* L = s.L();
  ASSERT_EQ(s.Eval("local t = {} for i = 1, 5000 do t[i] = 'str' .. i end"), "");
  int big = G(L)->strt.size;
  EXPECT_GE(big, 4096);
  for (int i = 0; i < 10; i++) FullGC(L);
  EXPECT_LT(G(L)->strt.size, big / 4);
  EXPECT_GT(G(L)->strt.size, 0);
}

// Every string in the table sits in its hash's bucket; returns how many there are.
lu_int32 CountTableStrings(lua_State* L) {
  const stringtable& tb = G(L)->strt;
  lu_int32 n = 0;
  for (int i = 0; i < tb.size; i++) {
    for (GCObject* o = tb.hash[i]; o != nullptr; o = o->gch.next, n++) {
      EXPECT_EQ(lmod(gcotots(o)->hash, tb.size), i) << "a string in a foreign bucket";
    }
  }
  return n;
}

// A large table is swept a chain level at a time: dead strings at the head,
// in the middle and at the end of chains of every length go, and the live
// ones around them stay linked, found again by equal texts.
TEST(StringSweep, LargeTableDropsTheDeadAndKeepsTheChainsWhole) {
  snippet::Script s(snippet::kMath);
  lua_State* L = s.L();
  for (int i = 0; i < 2; i++) FullGC(L);
  const lu_int32 before = G(L)->strt.nuse;
  // kept[k] holds k for one key in three, in a pattern that differs per
  // thousand so that chains lose strings at every position
  ASSERT_EQ(s.Eval("kept = {} for i = 1, 12000 do "
                   "  local k = 'key' .. i "
                   "  if math.mod(i + math.floor(i / 1000), 3) == 0 then kept[k] = i end "
                   "end"),
            "");
  ASSERT_GE(G(L)->strt.size, 4096) << "the table is large enough for the level sweep";
  FullGC(L);
  EXPECT_EQ(CountTableStrings(L), G(L)->strt.nuse);
  EXPECT_LT(G(L)->strt.nuse, before + 4000 + 16) << "the dead keys went";
  EXPECT_GE(G(L)->strt.nuse, before + 4000) << "the kept keys stayed";
  EXPECT_EQ(s.Eval("local found, wrong = 0, 0 "
                   "for i = 1, 12000 do "
                   "  local v = kept['key' .. i] "
                   "  if v then found = found + 1 if v ~= i then wrong = wrong + 1 end end "
                   "  if (v ~= nil) ~= (math.mod(i + math.floor(i / 1000), 3) == 0) then wrong = wrong + 1 end "
                   "end return found, wrong"),
            "4000, 0");
  ASSERT_EQ(s.Eval("kept = nil"), "");
  FullGC(L);
  EXPECT_EQ(CountTableStrings(L), G(L)->strt.nuse);
  EXPECT_LT(G(L)->strt.nuse, before + 16) << "the kept keys went once dropped";
}

// Objects on the collector's list, and those of one kind (or all with -1).
int CountObjects(lua_State* L, int tag = -1) {
  int n = 0;
  for (GCObject* o = G(L)->rootgc; o != nullptr; o = o->gch.next) n += tag < 0 || o->gch.tt == tag;
  return n;
}

// Objects on a list that the last collection did not mark (fixed strings
// count as marked).
int Unmarked(lua_State* L, GCObject* list) {
  int n = 0;
  for (GCObject* o = list; o != nullptr; o = o->gch.next)
    n += (o->gch.marked & (G(L)->gcmark | (1 << FIXEDBIT))) == 0;
  return n;
}

int UnmarkedStrings(lua_State* L) {
  int n = 0;
  for (int i = 0; i < G(L)->strt.size; i++) n += Unmarked(L, G(L)->strt.hash[i]);
  return n;
}

// A collection frees every object it does not reach: each survivor bears its
// mark, and the one after it, with nothing run in between, finds none left,
// whatever reached the survivors. (The values of weak keys that die are only
// dropped by that collection, so the snippets keep none that the next one
// could free.)
void ExpectNothingLeftAfter(const Case& c) {
  snippet::Script s;
  lua_State* L = s.L();
  PushUdata(L, 16, false);  // reached through a global, with a metatable
  lua_setglobal(L, "box");
  FullGC(L);
  lua_setgcthreshold(L, 1 << 20);  // the garbage waits for the collection below
  ASSERT_EQ(s.Eval(c.code), c.expect);
  FullGC(L);
  EXPECT_EQ(Unmarked(L, G(L)->rootgc), 0) << c.code;
  EXPECT_EQ(UnmarkedStrings(L), 0) << c.code;
  EXPECT_EQ(Unmarked(L, G(L)->rootudata), 0) << c.code;
  const int objects = CountObjects(L);
  const lu_int32 strings = G(L)->strt.nuse;
  FullGC(L);
  EXPECT_EQ(CountObjects(L), objects) << c.code;
  EXPECT_EQ(G(L)->strt.nuse, strings) << c.code;
}

TEST_P(WeakSnippets, LeaveNothingForTheNextCollection) { ExpectNothingLeftAfter(GetParam()); }

class CollectionSnippets : public ::testing::TestWithParam<Case> {};

TEST_P(CollectionSnippets, LeaveNothingForTheNextCollection) { ExpectNothingLeftAfter(GetParam()); }

INSTANTIATE_TEST_SUITE_P(
    Reach, CollectionSnippets,
    ::testing::Values(
        // garbage of every kind around survivors held by globals, upvalues and protos
        Case{"keep = {} for i = 1, 50 do local t = {i} local function f() return t end "
             "if math.mod(i, 5) == 0 then keep[i] = f end local s = 'dead' .. i end "
             "chunk = loadstring('local a = \"lit\" return function() return a end') "
             "loadstring('return function() return \"gone\" end')() "
             "local n = 0 for k, f in pairs(keep) do n = n + f()[1] end return n",
             "275"},
        // strings fixed by the runtime (reserved words, event names) as live keys
        Case{"names = {['and'] = 1, ['while'] = 2, __index = 3, __gc = 4} "
             "for i = 1, 40 do local s = 'x' .. i .. 'y' end "
             "setmetatable(names, {__index = function() end}) return names['and']",
             "1"},
        // userdata: the box keeps a metatable, a table, strings; garbage around it
        Case{"local mt = {tag = 'box of ' .. 3} setmetatable({}, mt) "
             "for i = 1, 30 do local t = {name = 'n' .. i} end return mt.tag",
             "\"box of 3\""},
        // weak tables of each kind with strings, tables and functions in them
        Case{"wk = setmetatable({}, {__mode = 'k'}) wv = setmetatable({}, {__mode = 'v'}) "
             "wkv = setmetatable({}, {__mode = 'kv'}) held = {} "
             "for i = 1, 20 do wk[{}] = i wk['s' .. i] = true wv[i] = 'v' .. i wv[i + 20] = {} "
             "wkv['k' .. i] = function() return i end held[i] = {} wk[held[i]] = i end "
             "return table.getn(held)",
             "20"},
        // a collection inside a coroutine, which reaches it as the running thread
        // and as a value
        Case{"co = coroutine.create(function() local t = {} for i = 1, 10 do t[i] = 'c' .. i end "
             "collectgarbage() coroutine.yield(t[3]) collectgarbage() return 'done' end) "
             "local ok, v = coroutine.resume(co) local ok2, w = coroutine.resume(co) return v, w",
             "\"c3\", \"done\""}));

// A survivor keeps the mark of the last collection that reached it: once
// dropped, the very next collection frees it, whichever mark that one uses.
TEST(MarkBits, SurvivorsGoAtTheFirstCollectionAfterTheyAreDropped) {
  for (int kept = 1; kept <= 4; kept++) {
    snippet::Script s(snippet::kNoLibs);
    lua_State* L = s.L();
    FullGC(L);
    lua_pushstring(L, "a string only the registry holds");
    lua_rawseti(L, LUA_REGISTRYINDEX, 1);
    lua_newtable(L);
    lua_rawseti(L, LUA_REGISTRYINDEX, 2);
    for (int i = 0; i < kept; i++) FullGC(L);
    const lu_int32 strings = G(L)->strt.nuse;
    const int objects = CountObjects(L);
    lua_pushnil(L);
    lua_rawseti(L, LUA_REGISTRYINDEX, 1);
    lua_pushnil(L);
    lua_rawseti(L, LUA_REGISTRYINDEX, 2);
    FullGC(L);
    EXPECT_EQ(G(L)->strt.nuse, strings - 1) << "kept through " << kept;
    EXPECT_EQ(CountObjects(L), objects - 1) << "kept through " << kept;
  }
}

// Strings die young, after surviving one collection, after two, and in
// numbers beyond what the collector follows between collections, in chains
// shared with live ones: each collection frees exactly the unreached ones,
// leaves the chains whole, and the survivors keep their texts.
TEST(StringSweep, EveryCollectionFreesTheUnreachedStringsWhateverTheirAge) {
  snippet::Script s(snippet::kBase | snippet::kMath | snippet::kString);
  lua_State* L = s.L();
  ASSERT_EQ(s.Eval("keep = {}"), "");
  FullGC(L);
  FullGC(L);
  const lu_int32 base = G(L)->strt.nuse;
  struct Step {
    const char* code;
    int collections;  // run after the code
    int kept;         // strings the table holds then
  };
  const Step steps[] = {
      // half of the new strings die at once
      {"for i = 1, 40 do local s = 'a' .. i if math.mod(i, 2) == 0 then keep[s] = true end end", 1, 20},
      // those die after one collection, with new ones dying young
      {"for k in pairs(keep) do keep[k] = nil end for i = 1, 10 do local s = 'b' .. i end", 1, 0},
      // kept through two collections, then dropped while young ones die too
      {"for i = 1, 30 do keep['c' .. i] = true end", 2, 30},
      {"for k in pairs(keep) do keep[k] = nil end for i = 1, 5 do local s = 'd' .. i end", 1, 0},
      // more new strings than are followed, some kept
      {"for i = 1, 3000 do local s = 'e' .. i if math.mod(i, 7) == 0 then keep[s] = true end end", 1, 428},
      {"for i = 1, 20 do local s = 'f' .. i end", 1, 428},
      {"for k in pairs(keep) do if math.mod(string.len(k), 2) == 0 then keep[k] = nil end end", 1, 299},
      {"keep = {}", 1, 0},
  };
  for (const Step& step : steps) {
    ASSERT_EQ(s.Eval(step.code), "") << step.code;
    for (int i = 0; i < step.collections; i++) FullGC(L);
    EXPECT_EQ(UnmarkedStrings(L), 0) << step.code;
    EXPECT_EQ(CountTableStrings(L), G(L)->strt.nuse) << step.code;
    EXPECT_EQ(G(L)->strt.nuse, base + step.kept) << step.code;
    EXPECT_EQ(s.Eval("local n = 0 for k in pairs(keep) do if 'x' .. k == 'x' .. k then n = n + 1 end end return n"),
              std::to_string(step.kept))
        << step.code;
  }
}

// A dead coroutine suspended with open upvalues: they are closed and join the
// object list at its head. When the coroutine was at the head itself, that
// collection still sweeps them and the next one frees them; otherwise they
// stay through the next collection as well.
TEST(MarkBits, UpvaluesOfADeadCoroutineGoOneOrTwoCollectionsLater) {
  struct Row {
    const char* code;
    int collections;  // until the upvalue goes, the one freeing the coroutine first
  };
  const Row rows[] = {
      {"co = coroutine.create(function() local x = {} local f = function() return x end "
       "coroutine.yield() end) coroutine.resume(co)",
       2},
      {"co = coroutine.create(function() local x = {} local f = function() return x end "
       "coroutine.yield() end) coroutine.resume(co) after = {}",
       3},
  };
  for (const Row& row : rows) {
    snippet::Script s(snippet::kBase);
    lua_State* L = s.L();
    ASSERT_EQ(s.Eval(row.code), "");
    FullGC(L);
    const int upvalues = CountObjects(L, LUA_TUPVAL);
    lua_pushstring(L, "co");
    lua_pushnil(L);
    lua_settable(L, LUA_GLOBALSINDEX);
    for (int i = 1; i <= 4; i++) {
      FullGC(L);
      EXPECT_EQ(CountObjects(L, LUA_TUPVAL), upvalues + (i < row.collections ? 1 : 0))
          << row.code << ", collection " << i;
    }
  }
}

// A live closure keeps the upvalue of a dead coroutine, and with it the value.
TEST(MarkBits, AClosureOutlivesTheCoroutineItsUpvalueWasOpenIn) {
  snippet::Script s(snippet::kBase);
  ASSERT_EQ(s.Eval("local co = coroutine.create(function() local x = {n = 'x' .. 1} "
                   "get = function() return x.n end coroutine.yield() end) coroutine.resume(co)"),
            "");
  for (int i = 0; i < 4; i++) FullGC(s.L());
  EXPECT_EQ(s.Eval("local a = {} for i = 1, 100 do a[i] = {i} end collectgarbage() return get()"), "\"x1\"");
}

TEST(Threshold, ControlThroughTheApi) {
  snippet::Script s(snippet::kNoLibs);
  lua_State* L = s.L();
  lua_setgcthreshold(L, 4194304);
  EXPECT_EQ(lua_getgcthreshold(L), 4194303);
  lu_mem before = G(L)->nblocks;
  ASSERT_EQ(s.Eval("local t = {} for i = 1, 2000 do t[i] = {} end"), "");
  if (!G(L)->gcstress) {
    EXPECT_GE(G(L)->nblocks, before);  // nothing ran meanwhile
  }
  lua_setgcthreshold(L, 0);  // collects at once
  EXPECT_LT(G(L)->nblocks, before + 20000);
  EXPECT_EQ(lua_getgcthreshold(L), static_cast<int>((2 * G(L)->nblocks) >> 10));
  EXPECT_EQ(lua_getgccount(L), static_cast<int>(G(L)->nblocks >> 10));
}

}  // namespace

namespace {

// A mixed workload whose result is checked; under QV_GC_STRESS=1 every
// collection check inside it runs a full collection.
TEST(Workload, MixedAllocationsKeepTheirValues) {
  snippet::Script s;
  EXPECT_EQ(s.Eval(R"(
    local weak = setmetatable({}, {__mode = 'v'})
    local keys = setmetatable({}, {__mode = 'k'})
    local list = nil
    for i = 1, 300 do
      list = {value = i, next = list, name = 'node' .. i, wide = L"w" .. i}
      weak[i] = {}
      keys[list] = i
    end
    local producers = {}
    for p = 1, 5 do
      producers[p] = coroutine.wrap(function()
        local acc = {}
        for i = 1, 40 do
          acc[i] = string.rep('x', math.mod(i, 7)) .. p
          coroutine.yield(table.getn(acc))
        end
        return -1
      end)
    end
    local produced = 0
    for round = 1, 40 do
      for p = 1, 5 do produced = produced + producers[p]() end
    end
    local counters = {}
    for i = 1, 50 do
      local c = 0
      counters[i] = function() c = c + i return c end
    end
    local total = 0
    for i = 1, 50 do total = total + counters[i]() + counters[i]() end
    collectgarbage()
    local sum, n, node = 0, 0, list
    while node do
      sum = sum + node.value
      assert(node.name == 'node' .. node.value)
      assert(node.wide == L"w" .. node.value)
      n = n + 1
      node = node.next
    end
    local live = 0
    for k in pairs(keys) do live = live + 1 end
    local dead = 0
    for i = 1, 300 do if weak[i] == nil then dead = dead + 1 end end
    return sum, n, produced, total, live, dead
  )"),
            // the closures share the loop variable, which ends at 50: 50 * (50 + 100)
            "45150, 300, 4100, 7500, 300, 300");
}

}  // namespace
