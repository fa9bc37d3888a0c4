/*
 * Hosts a script state, or a coroutine thread of one, as an animation task. It opens the base,
 * string and table libraries, adds a few helpers, runs strings, files and functions, and resumes
 * yielded coroutines from Animate. Each host records itself in the _SCRIPT global and in
 * LiveHosts, and a host that owns the whole state also sets the registry owner key; FromState
 * resolves a state back to a live host through these. Native code can hand table handles to the
 * host as temporaries, which are deleted at the next call made from outside any script call, as
 * counted by depth_.
 */
#include "scripting/TScript.h"

#include <cstring>
#include <unordered_set>

#include "base/log.h"
#include "files/paths.h"
#include "lauxlib.h"
#include "lualib.h"
#include "scripting/TLuaBinding.h"
#include "scripting/TScriptCode.h"
#include "scripting/runtimestate.h"

namespace {

str& SearchPath() {
  // Default for the LUA_PATH global that DoLuaString sets before every run.
  static str path("assets/?;?;../?;../../?");
  return path;
}

// Hosts alive now: _SCRIPT is trusted only when it names one of them.
std::unordered_set<const TScript*>& LiveHosts() {
  static std::unordered_set<const TScript*> hosts;
  return hosts;
}

// Registry key of the host that owns a state (the one that closes it).
char gOwnerKey;

// Defines DumpTable, which renders nested tables with two spaces of indent per level and stops
// descending past an indent of 10; its text goes to DebugOut.
const char kDumpTableSource[] =
    "function _Internal_DumpEntry( key, value, indent )\n"
    "  local s = string.rep( \" \", indent ) .. tostring( key ) .. \" -> \"\n"
    "  if type( value ) == \"table\" then\n"
    "    return s .. \"{\\n\" .. _Internal_DumpTable( value, indent + 2 ) .. string.rep( \" \", indent ) .. \"}\\n\"\n"
    "  end\n"
    "  return s .. tostring( value ) .. \"\\n\\n\"\n"
    "end\n"
    "function _Internal_DumpTable( t, indent )\n"
    "  indent = indent or 0\n"
    "  if indent > 10 then return string.rep( \" \", indent ) .. \"...\\n\" end\n"
    "  local s = \"\"\n"
    "  table.foreach( t, function( k, v ) s = s .. _Internal_DumpEntry( k, v, indent ) end )\n"
    "  return s\n"
    "end\n"
    "function DumpTable( t )\n"
    "  DebugOut( \"Dump Table: \\n\" .. _Internal_DumpTable( t, 2 ) )\n"
    "  _accumulated_table_data = \"\"\n"
    "end\n";

// Builds a closure with no parameters that calls f with the arguments it was given; only the first
// six are passed on.
const char kGetClosureSource[] =
    "function GetClosure( f, ... ) return function() return f( arg[1], arg[2], arg[3], arg[4], arg[5], arg[6] ); "
    "end; end";

int Alert(lua_State* L) {
  // Serves as the error handler of protected calls, so the error value is on top when it runs.
  const char* s = lua_tostring(L, -1);
  LogPrintf("Lua error: %s", s ? s : "(null)");
  return 0;
}

// Unpacks the last argument when it is a table: toparams({"a", "b", "c"}) returns "a", "b", "c"
// through raw reads of indices 1 to n, where n is lua_tablesize's count. A non-table or an empty
// table returns nothing.
int ToParams(lua_State* L) {
  const int t = lua_gettop(L);
  if (t == 0 || !lua_istable(L, t)) return 0;
  const int n = lua_tablesize(L, t);
  if (n <= 0) return 0;
  if (!lua_checkstack(L, n)) luaL_error(L, "too many results to unpack");
  for (int i = 1; i <= n; ++i) lua_rawgeti(L, t, i);
  return n;
}

// DebugOut is registered as this no-op, so DumpTable's output is discarded.
void DebugOutNoOp(str) {}

void PushRawGlobal(lua_State* L, const char* name) {
  lua_pushstring(L, name);
  lua_rawget(L, LUA_GLOBALSINDEX);
}

// A null pointer stores nil, which removes the global.
void SetLightGlobal(lua_State* L, const char* name, void* p) {
  lua_pushstring(L, name);
  if (p)
    lua_pushlightuserdata(L, p);
  else
    lua_pushnil(L);
  lua_rawset(L, LUA_GLOBALSINDEX);
}

void* ReadOwner(lua_State* L) {
  lua_pushlightuserdata(L, &gOwnerKey);
  lua_rawget(L, LUA_REGISTRYINDEX);
  void* p = lua_islightuserdata(L, -1) ? lua_touserdata(L, -1) : nullptr;
  lua_pop(L, 1);
  return p;
}

void SetSearchPathGlobal(lua_State* L, const str& path) {
  lua_pushstring(L, "LUA_PATH");
  lua_pushstring(L, path.CStr());
  lua_settable(L, LUA_GLOBALSINDEX);
}

}  // namespace

