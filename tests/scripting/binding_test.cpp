// Native functions registered as script globals: argument and result conversions, member
// functions, raw functions, table-argument lifetimes; and messages crossing into scripts.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <limits>
#include <string>

#include "lauxlib.h"
#include "scripting/TLuaBinding.h"
#include "scripting/TMessage.h"
#include "scripting/TScript.h"
#include "scripting_test_util.h"

namespace {

// What the last native call received.
struct Seen {
  // Every default is a sentinel unlike the values the tests pass, so a call that never happened or
  // a skipped conversion shows up.
  int i = -99;
  unsigned u = 0;
  float f = 0;
  double d = 0;
  bool b = false;
  const char* cs = "unset";
  std::string s = "unset";
  bool sNull = false;
  TLuaTable* table = nullptr;
  // Starts non-null so that a null received from nil is visible.
  void* ptr = reinterpret_cast<void*>(1);
  // Only TakeInt counts calls.
  int calls = 0;
} gSeen;

void TakeInt(int v) { gSeen.i = v; ++gSeen.calls; }
void TakeUnsigned(unsigned v) { gSeen.u = v; }
void TakeFloatDouble(float f, double d) { gSeen.f = f; gSeen.d = d; }
void TakeBool(bool v) { gSeen.b = v; }
void TakeCString(const char* v) { gSeen.cs = v; }
void TakeStr(str v) { gSeen.s = v.CStr(); }
void TakeStrRef(const str& v) { gSeen.s = v.CStr(); }
// A nil argument still yields a handle, so b records whether that handle actually wraps a table.
void TakeTable(TLuaTable* t) {
  gSeen.table = t;
  gSeen.b = t && t->IsTable();
}
void TakePointer(void* p) { gSeen.ptr = p; }
void TakeMixed(int a, str b, bool c, double d) {
  gSeen.i = a;
  gSeen.s = b.CStr();
  gSeen.b = c;
  gSeen.d = d;
}

TLuaTable* ReturnNullTable() { return nullptr; }
unsigned ReturnMaxUnsigned() { return 0xFFFFFFFFu; }
int ReturnNegative() { return -5; }
float ReturnFloat() { return 0.5f; }
bool ReturnTrue() { return true; }
str ReturnStr() { return str("made here"); }
int FirstVersion() { return 1; }
int SecondVersion() { return 2; }
// The first result is the argument count on the stack: Raw(1, 2, 3) returns 3 and then "second".
int RawTwoResults(lua_State* L) {
  lua_pushnumber(L, lua_gettop(L));
  lua_pushstring(L, "second");
  return 2;
}

class BindingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gSeen = Seen();
    // A fresh TScript per test, so globals and temporary handles never carry over between tests.
    host = new TScript();
    L = host->GetState();
  }
  void TearDown() override { delete host; }
  // Runs code through the host; the test fails when it does not run.
  void Run(const char* code) {
    ASSERT_EQ(luaL_loadbuffer(L, code, std::strlen(code), "test"), 0) << code;
    // Running through the host rather than lua_pcall matters: host calls are what free temporary
    // table handles (see TableArgumentIsATemporaryOfTheHost).
    ASSERT_EQ(host->RunFunction(0, 0), 0) << code;
  }
  double Number(const char* global) { return host->GetGlobalNumber(global); }
  std::string Text(const char* expr) {
    std::string code = std::string("return ") + expr;
    EXPECT_EQ(luaL_loadbuffer(L, code.c_str(), code.size(), "expr"), 0);
    EXPECT_EQ(lua_pcall(L, 0, 1, 0), 0);
    // lua_tostring converts numbers, so a numeric result such as -5 reads "-5"; anything else
    // reads "<not text>".
    std::string out = lua_tostring(L, -1) ? lua_tostring(L, -1) : "<not text>";
    lua_pop(L, 1);
    return out;
  }
  TScript* host = nullptr;
  lua_State* L = nullptr;
};

struct IntCase {
  const char* arg;
  int expect;
};
class IntArgument : public BindingTest, public ::testing::WithParamInterface<IntCase> {};

