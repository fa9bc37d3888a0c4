// The script host: state set-up, running files and texts, coroutine tasks, error reporting, the
// closure hand-off, the compiled-code cache and the value helpers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "lauxlib.h"
#include "scripting/TLuaBinding.h"
#include "scripting/TScript.h"
#include "scripting/TScriptCode.h"
#include "scripting_test_util.h"
#include "ui/TTaskList.h"

namespace {

using scripttest::AssetManagerScope;
using scripttest::LogCapture;
using scripttest::TempFiles;
using scripttest::VirtualTimer;

// The helpers are members, so they exist before SetUp creates the host: the virtual timer, the
// temporary files, the asset manager and the log capture. TearDown deletes the host before they
// are destroyed, so the host never outlives them.
class HostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    host = new TScript();
    L = host->GetState();
  }
  void TearDown() override { delete host; }
  // Text evaluates an expression and returns it as text, or "<not text>" when lua_tostring cannot
  // convert the value. It restores the saved top, so the stack is unchanged even when the call
  // fails.
  std::string Text(const char* expr) {
    const int top = lua_gettop(L);
    std::string code = std::string("return ") + expr;
    EXPECT_EQ(luaL_loadbuffer(L, code.c_str(), code.size(), "expr"), 0);
    EXPECT_EQ(lua_pcall(L, 0, 1, 0), 0) << (lua_tostring(L, -1) ? lua_tostring(L, -1) : "");
    std::string out = lua_tostring(L, -1) ? lua_tostring(L, -1) : "<not text>";
    lua_settop(L, top);
    return out;
  }
  // Load leaves the compiled chunk on the stack without calling it.
  void Load(const char* code) { ASSERT_EQ(luaL_loadbuffer(L, code, std::strlen(code), "test"), 0) << code; }

  VirtualTimer timer;
  TempFiles files;
  AssetManagerScope assets;
  LogCapture log;
  TScript* host = nullptr;
  lua_State* L = nullptr;
};

TEST_F(HostTest, StateGetsTheSmallRuntimeEnvironment) {
  EXPECT_EQ(Text("type(_ALERT) .. type(DebugOut) .. type(toparams) .. type(DumpTable)"),
            "functionfunctionfunctionfunction");
  EXPECT_EQ(Text("type(string.format) .. type(table.insert) .. type(coroutine.yield)"), "functionfunctionfunction");
  // io, os and math are absent from the state, while string, table and coroutine are present.
  EXPECT_EQ(Text("tostring(io) .. tostring(os) .. tostring(math)"), "nilnilnil");
  EXPECT_EQ(Text("type(_SCRIPT)"), "userdata");
  lua_getglobal(L, "_SCRIPT");
  // _SCRIPT holds the address of the host itself. A fresh host counts as stopped until something
  // starts it.
  EXPECT_EQ(lua_touserdata(L, -1), host);
  lua_pop(L, 1);
  EXPECT_TRUE(host->IsStopped());
  EXPECT_EQ(lua_gettop(L), 0);
}

TEST_F(HostTest, ToParamsSpreadsATable) {
  // toparams spreads the array part as separate arguments. A field n caps the count, so n = 2 over
  // 5, 6, 7 gives "5,6". Holes stay nil, and a non-table value or an empty table gives n = 0.
  EXPECT_EQ(Text("(function(...) return table.concat(arg, ',') end)(toparams({1, 2, 3}))"), "1,2,3");
  EXPECT_EQ(Text("(function(...) return arg.n .. ':' .. table.concat(arg, ',') end)(toparams({n = 2, 5, 6, 7}))"),
            "2:5,6");
  EXPECT_EQ(Text("(function(...) return arg.n .. tostring(arg[2]) end)(toparams({n = 3, 1, nil, 3}))"), "3nil");
  EXPECT_EQ(Text("(function(...) return arg.n end)(toparams(5))"), "0");
  EXPECT_EQ(Text("(function(...) return arg.n end)(toparams({}))"), "0");
}

