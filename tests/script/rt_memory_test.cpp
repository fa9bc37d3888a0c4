// Memory accounting: every block is resized and freed with the size it was
// made with, the byte count returns to its start at close, and the counts
// that gcinfo reports for a fixed program.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "lauxlib.h"
#include "lua.h"
#include "lualib.h"
#include "memory.h"
#include "snippet.h"
#include "state.h"

namespace {

// An allocator hook that remembers the size of every live block and notes
// each call whose old size differs from it. It can fail the n-th request for
// more memory.
struct Tracker {
  std::unordered_map<void*, size_t> live;
  std::vector<std::string> faults;
  long failat = -1;  // index of the growing request to refuse, or -1
  long grows = 0;    // growing requests so far
  global_State* g = nullptr;  // the state's global block, once known
  lu_mem closingcount = 0;    // its byte count when it was freed
  bool closed = false;
};

void* TrackAlloc(void* ud, void* block, size_t oldsize, size_t newsize, int reserved,
                 int scratch) {
  auto* t = static_cast<Tracker*>(ud);
  if (newsize > oldsize && t->grows++ == t->failat) return nullptr;
  if (block == nullptr) {
    if (oldsize != 0) t->faults.push_back("new block with old size " + std::to_string(oldsize));
  } else {
    auto it = t->live.find(block);
    if (it == t->live.end()) {
      t->faults.push_back("unknown block, old size " + std::to_string(oldsize));
    } else {
      if (it->second != oldsize)
        t->faults.push_back("block of " + std::to_string(it->second) + " bytes passed as " +
                            std::to_string(oldsize) + " (new size " + std::to_string(newsize) + ")");
      t->live.erase(it);
    }
    if (block == t->g && newsize == 0) {
      t->closingcount = t->g->nblocks;
      t->closed = true;
    }
  }
  void* p = luaM_defaultalloc(nullptr, block, oldsize, newsize, reserved, scratch);
  if (p != nullptr) t->live[p] = newsize;
  return p;
}

struct TrackerScope {
  explicit TrackerScope(Tracker* t) { luaM_setallocator(TrackAlloc, t); }
  ~TrackerScope() { luaM_setallocator(nullptr, nullptr); }
};

int MakeUserdata(lua_State* L) {
  const int n = static_cast<int>(luaL_checknumber(L, 1));
  for (int i = 0; i < n; i++) {
    lua_newuserdata(L, static_cast<size_t>(i));  // odd sizes round up
    lua_pushboxedpointer(L, L);
    lua_settop(L, 1);
  }
  lua_newuserdata(L, 24);
  return 1;
}

int WithUpvalues(lua_State* L) {
  lua_pushvalue(L, lua_upvalueindex(1));
  lua_pushvalue(L, lua_upvalueindex(2));
  lua_concat(L, 2);
  return 1;
}

int MakeThread(lua_State* L) {
  lua_State* co = lua_newthread(L);
  lua_pushstring(co, "kept on a thread made from the host");
  lua_pushstring(L, "up");
  lua_pushnumber(L, 1);
  lua_pushcclosure(L, WithUpvalues, 2);
  return 2;
}

// Strings (short, long, wide, from the scratch buffer), tables growing and
// shrinking, closures and upvalues, coroutines left suspended, userdata,
// weak tables, the parser (also failing), and chunks loaded whole and, when
// the global cutall is set, cut short at every length.
const char* const kWorkout = R"lua(
local parts, keys = {}, {}
for i = 1, 120 do
  parts[i] = "item" .. i .. "=" .. i * 0.5
  keys["k" .. i] = L"w" .. i
end
local long = string.rep("ab", 5000) .. table.concat(parts, ",", 2, 100)
for i = 1, 120, 2 do keys["k" .. i] = nil parts[i] = nil end
local acc = ""
for i = 1, 100 do acc = acc .. i .. "," end
local sum = 0
for w in string.gfind(acc, "%d+") do sum = sum + w end
local counter = function(n) return function() n = n + 1 return n end end
local c1, c2 = counter(1), counter(10)
c1() c2()
local function deep(n, f) if n == 0 then return f() end return 1 + deep(n - 1, f) end
deep(120, c1)
local cos = {}
for i = 1, 6 do
  cos[i] = coroutine.create(function(a)
    local up = a
    local get = function() return up end
    deep(i * 15, function() coroutine.yield(get) return 0 end)
    return up
  end)
  coroutine.resume(cos[i], i)
end
for i = 1, 3 do coroutine.resume(cos[i]) end
local wrapped = coroutine.wrap(function() error("stop") end)
pcall(wrapped)
local ud = makeudata(21)
local gced = setmetatable({}, {__mode = "k"})
gced[makeudata(2)] = true
local t, f = makethread()
f()
pcall(loadstring, "x = = 1")
loadstring("local a, b = ... return a")
local src = 'local t = {2, L"y"} local function g(x) return x + table.getn(t) end return g(1)'
local code = string.dump(loadstring(src))
if cutall then  -- the chunk cut short at every length
  for n = 1, string.len(code) - 1 do loadstring(string.sub(code, 1, n)) end
end
assert(loadstring(code)() == 3)
local weak = setmetatable({}, {__mode = "v"})
for i = 1, 20 do weak[i] = {i} end
collectgarbage()
for i = 1, 100 do parts[i] = string.format("%5.2f|%s", i / 3, string.rep("z", math.mod(i, 40))) end
return sum, string.len(long)
)lua";