// Each row traced: 2.9 gives 2 and -2.9 gives -2 (truncation); '7' converts; nil, a missing
// argument, {} and 'x' give 0; plus or minus 1e300 clamp to INT_MAX and INT_MIN; 0/0 gives 0; "3,
// 4" ignores the extra argument.
TEST_P(IntArgument, TruncatesTowardZeroAndSaturates) {
  RegisterLuaFunction(L, "TakeInt", &TakeInt);
  std::string code = std::string("TakeInt(") + GetParam().arg + ")";
  Run(code.c_str());
  EXPECT_EQ(gSeen.calls, 1);
  EXPECT_EQ(gSeen.i, GetParam().expect) << GetParam().arg;
}

INSTANTIATE_TEST_SUITE_P(Table, IntArgument,
                         ::testing::Values(IntCase{"2.9", 2}, IntCase{"-2.9", -2}, IntCase{"'7'", 7},
                                           IntCase{"nil", 0}, IntCase{"", 0}, IntCase{"{}", 0},
                                           IntCase{"'x'", 0}, IntCase{"1e300", INT_MAX},
                                           IntCase{"-1e300", INT_MIN}, IntCase{"0/0", 0},
                                           IntCase{"2147483647.5", INT_MAX}, IntCase{"3, 4", 3}));

TEST_F(BindingTest, OtherScalarArguments) {
  RegisterLuaFunction(L, "TakeUnsigned", &TakeUnsigned);
  RegisterLuaFunction(L, "TakeFD", &TakeFloatDouble);
  RegisterLuaFunction(L, "TakeBool", &TakeBool);
  // A negative number clamps to 0 for an unsigned parameter.
  Run("TakeUnsigned(-3)");
  EXPECT_EQ(gSeen.u, 0u);
  Run("TakeUnsigned(4294967295)");
  EXPECT_EQ(gSeen.u, 0xFFFFFFFFu);
  Run("TakeFD(0.1, 0.1)");
  EXPECT_EQ(gSeen.f, 0.1f);
  EXPECT_EQ(gSeen.d, 0.1);
  // Too large for a float, 1e300 clamps to the float maximum, while the double keeps it exactly.
  Run("TakeFD(1e300, -1e300)");
  EXPECT_EQ(gSeen.f, std::numeric_limits<float>::max());
  EXPECT_EQ(gSeen.d, -1e300);
  Run("TakeFD(-1e300, 1/0)");
  EXPECT_EQ(gSeen.f, -std::numeric_limits<float>::max());
  // Only nil, false and a missing argument are false; 0, '' and a table are true, as in the script
  // language.
  for (const char* falsy : {"TakeBool(nil)", "TakeBool(false)", "TakeBool()"}) {
    gSeen.b = true;
    Run(falsy);
    EXPECT_FALSE(gSeen.b) << falsy;
  }
  for (const char* truthy : {"TakeBool(0)", "TakeBool('')", "TakeBool({})"}) {
    gSeen.b = false;
    Run(truthy);
    EXPECT_TRUE(gSeen.b) << truthy;
  }
}

TEST_F(BindingTest, TextArguments) {
  RegisterLuaFunction(L, "TakeCString", &TakeCString);
  RegisterLuaFunction(L, "TakeStr", &TakeStr);
  RegisterLuaFunction(L, "TakeStrRef", &TakeStrRef);
  // A number becomes its text, while nil and a table become an empty str but a null const char*.
  Run("TakeStr(5)");
  EXPECT_EQ(gSeen.s, "5");
  Run("TakeStr(nil)");
  EXPECT_EQ(gSeen.s, "");
  Run("TakeStrRef({})");
  EXPECT_EQ(gSeen.s, "");
  Run("TakeStrRef('abc')");
  EXPECT_EQ(gSeen.s, "abc");
  Run("TakeCString(nil)");
  EXPECT_EQ(gSeen.cs, nullptr);
  Run("TakeCString({})");
  EXPECT_EQ(gSeen.cs, nullptr);
}