TEST_F(HostTest, DumpTableText) {
  // An indent of 11 is already past the nesting limit, so the dump prints only the indent and
  // "...".
  EXPECT_EQ(Text("_Internal_DumpTable({a = 1}, 11)"), std::string(11, ' ') + "...\n");
  EXPECT_EQ(Text("_Internal_DumpTable({a = 1})"), "a -> 1\n\n");
  EXPECT_EQ(Text("_Internal_DumpEntry('k', {x = true}, 2)"), "  k -> {\n    x -> true\n\n  }\n");
  // DebugOut is replaced so that the dump text is captured. _accumulated_table_data is set
  // beforehand to check that DumpTable resets it to "".
  host->DoLuaString("DebugOut = function(s) captured = s end; _accumulated_table_data = 'x'; "
                    "DumpTable({ {{{{{ 'deep' }}}}} })");
  const std::string dump = Text("captured");
  EXPECT_EQ(dump.rfind("Dump Table: \n  1 -> {\n", 0), 0u) << dump;
  // Nesting is cut with "..." at an indent of 12 spaces, so the innermost 'deep' never appears in
  // the output.
  EXPECT_NE(dump.find("\n" + std::string(12, ' ') + "...\n"), std::string::npos) << dump;
  EXPECT_EQ(dump.find("deep"), std::string::npos);
  EXPECT_EQ(Text("_accumulated_table_data"), "");
}

TEST_F(HostTest, DoLuaFileStartsAReturnedFunctionAsTheCoroutine) {
  // The chunk sets steps and returns a function. DoLuaFile runs the chunk and then starts the
  // returned function as the host's coroutine.
  files.Put("scripts/co.lua",
            "steps = 0\n"
            "return function()\n"
            "  steps = 1; coroutine.yield()\n"
            "  steps = 2; coroutine.yield()\n"
            "  steps = 3\n"
            "end\n");
  EXPECT_TRUE(host->DoLuaFile("scripts/co.lua"));
  EXPECT_EQ(host->GetGlobalNumber("steps"), 1);  // ran to its first yield during the call
  EXPECT_TRUE(host->IsYielded());
  // An overdue value of 0 and readiness in pass 0 mean the coroutine is due again at once.
  EXPECT_EQ(host->GetOverdue(), 0);
  EXPECT_TRUE(host->Ready(0));

  // The host is the task that the frame passes resume.
  TTaskList list;
  list.Add(host);
  // Each Update resumes the coroutine exactly once. After the third step it ends, the host stops,
  // and a later Update no longer changes steps.
  list.Update(0);
  EXPECT_EQ(host->GetGlobalNumber("steps"), 2);
  EXPECT_FALSE(host->IsStopped());
  timer.Advance(16);
  list.Update(0);
  EXPECT_EQ(host->GetGlobalNumber("steps"), 3);
  EXPECT_TRUE(host->IsStopped());
  EXPECT_FALSE(host->IsYielded());
  list.Update(0);
  EXPECT_EQ(host->GetGlobalNumber("steps"), 3);
  list.Remove(host);
  EXPECT_TRUE(log.Lines().empty()) << log.Lines().front();
}

TEST_F(HostTest, DoLuaFileFailures) {
  // An empty name and a missing file both fail without logging anything.
  EXPECT_FALSE(host->DoLuaFile(""));
  EXPECT_FALSE(host->DoLuaFile("scripts/missing.lua"));
  EXPECT_TRUE(log.Lines().empty());

  files.Put("scripts/bad.lua", "x = = 1\n");
  // A syntax error logs one "Lua error: " line that names the file.
  EXPECT_FALSE(host->DoLuaFile("scripts/bad.lua"));
  ASSERT_EQ(log.Lines().size(), 1u);
  EXPECT_EQ(log.Lines()[0].rfind("Lua error: ", 0), 0u);
  EXPECT_NE(log.Lines()[0].find("bad.lua"), std::string::npos) << log.Lines()[0];
  log.Clear();

  files.Put("scripts/boom.lua", "error('boom')\n");
  EXPECT_FALSE(host->DoLuaFile("scripts/boom.lua"));
  ASSERT_EQ(log.Lines().size(), 2u);
  EXPECT_EQ(log.Lines()[0].rfind("Lua error: ", 0), 0u);
  EXPECT_NE(log.Lines()[0].find("boom"), std::string::npos);
  // A runtime error adds a second line with the file name and the failure code, and the stack is
  // left empty.
  EXPECT_EQ(log.Lines()[1], "Failed to run script scripts/boom.lua: 1");
  EXPECT_EQ(lua_gettop(L), 0);
}

