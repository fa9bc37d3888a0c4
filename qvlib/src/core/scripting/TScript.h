// The script host: runs code on one script state, or on one coroutine thread of a state, and is
// the timed task that resumes a coroutine started by a script once per pass until it finishes.
// Every state a host sets up gets the base, string and table libraries, _ALERT, a no-op DebugOut,
// toparams, DumpTable and the global _SCRIPT that names the host for native calls.
#pragma once
#include <vector>

#include "base/TVec.h"
#include "base/str.h"
#include "lua.h"
#include "scripting/TLuaObjectWrapper.h"
#include "ui/TAnimTask.h"

class TScript : public TAnimTask {
 public:
  // Opens a state of its own for null; a host without a thread closes its state when destroyed.
  explicit TScript(lua_State* L = nullptr);
  ~TScript() override;
  TScript(const TScript&) = delete;
  TScript& operator=(const TScript&) = delete;

  // A new host on a new coroutine thread of this state; it owns the thread, the caller owns it.
  TScript* NewThread();

  // Calls the function below its nargs arguments, protected; 0 or the failure status. A single
  // function result starts as this host's coroutine (the task becomes due at once).
  int RunFunction(int nargs, int nresults);
  // Loads and runs a text of code; failures are logged and passed to the global LuaErrorMessage.
  void DoLuaString(const str& code, int length = -1, int nresults = 0);
  // Runs a script file through its compiled code; true when it ran without error.
  bool DoLuaFile(const str& name);
  // Resumes this host's coroutine; a failure is logged and its message popped.
  int Resume(int nargs);
  bool Animate() override;
  // Offered a closure (on top of the stack) while the coroutine is suspended. This host refuses
  // it (pops it, returns false) so that it runs at once; a host that takes it runs it itself.
  virtual bool OfferClosure();
  // The coroutine of the state is suspended in a yield.
  bool IsYielded() const;
  void AddTemporary(TLuaObjectWrapper* handle);

  static str GetSearchPath();
  static void SetSearchPath(const str& path);

  double PopNumber();
  str PopString();
  TColor PopColor();
  bool PopBool();
  void SetGlobal(const str& name, const str& value);
  void SetGlobal(const str& name, double value);
  TLuaTable* GetGlobalTable(const str& name);
  double GetGlobalNumber(const str& name);

  lua_State* GetState() const { return L; }
  // The host that _SCRIPT of the state designates, when it is a live host.
  static TScript* FromState(lua_State* L);

 protected:
  lua_State* L;

 private:
  explicit TScript(TLuaThread* thread);
  void Init();
  void DeleteTemporaries();
  void ReportStringError(const str& code, const char* when);

  TLuaThread* thread_ = nullptr;
  std::vector<TLuaObjectWrapper*> temporaries_;
  // Calls of this host under way: a call nested inside a native function must not delete the
  // table arguments that the native function is still using.
  int depth_ = 0;
};

// Makes luaL_loadfile (and with it require, dofile and loadfile) read through the engine's file
// layer: the path table, the packs and the memory files. Idempotent.
void InstallScriptFileLayer();