TEST_F(BindingTest, ArgumentsByPosition) {
  RegisterLuaFunction(L, "TakeMixed", &TakeMixed);
  // Arguments bind by position: 1.5 truncates to 1 and the fifth argument is ignored.
  Run("TakeMixed(1.5, 'two', true, 4.25, 'extra')");
  EXPECT_EQ(gSeen.i, 1);
  EXPECT_EQ(gSeen.s, "two");
  EXPECT_TRUE(gSeen.b);
  EXPECT_EQ(gSeen.d, 4.25);
}

TEST_F(BindingTest, PointerArguments) {
  RegisterLuaFunction(L, "TakePointer", &TakePointer);
  Run("TakePointer(nil)");
  EXPECT_EQ(gSeen.ptr, nullptr);
  int anchor = 0;
  lua_pushlightuserdata(L, &anchor);
  lua_setglobal(L, "light");
  // A light userdata passes its address through unchanged.
  Run("TakePointer(light)");
  EXPECT_EQ(gSeen.ptr, &anchor);
}

// Whether the registry still anchors something under a handle's address.
bool Anchored(lua_State* L, const void* handle) {
  // A live handle anchors its value in the registry keyed by the handle's own address, which is
  // what this looks up.
  lua_pushlightuserdata(L, const_cast<void*>(handle));
  lua_gettable(L, LUA_REGISTRYINDEX);
  bool live = !lua_isnil(L, -1);
  lua_pop(L, 1);
  return live;
}

TEST_F(BindingTest, TableArgumentIsATemporaryOfTheHost) {
  RegisterLuaFunction(L, "TakeTable", &TakeTable);
  Run("TakeTable(nil)");
  ASSERT_NE(gSeen.table, nullptr);
  EXPECT_FALSE(gSeen.b);

  Run("TakeTable({ 1 })");
  const void* handle = gSeen.table;
  EXPECT_TRUE(gSeen.b);
  EXPECT_TRUE(Anchored(L, handle));
  // The next call of the host deletes it.
  lua_pushcclosure(L, [](lua_State*) { return 0; }, 0);
  ASSERT_EQ(host->RunFunction(0, 0), 0);
  EXPECT_FALSE(Anchored(L, handle));
}

TEST_F(BindingTest, TableArgumentOnAStateWithoutHostLivesForTheCall) {
  // A bare state has no TScript, so the binding cannot defer deletion to a host's next call.
  lua_State* bare = lua_open();
  RegisterLuaFunction(bare, "TakeTable", &TakeTable);
  ASSERT_EQ(luaL_loadbuffer(bare, "TakeTable({})", 13, "t"), 0);
  ASSERT_EQ(lua_pcall(bare, 0, 0, 0), 0);
  EXPECT_TRUE(gSeen.b);
  EXPECT_FALSE(Anchored(bare, gSeen.table));  // deleted when the call returned
  lua_close(bare);
}

int RawTakeTable(lua_State* L) {
  TakeTable(GetLuaTableArg(L, 1));
  // The second handle must not free the first, and both must survive until the native returns.
  TakeTable(GetLuaTableArg(L, 1));  // two handles in one call: both live until it returns
  gSeen.i = Anchored(L, gSeen.table) ? 1 : 0;
  return 0;
}

// A raw native on a state without a host: its handles go when the call returns, so a script that
// calls it in a loop does not pile them up.
TEST_F(BindingTest, RawTableArgumentOnAStateWithoutHostLivesForTheCall) {
  lua_State* bare = lua_open();
  RegisterLuaFunction(bare, "RawTakeTable", &RawTakeTable);
  // Fifty calls show that handles are freed per call, not kept until the state closes.
  const char* code = "for i = 1, 50 do RawTakeTable({ i }) end";
  ASSERT_EQ(luaL_loadbuffer(bare, code, std::strlen(code), "t"), 0);
  ASSERT_EQ(lua_pcall(bare, 0, 0, 0), 0);
  EXPECT_TRUE(gSeen.b);
  EXPECT_EQ(gSeen.i, 1) << "alive inside the call";
  EXPECT_FALSE(Anchored(bare, gSeen.table)) << "deleted when the call returned";
  // An error raised by the native after taking the handle unwinds through the same end.
  RegisterLuaFunction(bare, "RawFails", +[](lua_State* S) -> int {
    TakeTable(GetLuaTableArg(S, 1));
    lua_pushstring(S, "failed");
    lua_error(S);
    return 0;
  });
  const char* failing = "RawFails({})";
  ASSERT_EQ(luaL_loadbuffer(bare, failing, std::strlen(failing), "f"), 0);
  EXPECT_NE(lua_pcall(bare, 0, 0, 0), 0);
  EXPECT_FALSE(Anchored(bare, gSeen.table));
  lua_close(bare);
}