TEST_F(HostTest, DoLuaFileRunsPrecompiledChunks) {
  files.Put("scripts/plain.lua", "answer = 6 * 7\n");
  // TScriptCode::Get compiles the source into chunk bytes. Storing those bytes as another file
  // shows that DoLuaFile also runs binary chunks.
  auto code = TScriptCode::Get("scripts/plain.lua", "", nullptr);
  ASSERT_TRUE(code);
  files.Put("scripts/compiled.lua", std::string(code->GetCode(), static_cast<size_t>(code->GetSize())));
  EXPECT_TRUE(host->DoLuaFile("scripts/compiled.lua"));
  EXPECT_EQ(host->GetGlobalNumber("answer"), 42);
}

TEST_F(HostTest, SyntaxErrorInTextIsReportedOnceToLogAndScript) {
  host->DoLuaString("reports = {} ; function LuaErrorMessage(t) table.insert(reports, t) end");
  log.Clear();
  // The handler LuaErrorMessage was installed above, so a parse failure must reach both the log
  // and the script exactly once.
  host->DoLuaString("x = = 2");
  ASSERT_EQ(log.Lines().size(), 1u);
  const std::string& line = log.Lines()[0];
  EXPECT_EQ(line.rfind("DoLuaString Lua Error: ", 0), 0u) << line;
  // The failing text is appended after "when parsing" in the log line, while the message given to
  // the script ends at "when parsing".
  EXPECT_NE(line.find("\n\twhen parsing x = = 2"), std::string::npos) << line;
  EXPECT_EQ(Text("table.getn(reports)"), "1");
  EXPECT_EQ(Text("string.find(reports[1], '^Lua Error: ') ~= nil and string.find(reports[1], 'when parsing$') ~= nil "
                 "and 'ok' or reports[1]"),
            "ok");
  EXPECT_EQ(lua_gettop(L), 0);  // the error value does not stay behind
  // Running 200 failing texts checks that no error value stays on the stack.
  for (int i = 0; i < 200; ++i) host->DoLuaString("x = = 2");
  EXPECT_EQ(lua_gettop(L), 0) << "failing texts never pile values up";
}

TEST_F(HostTest, RunErrorInTextIsLoggedOnceByTheHandler) {
  host->DoLuaString("reports = 0 ; function LuaErrorMessage(t) reports = reports + 1 end");
  log.Clear();
  host->DoLuaString("error('went wrong')");
  ASSERT_EQ(log.Lines().size(), 1u);
  EXPECT_EQ(log.Lines()[0].rfind("Lua error: ", 0), 0u);
  EXPECT_NE(log.Lines()[0].find("went wrong"), std::string::npos);
  // A runtime error is logged by the error handler only, so LuaErrorMessage is not called and
  // reports stays 0.
  EXPECT_EQ(host->GetGlobalNumber("reports"), 0);
  EXPECT_EQ(lua_gettop(L), 0);
}

TEST_F(HostTest, DoLuaStringResults) {
  // The third argument asks for two results, which stay on the stack with the last result on top,
  // so they pop in reverse order.
  host->DoLuaString("return 1, 2", -1, 2);
  ASSERT_EQ(lua_gettop(L), 2);
  EXPECT_EQ(host->PopNumber(), 2);
  EXPECT_EQ(host->PopNumber(), 1);
  // A length of 5 limits the chunk to "y = 3", so the rest of the text is never compiled.
  host->DoLuaString("y = 3 -- and the rest is ignored", 5);
  EXPECT_EQ(host->GetGlobalNumber("y"), 3);
  // With the default result count, the value returned by "return 9" does not stay on the stack.
  host->DoLuaString("return 9");
  EXPECT_EQ(lua_gettop(L), 0);
}

