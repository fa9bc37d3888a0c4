// Embedding API: indices, conversions, wide strings, dumping, memory errors.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "memory.h"
#include "snippet.h"
#include "state.h"

namespace {

// Owns a state opened by lua_open and closes it when the test's scope ends, so every test using it
// starts from a state of its own.
struct Fresh {
  lua_State* L = lua_open();
  ~Fresh() { lua_close(L); }
};

// Index -40000 - n reads registry key n: -40001 tracks registry[1], as lua_registryslot(1) shows
// by returning the same string.
TEST(PseudoIndices, RegistrySlotsBelowMinus40000) {
  Fresh f;
  lua_State* L = f.L;
  EXPECT_EQ(lua_type(L, -40001), LUA_TNIL);  // absent slot reads nil, not no value
  lua_pushstring(L, "one");
  lua_rawseti(L, LUA_REGISTRYINDEX, 1);
  EXPECT_EQ(lua_type(L, -40001), LUA_TSTRING);
  EXPECT_STREQ(lua_tostring(L, lua_registryslot(1)), "one");
  // writing through an absent slot creates it and leaves the shared nil alone
  lua_pushnumber(L, 5);
  // Worked example: -40005 maps to registry key 5, so the replace stores 5 there, which the
  // rawgeti below reads back.
  lua_replace(L, -40005);
  lua_rawgeti(L, LUA_REGISTRYINDEX, 5);
  EXPECT_EQ(lua_tonumber(L, -1), 5);
  lua_pop(L, 1);
  EXPECT_EQ(lua_type(L, -40007), LUA_TNIL);
  // Absent slots read as the shared nil object, which must still be nil after the write through
  // -40005.
  EXPECT_EQ(ttype(luaO_nilobject), LUA_TNIL);
  // reads follow later changes of the registry
  lua_pushstring(L, "two");
  lua_rawseti(L, LUA_REGISTRYINDEX, 1);
  EXPECT_STREQ(lua_tostring(L, -40001), "two");
  // -40000 is an upvalue index: no value outside a closure with that many
  EXPECT_EQ(lua_type(L, -40000), LUA_TNONE);
  EXPECT_EQ(lua_type(L, LUA_REGISTRYINDEX), LUA_TTABLE);
  EXPECT_EQ(lua_type(L, LUA_GLOBALSINDEX), LUA_TTABLE);
  // With an empty stack both positive and negative stack indices give no value; the top of 0 shows
  // that none of the reads above pushed anything.
  EXPECT_EQ(lua_type(L, 1), LUA_TNONE);
  EXPECT_EQ(lua_type(L, -1), LUA_TNONE);
  EXPECT_EQ(lua_gettop(L), 0);
}

// Pushes the type codes of its first three upvalue slots and returns all three.
int Upvalues(lua_State* L) {
  lua_pushnumber(L, lua_type(L, lua_upvalueindex(1)));
  lua_pushnumber(L, lua_type(L, lua_upvalueindex(2)));
  lua_pushnumber(L, lua_type(L, lua_upvalueindex(3)));
  return 3;
}

TEST(PseudoIndices, UpvaluesBeyondTheClosureHoldNoValue) {
  snippet::Script s(snippet::kNoLibs);
  lua_State* L = s.L();
  lua_pushstring(L, "f");
  lua_pushstring(L, "up1");
  lua_pushboolean(L, 1);
  // Upvalues are numbered in push order, so upvalue 1 is "up1" and upvalue 2 is true; upvalue 3
  // does not exist.
  lua_pushcclosure(L, Upvalues, 2);
  lua_settable(L, LUA_GLOBALSINDEX);
  // Standard type codes: string 4, boolean 1, and none -1 for the upvalue the closure lacks.
  EXPECT_EQ(s.Eval("return f()"), "4, 1, -1");
}

TEST(WideApi, ConversionsAndLengths) {
  Fresh f;
  lua_State* L = f.L;
  lua_pushwstring(L, u"abc");
  // A wide string has no narrow view, yet its length counts UTF-16 units and it still passes
  // lua_isstring.
  EXPECT_EQ(lua_tostring(L, -1), nullptr);
  EXPECT_EQ(lua_strlen(L, -1), 3u);
  EXPECT_EQ(lua_isstring(L, -1), 1);
  EXPECT_EQ(std::u16string(lua_towstring(L, -1)), u"abc");
  lua_pushstring(L, "abc");
  EXPECT_EQ(lua_towstring(L, -1), nullptr);
  lua_pushnumber(L, 12);
  // Converting a number to a wide string changes the stack slot itself, so its type becomes
  // LUA_TWSTRING; lua_tostring below does the same to a narrow string.
  EXPECT_EQ(std::u16string(lua_towstring(L, -1)), u"12");
  EXPECT_EQ(lua_type(L, -1), LUA_TWSTRING);
  lua_pushnumber(L, 0.5);
  EXPECT_STREQ(lua_tostring(L, -1), "0.5");
  EXPECT_EQ(lua_type(L, -1), LUA_TSTRING);
  lua_pushwstring(L, u" 7");
  // A leading space makes u" 7" fail lua_isnumber, while the hex form u"0x10" converts to 16.
  EXPECT_EQ(lua_isnumber(L, -1), 0);
  lua_pushwstring(L, u"0x10");
  EXPECT_EQ(lua_isnumber(L, -1), 1);
  EXPECT_EQ(lua_tonumber(L, -1), 16);
  EXPECT_EQ(lua_type(L, -1), LUA_TWSTRING) << "tonumber does not change the value";
  lua_pushwstring(L, nullptr);
  EXPECT_TRUE(lua_isnil(L, -1));
  const lua_WChar units[] = {u'a', 0, u'b'};
  // An embedded zero unit is kept, so the length stays 3 and the third unit is still 'b'.
  lua_pushwlstring(L, units, 3);
  EXPECT_EQ(lua_strlen(L, -1), 3u);
  EXPECT_EQ(lua_towstring(L, -1)[2], u'b');
  lua_settop(L, 0);
  EXPECT_STREQ(lua_typename(L, LUA_TWSTRING), "wstring");
  EXPECT_STREQ(lua_typename(L, LUA_TNONE), "no value");
}

TEST(Concat, CountsAndKinds) {
  Fresh f;
  lua_State* L = f.L;
  // Concatenating zero values pushes an empty string; with one value the value is left as it is,
  // so 3 stays a number.
  lua_concat(L, 0);
  EXPECT_STREQ(lua_tostring(L, -1), "");
  lua_pushnumber(L, 3);
  lua_concat(L, 1);
  EXPECT_EQ(lua_type(L, -1), LUA_TNUMBER);
  lua_pushstring(L, "x");
  lua_pushnumber(L, 1);
  lua_pushstring(L, "y");
  lua_concat(L, 3);
  EXPECT_STREQ(lua_tostring(L, -1), "x1y");
  lua_pushwstring(L, u"w");
  lua_pushnumber(L, 2);
  // A wide operand makes the result wide: u"w" and 2 give u"w2".
  lua_concat(L, 2);
  EXPECT_EQ(std::u16string(lua_towstring(L, -1)), u"w2");
  lua_settop(L, 0);
}

struct Buffer {
  std::string bytes;
};

// Appends each chunk to the Buffer passed as ud; returning 0 lets lua_dump carry on.
int Writer(lua_State*, const void* p, size_t sz, void* ud) {
  static_cast<Buffer*>(ud)->bytes.append(static_cast<const char*>(p), sz);
  return 0;
}

TEST(Dump, OnlyScriptFunctionsWithoutUpvalues) {
  snippet::Script s;
  lua_State* L = s.L();
  Buffer b;
  lua_pushcfunction(L, Upvalues);
  // A C function is not dumped: the result is 0 and nothing is written.
  EXPECT_EQ(lua_dump(L, Writer, &b), 0);
  EXPECT_TRUE(b.bytes.empty());
  lua_pop(L, 1);
  ASSERT_EQ(s.Run("local u = 1 f = function() return u end").status, 0);
  lua_getglobal(L, "f");
  // A script function that has an upvalue is refused the same way.
  EXPECT_EQ(lua_dump(L, Writer, &b), 0);
  lua_pop(L, 1);
  ASSERT_EQ(s.Load("return L\"w\" .. 1, 2 ^ 3", "=dumped"), 0);
  EXPECT_EQ(lua_dump(L, Writer, &b), 1);
  lua_pop(L, 1);
  ASSERT_FALSE(b.bytes.empty());
  // A binary chunk starts with byte 27, which lets Load accept the buffer back.
  EXPECT_EQ(b.bytes[0], 27);
  ASSERT_EQ(s.Load(b.bytes, "=reloaded"), 0);
  lua_pushnumber(L, 7);
  EXPECT_EQ(s.Call(1).Text(), "L\"w1\", 1");
}

// Allocator that fails once a budget of allocations is spent.
struct Budget {
  // Growing requests still allowed; a negative value means no limit and 0 makes the next growing
  // request fail.
  long left;
  // Counts every growing request, including the ones refused.
  long calls;
};

// Only requests that grow a block count against the budget and can fail; shrinks and frees always
// reach the default allocator.
void* BudgetAlloc(void* ud, void* block, size_t oldsize, size_t newsize, int reserved, int scratch) {
  auto* b = static_cast<Budget*>(ud);
  if (newsize > oldsize) {
    b->calls++;
    if (b->left == 0) return nullptr;
    if (b->left > 0) b->left--;
  }
  return luaM_defaultalloc(nullptr, block, oldsize, newsize, reserved, scratch);
}

struct AllocatorScope {
  explicit AllocatorScope(Budget* b) { luaM_setallocator(BudgetAlloc, b); }
  // Passing nulls on exit keeps the counting allocator from outliving the Budget it points at.
  ~AllocatorScope() { luaM_setallocator(nullptr, nullptr); }
};

// The first open counts the growing requests a full open makes; each budget below that count then
// fails at a different request, and lua_open must return null every time.
TEST(MemoryErrors, OpenFailsCleanlyAtEveryAllocation) {
  Budget unlimited{-1, 0};
  {
    AllocatorScope scope(&unlimited);
    lua_State* L = lua_open();
    ASSERT_NE(L, nullptr);
    lua_close(L);
  }
  ASSERT_GT(unlimited.calls, 5);
  for (long n = 0; n < unlimited.calls; n++) {
    Budget b{n, 0};
    AllocatorScope scope(&b);
    lua_State* L = lua_open();
    EXPECT_EQ(L, nullptr) << "budget " << n;  // the sanitizer checks that nothing leaked
    if (L) lua_close(L);
  }
}

TEST(MemoryErrors, RunningOutGivesStatus4AndTheStateStaysUsable) {
  Budget b{-1, 0};
  AllocatorScope scope(&b);
  snippet::Script s;
  for (long budget : {0L, 1L, 3L, 10L, 50L, 200L}) {
    // Each budget is far below what 100000 string keys need, so the run must run out of memory
    // partway through.
    b.left = budget;
    snippet::Result r = s.Run("local t = {} for i = 1, 100000 do t[i] = 'x' .. i end return 1");
    // The limit is lifted before the checks so the follow-up Eval has all the memory it needs.
    b.left = -1;
    EXPECT_EQ(r.status, LUA_ERRMEM) << "budget " << budget;
    EXPECT_EQ(r.error, "not enough memory");
    EXPECT_EQ(s.Eval("return 1 + 1"), "2");
  }
}

TEST(MemoryErrors, HugeRequestsRaiseBlockTooBig) {
  Fresh f;
  int status = lua_cpcall(
      f.L,
      [](lua_State* L) {
        // A size near the 32-bit limit must be refused with an error message, not passed to the
        // allocator.
        lua_newuserdata(L, 0xFFFFFFF0u);
        return 0;
      },
      nullptr);
  EXPECT_EQ(status, LUA_ERRRUN);
  EXPECT_STREQ(lua_tostring(f.L, -1), "memory allocation error: block too big");
}

TEST(Misc, NextXmoveAndStackEdits) {
  Fresh f;
  lua_State* L = f.L;
  lua_newtable(L);
  for (int i = 1; i <= 3; i++) {
    lua_pushnumber(L, i * 10);
    lua_rawseti(L, 1, i);
  }
  lua_pushnil(L);
  double sum = 0;
  // Starting from a nil key, each round leaves a key and a value; popping only the value keeps the
  // key for the next round. 10 + 20 + 30 gives 60.
  while (lua_next(L, 1)) {
    sum += lua_tonumber(L, -1);
    lua_pop(L, 1);
  }
  EXPECT_EQ(sum, 60);
  // Once lua_next finds no more keys it pops the last key, leaving only the table.
  EXPECT_EQ(lua_gettop(L), 1);
  lua_State* co = lua_newthread(L);
  lua_pushnumber(L, 1);
  lua_pushnumber(L, 2);
  // Only the two numbers move; the thread object stays on L.
  lua_xmove(L, co, 2);
  EXPECT_EQ(lua_gettop(co), 2);
  EXPECT_EQ(lua_tonumber(co, 2), 2);
  lua_settop(L, 0);
  lua_pushnumber(L, 1);
  lua_pushnumber(L, 2);
  lua_pushnumber(L, 3);
  lua_insert(L, 1);  // 3 1 2
  lua_remove(L, 2);  // 3 2
  lua_pushnumber(L, 9);
  lua_replace(L, 1);  // 9 2
  EXPECT_EQ(lua_tonumber(L, 1), 9);
  EXPECT_EQ(lua_tonumber(L, 2), 2);
  EXPECT_EQ(lua_gettop(L), 2);
  // Raising the top fills the new slots with nil.
  lua_settop(L, 5);
  EXPECT_TRUE(lua_isnil(L, 5));
  lua_settop(L, 0);
  EXPECT_STREQ(lua_version(), "Lua 5.0.2");
}

TEST(Misc, PointersAndLightUserdata) {
  Fresh f;
  lua_State* L = f.L;
  int x = 0;
  lua_pushlightuserdata(L, &x);
  EXPECT_EQ(lua_touserdata(L, -1), &x);
  EXPECT_EQ(lua_topointer(L, -1), &x);
  lua_pushboxedpointer(L, nullptr);
  EXPECT_EQ(lua_touserdata(L, -1), nullptr);
  EXPECT_EQ(lua_type(L, -1), LUA_TUSERDATA);
  // A boxed pointer gets the default userdata metatable.
  ASSERT_EQ(lua_getmetatable(L, -1), 1);
  lua_getdefaultmetatable(L, LUA_TUSERDATA);
  EXPECT_TRUE(lua_rawequal(L, -1, -2));
  lua_settop(L, 0);
  lua_newuserdata(L, 0);
  lua_newuserdata(L, 0);
  // Even zero-size userdata blocks have distinct addresses.
  EXPECT_NE(lua_touserdata(L, -1), lua_touserdata(L, -2));
  lua_pushlightuserdata(L, &x);
  lua_pushboxedpointer(L, &x);
  // A light userdata and a boxed pointer holding the same address are still different values.
  EXPECT_FALSE(lua_rawequal(L, -1, -2));
  lua_settop(L, 0);
}

}  // namespace