// A null state makes the host open its own state, which the destructor closes. The task starts
// stopped until a call leaves a coroutine to resume.
TScript::TScript(lua_State* state) : TAnimTask(nullptr), L(state ? state : lua_open()) {
  Stop();
  Init();
}

TScript::TScript(TLuaThread* thread) : TAnimTask(nullptr), L(thread->GetThread()), thread_(thread) {
  Stop();
  Init();
}

TScript::~TScript() {
  // Zeroing depth_ makes DeleteTemporaries free the handles even when the host is destroyed during
  // a script call.
  depth_ = 0;
  DeleteTemporaries();
  LiveHosts().erase(this);
  if (thread_) {
    // The state lives on: _SCRIPT must not keep naming this host.
    PushRawGlobal(L, "_SCRIPT");
    // _SCRIPT is rewritten only when it still names this host: it points to the registry owner if
    // that host is live, and is cleared otherwise.
    const bool named = lua_islightuserdata(L, -1) && lua_touserdata(L, -1) == this;
    lua_pop(L, 1);
    if (named) {
      void* owner = ReadOwner(L);
      SetLightGlobal(L, "_SCRIPT", LiveHosts().count(static_cast<TScript*>(owner)) ? owner : nullptr);
    }
    // Deleting the TLuaThread drops its anchor, so the coroutine becomes collectable while the
    // state stays open.
    delete thread_;
  } else {
    lua_close(L);
  }
}

void TScript::Init() {
  InstallScriptFileLayer();
  // Each luaopen call may leave values on the stack; resetting to top after each one keeps the
  // stack as it was found.
  const int top = lua_gettop(L);
  luaopen_base(L);
  lua_settop(L, top);
  luaopen_string(L);
  lua_settop(L, top);
  luaopen_table(L);
  lua_settop(L, top);
  lua_register(L, "_ALERT", Alert);
  RegisterLuaFunction(L, "DebugOut", &DebugOutNoOp);
  lua_register(L, "toparams", ToParams);
  lua_dobuffer(L, kDumpTableSource, sizeof kDumpTableSource - 1, "DumpTable");
  lua_settop(L, top);
  SetLightGlobal(L, "_SCRIPT", this);
  // Only a host that owns the state records itself as owner; thread hosts share the registry and
  // would overwrite the owner's entry.
  if (!thread_) {
    lua_pushlightuserdata(L, &gOwnerKey);
    lua_pushlightuserdata(L, this);
    lua_rawset(L, LUA_REGISTRYINDEX);
  }
  LiveHosts().insert(this);
}

// The new host owns the TLuaThread and deletes it when destroyed.
TScript* TScript::NewThread() { return new TScript(new TLuaThread(L)); }