struct FailureCase {
  // nresults is the result count requested from RunFunction.
  int nresults;
  // tooManyLine tells whether a second log line about too many results is expected.
  bool tooManyLine;
};
class RunFunctionFailure : public HostTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(RunFunctionFailure, LogsTheHandlerLineAndForManyResultsOneMore) {
  Load("error('bad call')");
  // Every case fails with LUA_ERRRUN. Only the request for 2 results adds the "Too many return
  // results?" line.
  EXPECT_EQ(host->RunFunction(0, GetParam().nresults), LUA_ERRRUN);
  ASSERT_EQ(log.Lines().size(), GetParam().tooManyLine ? 2u : 1u);
  EXPECT_EQ(log.Lines()[0].rfind("Lua error: ", 0), 0u);
  if (GetParam().tooManyLine) {
    EXPECT_EQ(log.Lines()[1], "TScript::RunFunction failure. Too many return results? (2, FAILURE CODE 1)");
  }
  // In every case one nil remains where the function was.
  EXPECT_EQ(lua_gettop(L), 1);
  EXPECT_TRUE(lua_isnil(L, -1));  // the handler returns no value
}

INSTANTIATE_TEST_SUITE_P(Table, RunFunctionFailure,
                         ::testing::Values(FailureCase{0, false}, FailureCase{1, false}, FailureCase{2, true}));

TEST_F(HostTest, ResumeErrorsAreLoggedAndPopped) {
  // Resuming with no coroutine logs a "lua_resume ERROR: " line and pops the error message.
  EXPECT_NE(host->Resume(0), 0);  // nothing to resume
  ASSERT_EQ(log.Lines().size(), 1u);
  EXPECT_EQ(log.Lines()[0].rfind("lua_resume ERROR: ", 0), 0u);
  EXPECT_EQ(lua_gettop(L), 0);
  log.Clear();

  host->DoLuaString("return function() coroutine.yield() ; error('late') end");
  EXPECT_TRUE(host->IsYielded());
  EXPECT_TRUE(log.Lines().empty());
  // The resume that raises 'late' still returns true from Animate. The host ends stopped, with the
  // error logged once.
  EXPECT_TRUE(host->Animate());
  EXPECT_TRUE(host->IsStopped());
  ASSERT_EQ(log.Lines().size(), 1u);
  EXPECT_NE(log.Lines()[0].find("late"), std::string::npos);
}

TEST_F(HostTest, CoroutineFailingBeforeItsFirstYield) {
  // An error raised before the first yield is logged with the lowercase "lua_resume error: "
  // prefix, not the resume-time prefix.
  host->DoLuaString("return function() error('early') end");
  ASSERT_EQ(log.Lines().size(), 1u);
  EXPECT_EQ(log.Lines()[0].rfind("lua_resume error: ", 0), 0u);
  EXPECT_NE(log.Lines()[0].find("early"), std::string::npos);
}

TEST_F(HostTest, ScheduledTaskKeepsItsSchedule) {
  // The schedule is set before the coroutine starts. Starting the coroutine keeps it, so the task
  // is due 500 ms later (overdue -500).
  host->Start(500, false, true, false);
  host->DoLuaString("return function() coroutine.yield() end");
  EXPECT_EQ(host->GetOverdue(), -500);
}

// While the coroutine waits, a call is wrapped into a closure and offered to the host.
TEST_F(HostTest, RefusedClosureRunsAtOnceWithSixArguments) {
  host->DoLuaString("return function() coroutine.yield() end");
  ASSERT_TRUE(host->IsYielded());
  // The function reports how many arguments it received and what its seventh argument is.
  Load("return function(...) called = arg.n ; return arg.n, arg[7] end");
  ASSERT_EQ(lua_pcall(L, 0, 1, 0), 0);
  for (int i = 1; i <= 7; ++i) lua_pushnumber(L, i);
  // before is the top below the function and its seven arguments.
  const int before = lua_gettop(L) - 8;
  // The base host refuses the closure, so the call runs at once. Only six of the seven arguments
  // reach it, and one result replaces the function and its arguments.
  EXPECT_EQ(host->RunFunction(7, 1), 0);
  EXPECT_EQ(host->GetGlobalNumber("called"), 6);
  EXPECT_EQ(lua_gettop(L), before + 1);
  EXPECT_EQ(lua_tonumber(L, -1), 6);
  lua_pop(L, 1);
  EXPECT_TRUE(host->IsYielded());
  EXPECT_TRUE(log.Lines().empty());
}