TEST_F(BindingTest, ResultConversions) {
  RegisterLuaFunction(L, "NullTable", &ReturnNullTable);
  RegisterLuaFunction(L, "MaxUnsigned", &ReturnMaxUnsigned);
  RegisterLuaFunction(L, "Negative", &ReturnNegative);
  RegisterLuaFunction(L, "Half", &ReturnFloat);
  RegisterLuaFunction(L, "True", &ReturnTrue);
  RegisterLuaFunction(L, "Text", &ReturnStr);
  RegisterLuaFunction(L, "Nothing", &TakeInt);
  // A null table result becomes a new empty table on each call, so two calls give unequal tables.
  EXPECT_EQ(Text("type(NullTable()) .. tostring(next(NullTable()))"), "tablenil");
  EXPECT_EQ(Text("tostring(NullTable() ~= NullTable())"), "true");
  // The unsigned maximum arrives as 4294967295, not as -1.
  EXPECT_EQ(Text("string.format('%.0f', MaxUnsigned())"), "4294967295");
  EXPECT_EQ(Text("Negative()"), "-5");
  EXPECT_EQ(Text("Half()"), "0.5");
  EXPECT_EQ(Text("tostring(True())"), "true");
  EXPECT_EQ(Text("Text()"), "made here");
  // A void function returns no values, so the vararg count is 0.
  EXPECT_EQ(Text("(function(...) return arg.n end)(Nothing())"), "0");
}

TEST_F(BindingTest, OwnedTableResultIsTheAnchoredValue) {
  // Static, so the captureless lambda below can reach it.
  static TLuaTable* owned = nullptr;
  lua_newtable(L);
  lua_pushstring(L, "field");
  lua_pushnumber(L, 9);
  lua_settable(L, -3);
  // The handle takes the table just pushed, holding its "field" of 9.
  owned = new TLuaTable(L);
  RegisterLuaFunction(L, "Owned", +[]() { return owned; });
  EXPECT_EQ(Text("Owned().field"), "9");
  // An owned handle pushes its anchored value, so both calls return the same table.
  EXPECT_EQ(Text("tostring(Owned() == Owned())"), "true");
  delete owned;
}

TEST_F(BindingTest, ReRegistrationReplacesTheGlobal) {
  RegisterLuaFunction(L, "Version", &FirstVersion);
  RegisterLuaFunction(L, "Version", &SecondVersion);
  EXPECT_EQ(Text("Version()"), "2");
}

TEST_F(BindingTest, RawFunctionsGetTheStateAndReturnTheirCount) {
  RegisterLuaFunction(L, "Raw", &RawTwoResults);
  Run("a, b = Raw(1, 2, 3)");
  EXPECT_EQ(Number("a"), 3);
  EXPECT_EQ(Text("b"), "second");
}

TEST_F(BindingTest, FieldOfATable) {
  lua_newtable(L);
  // The function is stored as field "v" of the table at index -1, which stays on the stack for
  // lua_setglobal.
  RegisterLuaField(L, -1, "v", &SecondVersion);
  lua_setglobal(L, "holder");
  EXPECT_EQ(Text("holder.v()"), "2");
}

// Member functions of a class with several bases: the record must call the right subobject.
struct First {
  virtual ~First() = default;
  int firstData = 1;
};
struct Second {
  virtual ~Second() = default;
  int secondData = 20;
  int AddSecond(int x) { return secondData + x; }
  virtual int Which() { return 2; }
  int Raw(lua_State* L) {
    lua_pushnumber(L, secondData);
    return 1;
  }
};
// Second is not the first base, so calling its members needs the Second subobject's address, not
// the Joined address.
struct Joined : First, Second {
  int own = 300;
  int Which() override { return 3; }
  int AddOwn(int x) const { return own + x; }
  void Store(str s, int n) {
    stored = s.CStr();
    own = n;
  }
  std::string stored;
};