TScript* TScript::FromState(lua_State* state) {
  PushRawGlobal(state, "_SCRIPT");
  void* p = lua_islightuserdata(state, -1) ? lua_touserdata(state, -1) : nullptr;
  lua_pop(state, 1);
  // Both pointers are checked against LiveHosts, so a stale _SCRIPT or owner entry is never
  // returned; _SCRIPT takes precedence over the owner.
  if (p && LiveHosts().count(static_cast<TScript*>(p))) return static_cast<TScript*>(p);
  p = ReadOwner(state);
  if (p && LiveHosts().count(static_cast<TScript*>(p))) return static_cast<TScript*>(p);
  return nullptr;
}

bool AddTemporaryTable(TLuaTable* table) {
  if (!table) return false;
  lua_State* L = table->GetState();
  TLuaStackGuard guard(L);
  TScript* host = TScript::FromState(L);
  // Without a live host the table is not taken and stays with the caller.
  if (!host) return false;
  host->AddTemporary(table);
  return true;
}

void TScript::AddTemporary(TLuaObjectWrapper* handle) { temporaries_.push_back(handle); }

void TScript::DeleteTemporaries() {
  // A call made from inside a native function (a script call nested in a script call) must not
  // delete the temporaries: the native that is still running reads its table arguments after the
  // nested call returns. They go at the next call made from outside any script call.
  if (depth_ > 0) return;
  std::vector<TLuaObjectWrapper*> doomed;
  // Swapping first leaves temporaries_ empty before any handle is deleted, so handles added
  // meanwhile go to the new list.
  doomed.swap(temporaries_);
  for (TLuaObjectWrapper* h : doomed) delete h;
}

str TScript::GetSearchPath() { return SearchPath(); }

void TScript::SetSearchPath(const str& path) { SearchPath() = path; }

bool TScript::IsYielded() const { return IsSuspendedInYield(L); }

bool TScript::OfferClosure() {
  // Pops the offered closure and declines, so RunFunction pushes it again and calls it itself.
  lua_pop(L, 1);
  return false;
}

namespace {
struct DepthGuard {
  // Counts nested script calls for the duration of RunFunction and Resume.
  explicit DepthGuard(int& d) : depth(d) { ++depth; }
  ~DepthGuard() { --depth; }
  int& depth;
};
}  // namespace

int TScript::RunFunction(int nargs, int nresults) {
  // This runs before depth_ rises, so only a call from outside any script call frees temporaries.
  DeleteTemporaries();
  DepthGuard nested(depth_);

  if (IsYielded() && nresults <= 1) {
    // The coroutine waits in a yield: wrap the call in a closure and offer it to the host.
    PushRawGlobal(L, "_ALERT");
    // _ALERT goes to stack index 1, the error-handler index given to lua_pcall, and is removed
    // after the call.
    lua_insert(L, 1);
    lua_getglobal(L, "GetClosure");
    if (lua_isnil(L, -1)) {
      lua_pop(L, 1);
      lua_dostring(L, kGetClosureSource);
      lua_getglobal(L, "GetClosure");
    }
    // With nargs 2 the top is [f a1 a2 GetClosure], and inserting at -4 puts GetClosure below f,
    // so the pcall with nargs + 1 arguments returns the closure.
    lua_insert(L, -nargs - 2);
    const int status = lua_pcall(L, nargs + 1, 1, 1);
    lua_remove(L, 1);
    if (status != 0) {
      lua_pop(L, 1);
      return status;
    }
    {
      // The closure is anchored and popped, and pushing it back from the handle lets it survive
      // OfferClosure's pop when the offer is declined. After the block the handle's registry slot
      // is cleared, but the pushed copy stays on the stack as a function taking no arguments.
      TLuaFunction closure(L);
      closure.PushOnto(L);
      if (OfferClosure()) return 0;
      closure.PushOnto(L);
    }
    nargs = 0;
  }

  lua_pushstring(L, "_ALERT");
  lua_gettable(L, LUA_GLOBALSINDEX);
  lua_insert(L, 1);
  const int status = lua_pcall(L, nargs, nresults, 1);
  lua_remove(L, 1);
  if (status != 0) {
    if (nresults > 1)
      LogPrintf("TScript::RunFunction failure. Too many return results? (%d, FAILURE CODE %d)", nresults, status);
    return status;
  }

  // A single function result is taken as a coroutine body: the task is started so that Animate
  // keeps resuming it, and it is resumed once straight away.
  if (!IsYielded() && nresults == 1 && lua_isfunction(L, -1)) {
    if (IsStopped()) Start(0, true, true, false);
    if (lua_resume(L, 0) != 0) {
      const char* s = lua_tostring(L, -1);
      LogPrintf("lua_resume error: %s", s ? s : "(null)");
    }
  }
  return 0;
}