// The override takes the prepared closure from the top of the stack into a handle. Returning true
// tells RunFunction not to run it now.
class TakingHost : public TScript {
 public:
  bool OfferClosure() override {
    taken = new TLuaFunction(L);
    return true;
  }
  TLuaFunction* taken = nullptr;
};

TEST(ClosureHandOff, HostThatTakesTheClosureRunsItLater) {
  VirtualTimer timer;
  auto* host = new TakingHost();
  lua_State* L = host->GetState();
  host->DoLuaString("return function() coroutine.yield() end");
  ASSERT_TRUE(host->IsYielded());
  const char* fn = "return function(a, b) result = a + b end";
  ASSERT_EQ(luaL_loadbuffer(L, fn, std::strlen(fn), "f"), 0);
  ASSERT_EQ(lua_pcall(L, 0, 1, 0), 0);
  const int base = lua_gettop(L) - 1;
  lua_pushnumber(L, 2);
  lua_pushnumber(L, 3);
  // RunFunction removes the function and both arguments from the stack even though the call is
  // deferred.
  EXPECT_EQ(host->RunFunction(2, 0), 0);
  EXPECT_EQ(lua_gettop(L), base);
  EXPECT_EQ(host->GetGlobalNumber("result"), 0);  // not run yet
  ASSERT_NE(host->taken, nullptr);
  host->taken->Push();
  // The closure already carries both arguments, so calling it with none sets result to 5.
  ASSERT_EQ(lua_pcall(L, 0, 0, 0), 0);
  EXPECT_EQ(host->GetGlobalNumber("result"), 5);
  // The taken handle is deleted before the host so that its anchor is released while the state
  // still exists.
  delete host->taken;
  delete host;
}

TEST_F(HostTest, ScriptDesignatesTheNewestLiveHost) {
  // Each NewThread creates a host on a coroutine of the same state, and _SCRIPT names the newest
  // live one.
  TScript* first = host->NewThread();
  TScript* second = host->NewThread();
  auto designated = [&] {
    lua_getglobal(L, "_SCRIPT");
    void* p = lua_touserdata(L, -1);
    lua_pop(L, 1);
    return p;
  };
  EXPECT_EQ(designated(), second);
  delete first;
  EXPECT_EQ(designated(), second);
  delete second;
  // Once no thread host is left, FromState and _SCRIPT both name the host that owns the state.
  EXPECT_EQ(designated(), host);  // falls back to the state's owning host
  EXPECT_EQ(TScript::FromState(L), host);
}

void* gTableHandle = nullptr;
// The tests keep the address of the table argument's handle. They look that address up as a
// light-userdata key in the registry to see whether the argument is still anchored.
void KeepTableAddress(TLuaTable* t) { gTableHandle = t; }

TEST_F(HostTest, TableArgumentsAfterAThreadHostIsGoneGoToTheOwner) {
  RegisterLuaFunction(L, "Take", &KeepTableAddress);
  // The coroutine is created directly, so no host runs it.
  TLuaThread coroutine(L);  // a coroutine of the state that no host runs
  // The only thread host is created and deleted at once, so _SCRIPT must fall back to the owner
  // before Take runs.
  delete host->NewThread();  // _SCRIPT named this host until it went
  lua_State* T = coroutine.GetThread();
  ASSERT_EQ(luaL_loadbuffer(T, "Take({})", 8, "t"), 0);
  ASSERT_EQ(lua_pcall(T, 0, 0, 0), 0);
  lua_pushlightuserdata(L, gTableHandle);
  lua_gettable(L, LUA_REGISTRYINDEX);
  // The argument from the ownerless coroutine is still anchored right after the call returns.
  EXPECT_TRUE(lua_istable(L, -1));
  lua_pop(L, 1);
  host->DoLuaString("local x = 1");  // the owner's next call releases it
  lua_pushlightuserdata(L, gTableHandle);
  lua_gettable(L, LUA_REGISTRYINDEX);
  // The owner's next DoLuaString releases the argument, and its registry entry is then nil.
  EXPECT_TRUE(lua_isnil(L, -1));
  lua_pop(L, 1);
}