// Opens the libraries (outside any protected call: nothing may fail here).
void Prepare(lua_State* L) {
  luaopen_base(L);
  luaopen_table(L);
  luaopen_string(L);
  luaopen_math(L);
  lua_settop(L, 0);
  lua_register(L, "makeudata", MakeUserdata);
  lua_register(L, "makethread", MakeThread);
}

// Opens a state under the tracker with the libraries ready; the tracker
// counts requests from here on.
lua_State* OpenTracked(Tracker* t) {
  lua_State* L = lua_open();
  if (L == nullptr) return nullptr;
  t->g = G(L);
  Prepare(L);
  t->grows = 0;
  return L;
}

// After lua_close: no size disagreed, nothing is left, the count balanced.
void ExpectBalanced(const Tracker& t, const std::string& where) {
  EXPECT_TRUE(t.faults.empty()) << where << t.faults.size() << " faults, first: " << t.faults.front();
  EXPECT_TRUE(t.live.empty()) << where << t.live.size() << " blocks left after close";
  EXPECT_TRUE(t.closed) << where;
  EXPECT_EQ(t.closingcount, sizeof(lua_State) + sizeof(global_State))
      << where << "the byte count at close is what the state itself took";
}

void RunWorkout(lua_State* L) {
  if (luaL_loadbuffer(L, kWorkout, strlen(kWorkout), "=workout") == 0) lua_pcall(L, 0, 0, 0);
  lua_settop(L, 0);
}

TEST(SizeAgreement, EveryBlockIsFreedWithTheSizeItWasMadeWith) {
  Tracker t;
  {
    TrackerScope scope(&t);
    lua_State* L = OpenTracked(&t);
    ASSERT_NE(L, nullptr);
    lua_pushboolean(L, 1);
    lua_setglobal(L, "cutall");
    ASSERT_EQ(luaL_loadbuffer(L, kWorkout, strlen(kWorkout), "=workout"), 0);
    ASSERT_EQ(lua_pcall(L, 0, 2, 0), 0) << lua_tostring(L, -1);
    EXPECT_EQ(lua_tonumber(L, 1), 5050);
    EXPECT_EQ(lua_tonumber(L, 2), 11062);
    lua_settop(L, 0);
    EXPECT_TRUE(t.faults.empty()) << t.faults.size() << " faults, first: " << t.faults.front();
    lua_close(L);
  }
  ExpectBalanced(t, "");
}