void TScript::ReportStringError(const str& code, const char* when) {
  const int top = lua_gettop(L);
  // Only string or number error values are reported; other values stay on the stack unreported.
  if (lua_type(L, -1) == LUA_TSTRING || lua_type(L, -1) == LUA_TNUMBER) {
    str text = str::Format("Lua Error: %s\n\twhen %s", lua_tostring(L, -1), when);
    LogPrintf("DoLuaString %s %s", text.CStr(), code.CStr());
    lua_getglobal(L, "LuaErrorMessage");
    // A script may define LuaErrorMessage to show the text; failures inside it are logged, not
    // raised.
    if (!lua_isnil(L, -1)) {
      lua_pushstring(L, text.CStr());
      if (lua_pcall(L, 1, 0, 0) != 0) {
        const char* s = lua_tostring(L, -1);
        LogPrintf("Lua error: %s", s ? s : "(null)");
      }
    }
  }
  // Drops only what the report pushed; the error value stays until the caller's settop.
  lua_settop(L, top);
}

// A failure leaves the stack as it was found, the error value included. The callers run texts
// without results and never pop after a failure, so a value left behind would stay for the life
// of the state, one more with every failing text, until the stack overflows.
void TScript::DoLuaString(const str& code, int length, int nresults) {
  SetSearchPathGlobal(L, SearchPath());
  const int top = lua_gettop(L);
  // A length of -1 means the whole text, other negatives mean none, and a longer length is
  // clamped: 100 on a 40-character text loads 40.
  const size_t size = length == -1 ? static_cast<size_t>(code.Length()) : static_cast<size_t>(length < 0 ? 0 : length);
  if (luaL_loadbuffer(L, code.CStr(), size > static_cast<size_t>(code.Length()) ? code.Length() : size,
                      code.CStr()) != 0) {
    ReportStringError(code, "parsing");
    lua_settop(L, top);
    return;
  }
  // At least one result is requested even for nresults 0, so a returned function can still start a
  // coroutine; the extra result is popped at the end.
  if (RunFunction(0, nresults ? nresults : 1) != 0) {
    ReportStringError(code, "running");
    lua_settop(L, top);
    return;
  }
  if (nresults == 0 && lua_gettop(L) > 0) lua_pop(L, 1);
}

bool TScript::DoLuaFile(const str& name) {
  if (name.IsEmpty() || !FileExists(name)) return false;
  const int top = lua_gettop(L);
  str error;
  std::shared_ptr<TScriptCode> code = TScriptCode::Get(name, SearchPath(), &error);
  // A missing code object counts as a file error with no error value on the stack.
  const int loaded = code ? luaL_loadbuffer(L, code->GetCode(), static_cast<size_t>(code->GetSize()), name.CStr())
                          : LUA_ERRFILE;
  if (loaded != 0) {
    if (!code && error.IsEmpty()) error = str::Format("cannot read %s", name.CStr());
    lua_getglobal(L, "_ALERT");
    // With error text, the text is passed to _ALERT. Otherwise the load's error value is the
    // argument, and the insert moves _ALERT beneath it.
    if (!error.IsEmpty())
      lua_pushstring(L, error.CStr());
    else
      lua_insert(L, -2);
    lua_pcall(L, 1, 0, 0);
    lua_settop(L, top);
    return false;
  }
  // The single result is dropped by the settop that follows; a returned function has already been
  // resumed by RunFunction.
  const int status = RunFunction(0, 1);
  lua_settop(L, top);
  if (status != 0) {
    LogPrintf("Failed to run script %s: %d", name.CStr(), status);
    return false;
  }
  return true;
}