TScript* gHost = nullptr;
std::string gNestedRead;
// NestedCall makes a script call while its table argument is still in use. It then reads the
// argument, which must still hold the table.
void NestedCall(TLuaTable* t) {
  gTableHandle = t;
  gHost->DoLuaString("inner = (inner or 0) + 1");  // a script call while the argument is in use
  gNestedRead = t->GetString("name", "<gone>").CStr();
}

// HandleAnchored reports whether the registry still holds a value under the handle's address. It
// leaves the stack as it found it.
bool HandleAnchored(lua_State* L, void* handle) {
  lua_pushlightuserdata(L, handle);
  lua_gettable(L, LUA_REGISTRYINDEX);
  const bool live = !lua_isnil(L, -1);
  lua_pop(L, 1);
  return live;
}

TEST_F(HostTest, NestedCallKeepsTheTableArgumentsOfTheOuterCall) {
  gHost = host;
  RegisterLuaFunction(L, "Nested", &NestedCall);
  // The nested DoLuaString runs inside this outer call. gNestedRead shows whether the outer
  // argument survived it.
  host->DoLuaString("Nested({ name = 'outer' })");
  EXPECT_EQ(gNestedRead, "outer");
  EXPECT_EQ(host->GetGlobalNumber("inner"), 1);
  // Deferred, not leaked: the next call from outside releases the outer call's argument.
  EXPECT_TRUE(HandleAnchored(L, gTableHandle));
  host->DoLuaString("local x = 1");
  EXPECT_FALSE(HandleAnchored(L, gTableHandle));
  // Inside a coroutine step as well.
  host->DoLuaString("return function() coroutine.yield() ; Nested({ name = 'resumed' }) end");
  EXPECT_TRUE(host->Animate());
  EXPECT_EQ(gNestedRead, "resumed");
  EXPECT_TRUE(log.Lines().empty());
}

TLuaFunction* gKept = nullptr;
void KeepCallback(TLuaTable* t) {
  // PushField leaves the callback on the stack of the table's state, and the TLuaFunction
  // constructor anchors it from there.
  if (t->PushField("callback")) gKept = new TLuaFunction(t->GetState());
}

TEST_F(HostTest, HandleMadeInACoroutineOutlivesIt) {
  RegisterLuaFunction(L, "Keep", &KeepCallback);
  TScript* thread = host->NewThread();
  // The handle is created while the thread host's coroutine runs.
  thread->DoLuaString("Keep({ callback = function() called = true end })");
  delete thread;
  lua_setgcthreshold(L, 0);  // the thread may go now
  ASSERT_NE(gKept, nullptr);
  gKept->Push();
  // The function is called through the state its handle reports, after the thread host is gone and
  // a collection has run.
  ASSERT_EQ(lua_pcall(gKept->GetState(), 0, 0, 0), 0);
  EXPECT_EQ(Text("tostring(called)"), "true");
  delete gKept;
  gKept = nullptr;
}