// A memory error in the middle of any step leaves every size right.
TEST(SizeAgreement, HoldsWhenAnAllocationFailsHalfWay) {
  Tracker probe;
  {
    TrackerScope scope(&probe);
    lua_State* L = OpenTracked(&probe);
    ASSERT_NE(L, nullptr);
    RunWorkout(L);
    lua_close(L);
  }
  const long total = probe.grows;
  ASSERT_GT(total, 100);
  // Points spread over the whole run (every request would take minutes in
  // the collector stress mode).
  for (long n = 0; n < total; n += 1 + total / 80) {
    Tracker t;
    TrackerScope scope(&t);
    lua_State* L = OpenTracked(&t);
    ASSERT_NE(L, nullptr);
    t.failat = n;
    RunWorkout(L);
    t.failat = -1;
    lua_close(L);
    ExpectBalanced(t, "failing request " + std::to_string(n) + ": ");
    if (HasFailure()) break;
  }
}

Tracker* g_tracker = nullptr;

int FailNext(lua_State*) {
  g_tracker->failat = g_tracker->grows;
  return 0;
}

int StackSize(lua_State* L) {
  lua_pushnumber(L, lua_tothread(L, 1)->stacksize);
  return 1;
}

// A collection shrinks the stack of a suspended thread that once ran deep;
// when the smaller block cannot be had the thread keeps its stack and the
// collection goes on (the thread has no recovery point to raise an error at).
TEST(SizeAgreement, AStackThatCannotShrinkStaysAsItIs) {
  Tracker t;
  g_tracker = &t;
  TrackerScope scope(&t);
  {
    snippet::Script s;
    G(s.L())->gcstress = 0;
    t.g = G(s.L());
    s.Register("failnext", FailNext);
    s.Register("stacksize", StackSize);
    EXPECT_EQ(s.Eval(R"lua(
      local function deep(n) if n == 0 then return 0 end return 1 + deep(n - 1) end
      local co = coroutine.create(function() deep(300) coroutine.yield() return "done" end)
      coroutine.resume(co)
      local before = stacksize(co)
      failnext()
      local ok = pcall(collectgarbage)
      local kept = stacksize(co)
      collectgarbage()
      return ok, kept == before, stacksize(co) < before, coroutine.resume(co)
    )lua"),
              "true, true, true, true, \"done\"");
  }
  EXPECT_TRUE(t.faults.empty());
  EXPECT_TRUE(t.live.empty());
  g_tracker = nullptr;
}

// The byte count and the threshold at points of a fixed program: they
// depend on every size the runtime requests, on where collections run and on
// how the string table and the buffers are resized by them.
std::vector<lu_mem> g_counts;

int NoteCounts(lua_State* L) {
  g_counts.push_back(G(L)->nblocks);
  g_counts.push_back(G(L)->GCthreshold);
  return 0;
}

TEST(ByteCounts, AFixedProgramSeesTheSameFigures) {
  snippet::Script s;
  lua_State* L = s.L();
  G(L)->gcstress = 0;  // the figures are those of ordinary collections
  s.Register("note", NoteCounts);
  g_counts.clear();
  NoteCounts(L);
  const snippet::Result r = s.Run(R"lua(
    note()
    local kept = {}
    for round = 1, 6 do
      local parts = {}
      for i = 1, 2000 do parts[i] = "item" .. i .. "=" .. i * 3 .. ";" end
      kept[round] = table.concat(parts, "", 1, 10 * round)
      local t = {}
      for i = 1, 1500 do t["key" .. i] = {i, x = i} end
      for i = 1, 1500, 2 do t["key" .. i] = nil end
      local acc = ""
      for i = 1, 150 do acc = acc .. i end
      local f = function(a) return function() return a .. acc end end
      kept[round + 10] = f(round)
      note()
    end
    kept = nil
    for i = 1, 5 do  -- the string table and the buffer shrink a step each time
      collectgarbage()
      note()
    end
    local a, b = gcinfo()
    return a, b
  )lua");
  ASSERT_EQ(r.status, 0) << r.error;
  std::string figures;
  for (lu_mem c : g_counts) figures += std::to_string(c) + " ";
  EXPECT_EQ(figures,
            "22247 37840 26379 37840 560959 638900 561412 886940 561901 999866 917369 999866 "
            "563171 897850 564079 1024910 39286 78572 31008 62016 26869 53738 26869 53738 "
            "26869 53738 ");
  EXPECT_EQ(r.Text(), "26, 52");
}

