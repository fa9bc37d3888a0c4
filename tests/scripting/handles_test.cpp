// Value handles: anchoring, typed field reads, traversal, copies and threads.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "lauxlib.h"
#include "lualib.h"
#include "scripting/TLuaObjectWrapper.h"

namespace {

// Each test gets a fresh state with only the base library loaded. The helpers push the value of an
// expression so that a handle constructor can take it from the top of the stack.
class HandleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    L = lua_open();
    luaopen_base(L);
    // luaopen_base may leave values on the stack. Clearing it lets every later lua_gettop check
    // start from zero.
    lua_settop(L, 0);
  }
  void TearDown() override { lua_close(L); }
  // Evaluates an expression and leaves its value on the stack.
  void PushExpr(const char* expr) {
    // The "return " prefix turns the expression into a chunk with one result, which lua_pcall
    // leaves on the stack. An ASSERT failure here returns only from this helper, not from the
    // calling test.
    std::string code = std::string("return ") + expr;
    ASSERT_EQ(luaL_loadbuffer(L, code.c_str(), code.size(), "expr"), 0);
    ASSERT_EQ(lua_pcall(L, 0, 1, 0), 0);
  }
  TLuaTable* TableOf(const char* expr) {
    PushExpr(expr);
    // The tests expect lua_gettop to be back at zero once this handle exists, so the constructor
    // pops the value it anchors. The caller owns the returned object and must delete it.
    return new TLuaTable(L);
  }
  lua_State* L = nullptr;
};

TEST_F(HandleTest, HandleOfNilHoldsNothing) {
  lua_pushnil(L);
  // The constructor consumes the top value even when that value is nil. It leaves an empty handle
  // whose conversions give "" and 0.
  TLuaObjectWrapper h(L);
  EXPECT_EQ(lua_gettop(L), 0);
  EXPECT_FALSE(h.IsTable());
  EXPECT_STREQ(h.ToString().CStr(), "");
  EXPECT_EQ(h.ToNumber(), 0);
  EXPECT_EQ(lua_gettop(L), 0);
}

TEST_F(HandleTest, FieldReadsFollowTheConversionTable) {
  // The numeric key 1.0 reaches the array entry 'first'. The named fields cover a number, a table,
  // a numeric string and both booleans, so each getter meets each kind of value.
  TLuaTable* t = TableOf("{ five = 5, tab = {}, twelve = '12', yes = true, no = false, 'first' }");
  EXPECT_STREQ(t->GetString("five", "d").CStr(), "5");
  // A table read as text gives "", not the default. Only a missing key falls back to the default.
  EXPECT_STREQ(t->GetString("tab", "d").CStr(), "");
  EXPECT_STREQ(t->GetString("missing", "d").CStr(), "d");
  EXPECT_STREQ(t->GetString(1.0, "d").CStr(), "first");
  EXPECT_EQ(t->GetNumber("twelve", -1), 12);
  // The boolean true converts to 0 rather than the default, so GetNumber uses its default only
  // when the key is absent.
  EXPECT_EQ(t->GetNumber("yes", -1), 0);
  EXPECT_EQ(t->GetNumber("missing", -1), -1);
  EXPECT_FALSE(t->GetBool("no", true));
  EXPECT_TRUE(t->GetBool("missing", true));
  // A number such as 5 reads as true. A missing key returns the given default.
  EXPECT_TRUE(t->GetBool("five", false));
  TLuaTable* sub = t->GetTable("tab");
  ASSERT_NE(sub, nullptr);
  EXPECT_TRUE(sub->IsTable());
  // GetTable returns a new handle that the caller deletes. It returns nullptr for a non-table
  // value or a missing key, so there is nothing to free in those cases.
  delete sub;
  EXPECT_EQ(t->GetTable("five"), nullptr);
  EXPECT_EQ(t->GetTable(9.0), nullptr);
  // The stack is back at zero after every read, so each getter pops whatever it pushed.
  EXPECT_EQ(lua_gettop(L), 0);
  delete t;
}

TEST_F(HandleTest, PushFieldLeavesOnlyNonNilValues) {
  TLuaTable* t = TableOf("{ a = 1 }");
  // PushField returns true only when the value is non-nil, and only then does it leave the value
  // on the stack. The caller should pop it only in that case.
  EXPECT_TRUE(t->PushField("a"));
  EXPECT_EQ(lua_gettop(L), 1);
  EXPECT_EQ(lua_tonumber(L, -1), 1);
  lua_settop(L, 0);
  EXPECT_FALSE(t->PushField("b"));
  EXPECT_FALSE(t->PushField(3.0));
  EXPECT_EQ(lua_gettop(L), 0);
  delete t;
}