TEST_F(BindingTest, MemberFunctionsUnderMultipleInheritance) {
  Joined j;
  RegisterLuaFunction(L, "AddSecond", &j, &Second::AddSecond);
  // Registered through Second's pointer, yet virtual dispatch reaches Joined::Which and returns 3.
  RegisterLuaFunction(L, "Which", &j, &Second::Which);
  RegisterLuaFunction(L, "AddOwn", &j, &Joined::AddOwn);
  RegisterLuaFunction(L, "Store", &j, &Joined::Store);
  RegisterLuaFunction(L, "RawMember", &j, &Second::Raw);
  EXPECT_EQ(Text("AddSecond(2)"), "22");
  EXPECT_EQ(Text("Which()"), "3");  // virtual dispatch through the second base
  Run("Store('kept', 7)");
  EXPECT_EQ(j.stored, "kept");
  // Store set own to 7 above, so AddOwn(1) gives 8.
  EXPECT_EQ(Text("AddOwn(1)"), "8");
  // The record keeps a pointer to j, so a later change is seen: RawMember then returns 40.
  j.secondData = 40;
  EXPECT_EQ(Text("RawMember()"), "40");
}

// ---- messages -------------------------------------------------------------------------------

int gMessagesDeleted = 0;
struct CountedMessage : TMessage {
  using TMessage::TMessage;
  // Counting destructions lets the tests check when garbage collection deletes a message, and that
  // it does so only once.
  ~CountedMessage() override { ++gMessagesDeleted; }
};

// Each call makes a new message that the script side then owns and deletes when collected.
TMessage* MakeHint() { return new CountedMessage(1006, "hint", nullptr); }
TMessage* gReceived = nullptr;
void ReceiveMessage(TMessage* m) { gReceived = m; }

class MessageTest : public BindingTest {
 protected:
  void SetUp() override {
    BindingTest::SetUp();
    gMessagesDeleted = 0;
    gReceived = nullptr;
    // The message metatable is set up before any test pushes a message.
    CreateMessageMetatable(L);
  }
};

TEST_F(MessageTest, ScriptsReadTypeAndName) {
  PushLuaMessage(L, new CountedMessage(1006, "hint", nullptr));
  lua_setglobal(L, "m");
  // The message type arrives as a number and its name as a string; other keys, string or numeric,
  // read as nil.
  EXPECT_EQ(Text("m.type"), "1006");
  EXPECT_EQ(Text("m.name"), "hint");
  EXPECT_EQ(Text("tostring(m.other)"), "nil");
  EXPECT_EQ(Text("tostring(m[1])"), "nil");
}

TEST_F(MessageTest, GcDeletesExactlyOnce) {
  RegisterLuaFunction(L, "MakeHint", &MakeHint);
  // a and b are the same message, unreachable once the chunk ends, while the global kept holds a
  // second one.
  Run("local a = MakeHint(); local b = a; kept = MakeHint()");
  lua_setgcthreshold(L, 0);
  EXPECT_EQ(gMessagesDeleted, 1);
  // Collecting again must not delete the same message a second time.
  lua_setgcthreshold(L, 0);
  EXPECT_EQ(gMessagesDeleted, 1);
  Run("kept = nil");
  lua_setgcthreshold(L, 0);
  EXPECT_EQ(gMessagesDeleted, 2);
  delete host;
  host = nullptr;
  EXPECT_EQ(gMessagesDeleted, 2);
  // A new host gives TearDown something to delete.
  host = new TScript();
}

TEST_F(MessageTest, MessagesLeftAtCloseAreDeleted) {
  RegisterLuaFunction(L, "MakeHint", &MakeHint);
  Run("kept = MakeHint()");
  // Closing the state deletes messages that scripts still hold.
  delete host;
  host = new TScript();
  EXPECT_EQ(gMessagesDeleted, 1);
}