int TScript::Resume(int nargs) {
  DeleteTemporaries();
  DepthGuard nested(depth_);
  const int status = lua_resume(L, nargs);
  // The error value is popped after logging, so failures do not pile up on the thread's stack.
  if (status != 0) {
    const char* s = lua_tostring(L, -1);
    LogPrintf("lua_resume ERROR: %s", s ? s : "(null)");
    lua_pop(L, 1);
  }
  return status;
}

bool TScript::Animate() {
  // The task stops once a resume fails or the coroutine has finished rather than yielded.
  if (Resume(0) != 0 || !IsYielded()) Stop();
  return true;
}

double TScript::PopNumber() {
  const double v = lua_tonumber(L, -1);
  lua_pop(L, 1);
  return v;
}

str TScript::PopString() {
  str s = GetLuaStringArg(L, -1);
  lua_pop(L, 1);
  return s;
}

TColor TScript::PopColor() {
  float c[4];
  for (int i = 0; i < 4; ++i) {
    // After i reads, the stack top is [table c1 … ci], so for i = 2 the table sits at -3.
    // Non-numeric entries give 0, and the final pop removes the four entries and the table.
    lua_rawgeti(L, -1 - i, i + 1);  // the table sits below the entries read so far
    c[i] = static_cast<float>(lua_tonumber(L, -1));
  }
  lua_pop(L, 5);
  return TColor(c[0], c[1], c[2], c[3]);
}

bool TScript::PopBool() {
  bool v = false;
  switch (lua_type(L, -1)) {
    case LUA_TNIL:
      break;
    case LUA_TBOOLEAN:
      v = lua_toboolean(L, -1) != 0;
      break;
    // Numbers count as true when nonzero; strings and other types are logged and give false.
    case LUA_TNUMBER:
      v = lua_tonumber(L, -1) != 0;
      break;
    case LUA_TSTRING:
      LogPrintf("PopBool used on lua string %s", lua_tostring(L, -1));
      break;
    default:
      LogPrintf("PopBool used on a type that isn't a number, a boolean, or nil. (type: %d)", lua_type(L, -1));
      break;
  }
  lua_pop(L, 1);
  return v;
}

void TScript::SetGlobal(const str& name, const str& value) {
  lua_pushstring(L, name.CStr());
  lua_pushstring(L, value.CStr());
  lua_settable(L, LUA_GLOBALSINDEX);
}

void TScript::SetGlobal(const str& name, double value) {
  lua_pushstring(L, name.CStr());
  lua_pushnumber(L, value);
  lua_settable(L, LUA_GLOBALSINDEX);
}

TLuaTable* TScript::GetGlobalTable(const str& name) {
  lua_getglobal(L, name.CStr());
  if (!lua_istable(L, -1)) {
    lua_pop(L, 1);
    return nullptr;
  }
  // The caller owns the returned handle, which anchors and pops the global; a non-table leaves the
  // stack unchanged.
  return new TLuaTable(L);
}

double TScript::GetGlobalNumber(const str& name) {
  lua_getglobal(L, name.CStr());
  // A nil global gives 0, as does any non-numeric value through lua_tonumber.
  const double v = lua_isnil(L, -1) ? 0 : lua_tonumber(L, -1);
  lua_pop(L, 1);
  return v;
}