// table.concat's buffer makes the same partial strings, merges and
// collections whatever path a piece takes into it: strings that fit, strings
// longer than the room left, numbers, with and without a separator.
TEST(ByteCounts, TableConcatSeesTheSameFigures) {
  snippet::Script s;
  lua_State* L = s.L();
  G(L)->gcstress = 0;
  s.Register("note", NoteCounts);
  g_counts.clear();
  const snippet::Result r = s.Run(R"lua(
    local t = {}
    for i = 1, 600 do
      if math.mod(i, 5) == 0 then t[i] = i * 7 else t[i] = string.rep('x', math.mod(i * 37, 700)) .. i end
    end
    note()
    local a = table.concat(t, ',')
    note()
    local b = table.concat(t)
    note()
    local c = table.concat(t, '', 100, 130)
    note()
    return string.len(a), string.len(b), string.len(c), table.getn(t)
  )lua");
  ASSERT_EQ(r.status, 0) << r.error;
  std::string figures;
  for (lu_mem c : g_counts) figures += std::to_string(c) + " ";
  EXPECT_EQ(figures, "297718 366040 770843 899538 1204712 1048036 675665 1293418 ");
  EXPECT_EQ(r.Text(), "168601, 168002, 9113, 600");
}

// note() in s, and no collection for a while: byte counts then differ by
// exactly what the code between two notes made.
void NoteWithoutCollections(snippet::Script& s) {
  lua_State* L = s.L();
  G(L)->gcstress = 0;
  G(L)->GCthreshold = G(L)->nblocks + 1000000;
  s.Register("note", NoteCounts);
  g_counts.clear();
}

// A join whose last operand is an empty string first makes its left operand
// a string of its own; any other run of strings and numbers makes only the
// joined text.
TEST(ByteCounts, AJoinEndingInAnEmptyStringMakesItsLeftOperandFirst) {
  snippet::Script s;
  NoteWithoutCollections(s);
  const snippet::Result r = s.Run(R"lua(
    local e, x = '', 73
    local w = 'w' .. x  -- the scratch buffer has its first size
    note() note()
    local r = 'ab' .. x .. e
    note()
    local q = 'cd' .. x .. 'f'
    note()
    return r, q
  )lua");
  ASSERT_EQ(r.status, 0) << r.error;
  EXPECT_EQ(r.Text(), "\"ab73\", \"cd73f\"");
  ASSERT_EQ(g_counts.size(), 8u);
  EXPECT_EQ(g_counts[4] - g_counts[2], sizestring(2) + sizestring(4)) << "\"73\" and \"ab73\"";
  EXPECT_EQ(g_counts[6] - g_counts[4], sizestring(5)) << "only \"cd73f\"";
}

// A long string whose left operand has a __concat goes to the metamethod
// as it is: the scratch buffer for joins does not grow for it.
TEST(ByteCounts, AConcatMetamethodWithALongStringMakesNothing) {
  snippet::Script s;
  NoteWithoutCollections(s);
  // the long string is a literal: no join has asked for its size before
  const snippet::Result r = s.Run("local t = setmetatable({}, {__concat = rawequal}) local long = '" +
                                  std::string(3000, 'x') +
                                  "' note() local first = t .. long note() return first, string.len(long)");
  ASSERT_EQ(r.status, 0) << r.error;
  EXPECT_EQ(r.Text(), "false, 3000");
  ASSERT_EQ(g_counts.size(), 4u);
  EXPECT_EQ(g_counts[2], g_counts[0]);
}