TEST_F(HostTest, ThreadHostRunsItsOwnCoroutine) {
  TScript* thread = host->NewThread();
  // The thread host runs its own coroutine. The owner is not yielded, and n is shared through the
  // common globals.
  thread->DoLuaString("return function() n = 1 ; coroutine.yield() ; n = 2 end");
  EXPECT_TRUE(thread->IsYielded());
  EXPECT_FALSE(host->IsYielded());
  EXPECT_EQ(host->GetGlobalNumber("n"), 1);
  host->DoLuaString("m = 5");  // the owner is not suspended: runs directly
  EXPECT_EQ(host->GetGlobalNumber("m"), 5);
  // The thread host is waiting, so it refuses the closure and runs k = 6 at once, staying yielded
  // afterwards.
  thread->DoLuaString("k = 6");  // the waiting thread refuses the closure and runs it at once
  EXPECT_EQ(host->GetGlobalNumber("k"), 6);
  EXPECT_TRUE(thread->IsYielded());
  EXPECT_TRUE(thread->Animate());
  EXPECT_EQ(host->GetGlobalNumber("n"), 2);
  EXPECT_TRUE(thread->IsStopped());
  delete thread;
}

TEST_F(HostTest, RequireReadsThroughTheEngineFileLayer) {
  files.Put("lib/util.lua", "utilLoaded = (utilLoaded or 0) + 1\n");
  // Two requires of the same file run it only once, and the file is read through the path table.
  host->DoLuaString("require('lib/util.lua') ; require('lib/util.lua')");
  EXPECT_EQ(host->GetGlobalNumber("utilLoaded"), 1);
  EXPECT_TRUE(log.Lines().empty()) << log.Lines().front();
}

TEST_F(HostTest, SearchPathIsAssignedAsItIs) {
  const str old = TScript::GetSearchPath();
  EXPECT_STREQ(old.CStr(), "assets/?;?;../?;../../?");
  // The path is assigned to LUA_PATH exactly as given, quote and backslash included. The old value
  // is restored afterwards for the tests that follow.
  TScript::SetSearchPath("it's\\n/odd/?;?.lua");
  host->DoLuaString("seen = LUA_PATH");
  EXPECT_EQ(Text("seen"), "it's\\n/odd/?;?.lua");
  TScript::SetSearchPath(old);
}

TEST_F(HostTest, PopBoolTable) {
  struct Case {
    const char* expr;
    bool value;
    const char* logged;
  } cases[] = {{"nil", false, nullptr},
               {"true", true, nullptr},
               {"false", false, nullptr},
               {"0", false, nullptr},
               {"-2", true, nullptr},
               {"'yes'", false, "PopBool used on lua string yes"},
               {"{}", false, "PopBool used on a type that isn't a number, a boolean, or nil. (type: 5)"},
               {"L\"w\"", false, "PopBool used on a type that isn't a number, a boolean, or nil. (type: 9)"}};
  // Each case is pushed as a single value. PopBool must pop it, return the expected truth value
  // and log at most the given line.
  for (const Case& c : cases) {
    log.Clear();
    std::string code = std::string("return ") + c.expr;
    ASSERT_EQ(luaL_loadbuffer(L, code.c_str(), code.size(), "v"), 0);
    ASSERT_EQ(lua_pcall(L, 0, 1, 0), 0);
    EXPECT_EQ(host->PopBool(), c.value) << c.expr;
    EXPECT_EQ(lua_gettop(L), 0);
    if (c.logged) {
      ASSERT_EQ(log.Lines().size(), 1u) << c.expr;
      EXPECT_EQ(log.Lines()[0], c.logged);
    } else {
      EXPECT_TRUE(log.Lines().empty()) << c.expr;
    }
  }
}