TEST_F(HandleTest, ColorFromSubTableWithDefaults) {
  // Entry 1 is a two-element table and entry 2 is a string. This covers both a partial colour and
  // a non-table value.
  TLuaTable* t = TableOf("{ {1, 0} , 'x' }");
  TColor c = t->GetColor(1, TColor(0.5f, 0.5f, 0.5f, 1));
  // Red and green come from {1, 0}. The missing blue and alpha fall back to the default's 0.5 and
  // 1.
  EXPECT_EQ(c, TColor(1, 0, 0.5f, 1));
  // A non-table entry yields the whole default colour unchanged.
  EXPECT_EQ(t->GetColor(2, TColor(0.25f, 0, 0, 0)), TColor(0.25f, 0, 0, 0));
  EXPECT_EQ(lua_gettop(L), 0);
  delete t;
}

TEST_F(HandleTest, NextTraversesEveryEntryOnce) {
  TLuaTable* t = TableOf("{ a = 1, b = 2 }");
  TLuaObjectWrapper* key = nullptr;
  std::set<std::string> seen;
  double sum = 0;
  // Next starts from a null key. Each call returns a new value handle, which the loop deletes, and
  // replaces key with a handle for the current key. The loop never deletes key, and Next sets it
  // back to null when the traversal ends.
  while (TLuaObjectWrapper* v = t->Next(key)) {
    ASSERT_NE(key, nullptr);
    seen.insert(key->ToString().CStr());
    sum += v->ToNumber();
    delete v;
  }
  EXPECT_EQ(key, nullptr);
  EXPECT_EQ(seen, (std::set<std::string>{"a", "b"}));
  EXPECT_EQ(sum, 3);
  EXPECT_EQ(lua_gettop(L), 0);
  delete t;
}

TEST_F(HandleTest, NextOnNonTableEndsAtOnce) {
  lua_pushnumber(L, 4);
  // The handle wraps the number 4, so Next must end on its first call without touching key.
  TLuaTable t(L);
  TLuaObjectWrapper* key = nullptr;
  EXPECT_EQ(t.Next(key), nullptr);
  EXPECT_EQ(key, nullptr);
}

TEST_F(HandleTest, CopiesAreSeparateAnchorsAndKeepTheValueAlive) {
  PushExpr("{ 7 }");
  auto* first = new TLuaTable(L);
  // The copy takes its own anchor. Deleting the first handle and then forcing a collection must
  // leave the table readable through the second handle.
  auto* second = new TLuaTable(*first);
  delete first;
  lua_setgcthreshold(L, 0);
  EXPECT_TRUE(second->IsTable());
  EXPECT_EQ(second->GetNumber(1.0, 0), 7);
  delete second;
  EXPECT_EQ(lua_gettop(L), 0);
}

TEST_F(HandleTest, ReleasedValueIsCollected) {
  // A weak-valued table in the registry watches the anchored value.
  PushExpr("setmetatable({}, { __mode = 'v' })");
  // The duplicate is consumed by lua_setglobal, and lua_pop then removes the original, leaving the
  // stack empty.
  lua_pushvalue(L, -1);
  lua_setglobal(L, "watch");
  lua_pop(L, 1);
  // The new table is reachable only through the weak watch table and the handle. watch[1]
  // therefore survives a collection only while the handle anchors it, and it becomes nil once the
  // handle is deleted.
  PushExpr("(function() local t = {} ; watch[1] = t ; return t end)()");
  auto* h = new TLuaTable(L);
  lua_setgcthreshold(L, 0);
  PushExpr("watch[1] ~= nil");
  EXPECT_TRUE(lua_toboolean(L, -1));
  lua_pop(L, 1);
  delete h;
  lua_setgcthreshold(L, 0);
  PushExpr("watch[1] == nil");
  EXPECT_TRUE(lua_toboolean(L, -1));
  lua_pop(L, 1);
}

TEST_F(HandleTest, ThreadRunsCodeWhileAnchored) {
  // Creating the thread handle leaves the main stack empty. The collection forced between load and
  // call checks that the anchor keeps the thread alive, and the global x set in T is read back
  // through L.
  auto* thread = new TLuaThread(L);
  EXPECT_EQ(lua_gettop(L), 0);
  lua_State* T = thread->GetThread();
  ASSERT_NE(T, nullptr);
  ASSERT_EQ(luaL_loadbuffer(T, "x = 41 + 1", 10, "t"), 0);
  lua_setgcthreshold(L, 0);
  ASSERT_EQ(lua_pcall(T, 0, 0, 0), 0);
  lua_getglobal(L, "x");
  EXPECT_EQ(lua_tonumber(L, -1), 42);
  delete thread;
}

TEST_F(HandleTest, StackGuardRestoresTop) {
  lua_pushnumber(L, 1);
  {
    // The guard records the top, which is 1 here, and its destructor restores it, dropping the two
    // values pushed inside the block.
    TLuaStackGuard guard(L);
    lua_pushnumber(L, 2);
    lua_pushnumber(L, 3);
  }
  EXPECT_EQ(lua_gettop(L), 1);
}

}  // namespace