// An installed hook sees every request of the runtime, pools or not: the
// number of calls and the bytes asked for by a fixed program.
struct CallCount {
  long calls = 0;
  long grows = 0;
  size_t asked = 0;
};

void* CountCalls(void* ud, void* block, size_t oldsize, size_t newsize, int reserved, int scratch) {
  auto* c = static_cast<CallCount*>(ud);
  c->calls++;
  if (newsize > oldsize) {
    c->grows++;
    c->asked += newsize - oldsize;
  }
  return luaM_defaultalloc(nullptr, block, oldsize, newsize, reserved, scratch);
}

TEST(ByteCounts, AnInstalledHookSeesEveryRequest) {
  CallCount c;
  luaM_setallocator(CountCalls, &c);
  {
    snippet::Script s;
    G(s.L())->gcstress = 0;
    c = CallCount();  // from here on the same in the collector stress mode
    EXPECT_EQ(s.Eval(R"lua(
      local t = {}
      for i = 1, 300 do t[i] = "s" .. i t["k" .. i] = {i} end
      local f = function(a) return function() return a end end
      for i = 1, 50 do t[i] = f(i) end
      collectgarbage()
      return table.getn(t)
    )lua"),
              "300");
  }
  luaM_setallocator(nullptr, nullptr);
  EXPECT_EQ(c.calls, 3098);
  EXPECT_EQ(c.grows, 1376);
  EXPECT_EQ(c.asked, 126393u);
}

// With the built-in hook, small blocks come back to the state's pools when
// freed and serve the next request of their size class; large ones freed
// are kept for a request of about their size.
TEST(Pools, FreedBlocksServeTheNextRequestOfTheirClass) {
  snippet::Script s(snippet::kNoLibs);
  lua_State* L = s.L();
  ASSERT_NE(G(L)->allocud, nullptr) << "a state with the built-in hook has pools";
  const lu_mem before = G(L)->nblocks;
  void* a = luaM_malloc(L, 48);
  void* b = luaM_malloc(L, 48);
  EXPECT_NE(a, b);
  luaM_free(L, a, 48);
  void* c = luaM_malloc(L, 33);  // same class of 16 bytes
  EXPECT_EQ(c, a);
  c = luaM_realloc(L, c, 33, 40);  // grows within its class: stays
  EXPECT_EQ(c, a);
  void* d = luaM_realloc(L, c, 40, 100);  // another class: moves, keeps the bytes
  EXPECT_NE(d, a);
  luaM_free(L, b, 48);
  void* big = luaM_malloc(L, 100000);
  memset(big, 7, 100000);
  luaM_free(L, big, 100000);
  void* again = luaM_malloc(L, 90000);
  EXPECT_EQ(again, big);
  luaM_free(L, again, 90000);
  luaM_free(L, d, 100);
  EXPECT_EQ(G(L)->nblocks, before) << "the count follows the sizes asked for";
}

// Objects of every size class made and dropped over many collections keep
// their contents: no block is handed out twice.
TEST(Pools, ObjectsSurviveCollectionsIntact) {
  snippet::Script s;
  EXPECT_EQ(s.Eval(R"lua(
    local keep, bad = {}, 0
    for round = 1, 20 do
      for i = 1, 150 do
        local n = math.mod(i * 37 + round * 11, 700)
        local c = 65 + math.mod(i + round, 26)
        local t = {len = n, c = c, s = string.rep(string.char(c), n)}
        for j = 1, math.mod(i, 9) do t[j] = j * n end
        keep[math.mod(i * 7 + round, 60) + 1] = t
      end
      collectgarbage()
      for _, t in pairs(keep) do
        if string.len(t.s) ~= t.len or (t.len > 0 and string.byte(t.s, t.len) ~= t.c) then
          bad = bad + 1
        end
        for j = 1, table.getn(t) do if t[j] ~= j * t.len then bad = bad + 1 end end
      end
    end
    return bad
  )lua"),
            "0");
}

}  // namespace