TEST_F(MessageTest, PointerArgumentRoundTrip) {
  RegisterLuaFunction(L, "MakeHint", &MakeHint);
  RegisterLuaFunction(L, "Receive", &ReceiveMessage);
  Run("Receive(nil)");
  EXPECT_EQ(gReceived, nullptr);
  TMessage* m = new CountedMessage(5, "quit", nullptr);
  PushLuaMessage(L, m);
  lua_setglobal(L, "m");
  Run("Receive(m)");
  EXPECT_EQ(gReceived, m);
  // An index with no value gives a null pointer.
  EXPECT_EQ(GetLuaPointerArg(L, 100), nullptr);  // no value there
}

TEST_F(MessageTest, PushWithoutMetatableMakesIt) {
  // The metatable is removed from the registry, so PushLuaMessage has to create it again; indexing
  // and collection still work afterwards.
  lua_pushstring(L, kMessageMetatableName);
  lua_pushnil(L);
  lua_settable(L, LUA_REGISTRYINDEX);
  PushLuaMessage(L, new CountedMessage(7, "late", nullptr));
  lua_setglobal(L, "m");
  EXPECT_EQ(Text("m.name"), "late");
  Run("m = nil");
  lua_setgcthreshold(L, 0);
  EXPECT_EQ(gMessagesDeleted, 1);
}

TEST_F(MessageTest, IndexOfNilReturnsNothing) {
  lua_pushstring(L, kMessageMetatableName);
  lua_gettable(L, LUA_REGISTRYINDEX);
  lua_pushstring(L, "__index");
  lua_gettable(L, -2);
  lua_setglobal(L, "index");
  lua_pop(L, 1);
  // The __index function given nil instead of a message returns no values at all.
  EXPECT_EQ(Text("(function(...) return arg.n end)(index(nil, 'type'))"), "0");
}

TEST_F(MessageTest, ClassIdentity) {
  TMessage plain(1, "a", nullptr);
  EXPECT_TRUE(plain.IsKindOf(TMessage::ClassId()));
  EXPECT_FALSE(plain.IsKindOf(TLuaMessageWrapper::ClassId()));
  EXPECT_STREQ(plain.GetClassName(), "TMessage");
  EXPECT_NE(TMessage::ClassId(), TLuaMessageWrapper::ClassId());

  PushLuaMessage(L, new CountedMessage(1012, "pair", nullptr));
  // The wrapper takes the message from the top of the stack and keeps it referenced, so collection
  // below deletes nothing.
  TLuaMessageWrapper wrapper(L);
  EXPECT_TRUE(wrapper.IsKindOf(TMessage::ClassId()));
  EXPECT_TRUE(wrapper.IsKindOf(TLuaMessageWrapper::ClassId()));
  EXPECT_STREQ(wrapper.GetClassName(), "TLuaMessageWrapper");
  EXPECT_EQ(wrapper.GetType(), 1012);
  EXPECT_STREQ(wrapper.GetName().CStr(), "pair");
  ASSERT_NE(wrapper.GetLuaMessage(), nullptr);
  lua_setgcthreshold(L, 0);
  EXPECT_EQ(gMessagesDeleted, 0);  // the wrapper keeps the script's message alive
}

TEST_F(MessageTest, WrapperOfANonMessageIsEmpty) {
  // A number, a table and a userdata that is not a message all give type 0 and no message.
  for (const char* expr : {"return 5", "return {}", "return newproxy(false)"}) {
    ASSERT_EQ(luaL_loadbuffer(L, expr, std::strlen(expr), "v"), 0);
    ASSERT_EQ(lua_pcall(L, 0, 1, 0), 0) << expr;
    TLuaMessageWrapper w(L);
    EXPECT_EQ(w.GetType(), 0) << expr;
    EXPECT_EQ(w.GetLuaMessage(), nullptr) << expr;
    // The wrapper pops the value it was given, even when that value is not a message.
    EXPECT_EQ(lua_gettop(L), 0);
  }
}

}  // namespace