TEST_F(HostTest, ValueHelpers) {
  // SetGlobal accepts both text and numbers under a global name.
  host->SetGlobal("name", str("text"));
  host->SetGlobal("num", 2.5);
  EXPECT_EQ(Text("name .. num"), "text2.5");
  EXPECT_EQ(host->GetGlobalNumber("num"), 2.5);
  // A missing global reads as 0, and a non-table global gives a null table handle.
  EXPECT_EQ(host->GetGlobalNumber("nothing"), 0);
  EXPECT_EQ(host->GetGlobalTable("num"), nullptr);
  host->DoLuaString("t = { 1, 2 }");
  TLuaTable* t = host->GetGlobalTable("t");
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->GetNumber(2.0, 0), 2);
  delete t;

  // The four results are popped from the top down, so the colour table comes first.
  Load("return 12, 'word', 7, { 0.5, '1', 'x' }");
  ASSERT_EQ(lua_pcall(L, 0, 4, 0), 0);
  // In { 0.5, '1', 'x' } the '1' converts to 1 and the 'x' to 0. The missing alpha also reads 0.
  EXPECT_EQ(host->PopColor(), TColor(0.5f, 1, 0, 0));
  // The number 7 pops as the text "7".
  EXPECT_STREQ(host->PopString().CStr(), "7");
  EXPECT_STREQ(host->PopString().CStr(), "word");
  EXPECT_EQ(host->PopNumber(), 12);
  EXPECT_EQ(lua_gettop(L), 0);
}

// ---- compiled code --------------------------------------------------------------------------

TEST_F(HostTest, ScriptCodeIsCachedWhileHeldAndRecompiledAfterRelease) {
  // While a or b is held, Get returns the same object even after the file changes, and DoLuaFile
  // runs the cached version 1. Once both are released, Get compiles again and gets version 2.
  files.Put("scripts/v.lua", "version = 1\n");
  auto a = TScriptCode::Get("scripts/v.lua", "", nullptr);
  ASSERT_TRUE(a);
  EXPECT_TRUE(a->IsKindOf(TScriptCode::ClassId()));
  EXPECT_TRUE(a->IsKindOf(TAsset::ClassId()));
  EXPECT_STREQ(a->GetClassName(), "TScriptCode");
  files.Put("scripts/v.lua", "version = 2\n");
  auto b = TScriptCode::Get("scripts/v.lua", "", nullptr);
  EXPECT_EQ(a, b);  // the same object, not compiled again
  EXPECT_TRUE(host->DoLuaFile("scripts/v.lua"));
  EXPECT_EQ(host->GetGlobalNumber("version"), 1);
  a.reset();
  b.reset();
  auto c = TScriptCode::Get("scripts/v.lua", "", nullptr);
  ASSERT_TRUE(c);
  ASSERT_EQ(luaL_loadbuffer(L, c->GetCode(), static_cast<size_t>(c->GetSize()), "v"), 0);
  ASSERT_EQ(lua_pcall(L, 0, 0, 0), 0);
  EXPECT_EQ(host->GetGlobalNumber("version"), 2);
}

TEST_F(HostTest, ScriptCodeFailures) {
  str error;
  // Every failure returns nullptr. For a missing or broken file the error text is filled, and in
  // the broken case it names the file.
  EXPECT_EQ(TScriptCode::Get("", "", &error), nullptr);
  EXPECT_EQ(TScriptCode::Get("scripts/none.lua", "", &error), nullptr);
  EXPECT_FALSE(error.IsEmpty());
  files.Put("scripts/broken.lua", "if then\n");
  error = str();
  EXPECT_EQ(TScriptCode::Get("scripts/broken.lua", "", &error), nullptr);
  EXPECT_NE(std::string(error.CStr()).find("broken.lua"), std::string::npos) << error.CStr();
  // A null error pointer is accepted and still gives nullptr.
  EXPECT_EQ(TScriptCode::Get("scripts/broken.lua", "", nullptr), nullptr);
}

TEST_F(HostTest, ChunkWriterAppendsPieces) {
  TChunkBuffer buffer;
  // Each call appends its bytes, embedded zeros included, and returns 1. A zero-length piece adds
  // nothing, so 3 + 0 + 2 = 5 bytes.
  EXPECT_EQ(ChunkWriterToBuffer(L, "abc", 3, &buffer), 1);
  EXPECT_EQ(ChunkWriterToBuffer(L, "", 0, &buffer), 1);
  EXPECT_EQ(ChunkWriterToBuffer(L, "\0d", 2, &buffer), 1);
  ASSERT_EQ(buffer.size, 5u);
  EXPECT_EQ(std::memcmp(buffer.data, "abc\0d", 5), 0);
  // The caller releases the collected data with std::free.
  std::free(buffer.data);
}

}  // namespace
