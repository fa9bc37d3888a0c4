/*
 * Hosts the window system's script state. The constructor registers the window functions, the base
 * "Window" type and the message metatable, then runs the built-in dialog chunk. RegisterType
 * defines a script constructor for each type and records its creator. GenericCreate finds that
 * creator through the table's "typename", and CreateWindow adds the window and makes it the
 * current parent until PopWindow. ForwardMessage hands messages and commands to the script in one
 * of three ways: queued in script globals, passed into the coroutine parked by HandleGetMessage,
 * or run at once. The movie is owned here, and FinishMovie resumes a parked coroutine once the
 * movie ends.
 */
#include "ui/TWindowScript.h"

#include <algorithm>

#include "flash/TFlashMovie.h"
#include "lauxlib.h"
#include "scripting/TLuaBinding.h"
#include "scripting/TMessage.h"
#include "ui/TWindowStyle.h"

namespace {

// Pops the value on top of the stack into the named global: the name is slid beneath the value so
// that settable consumes both and the stack ends one lower.
void SetGlobalFromTop(lua_State* L, const char* name) {
  lua_pushstring(L, name);
  lua_insert(L, -2);
  lua_settable(L, LUA_GLOBALSINDEX);
}

// Calls the function on top of the stack with no arguments, _ALERT reporting its errors.
void CallReportingErrors(lua_State* L) {
  if (!lua_isfunction(L, -1)) {
    lua_pop(L, 1);
    return;
  }
  // The handler is slid beneath the function, so after the pcall the stack holds the handler and
  // one result; settop to handler - 1 drops both, leaving the stack one below where it started.
  lua_getglobal(L, "_ALERT");
  lua_insert(L, -2);
  const int handler = lua_gettop(L) - 1;
  lua_pcall(L, 0, 1, handler);
  lua_settop(L, handler - 1);
}

}  // namespace

TWindowScript::TWindowScript(lua_State* L) : TScript(L) {
  RegisterWindowScriptFunctions(this);
  RegisterType("Window", TWindow::GetCreator());
  CreateMessageMetatable(GetState());
  int size = 0;
  const unsigned char* chunk = GetScreenInitChunk(&size);
  // The guard puts the stack back after the chunk runs, whatever the chunk leaves on it.
  TLuaStackGuard guard(GetState());
  lua_dobuffer(GetState(), reinterpret_cast<const char*>(chunk), static_cast<size_t>(size), "gScreenInit");
}

TWindowScript::~TWindowScript() {
  // The movie stops before the stack is cleared.
  StopMovie();
  lua_settop(GetState(), 0);
}

void TWindowScript::PopWindow() {
  // The bottom entry is the modal parent set by SetModalParent, so it survives any number of pops.
  if (parentStack_.size() > 1) parentStack_.pop_back();
}

void TWindowScript::SetModalParent(TWindow* window) {
  parentStack_.clear();
  if (window) parentStack_.push_back(window);
}

bool TWindowScript::IsParent(const TWindow* window) const {
  return std::find(parentStack_.begin(), parentStack_.end(), window) != parentStack_.end();
}

void TWindowScript::RegisterType(const str& typeName, TWindowCreator creator) {
  // For a type name such as "Button" this defines the script function Button(table). It calls
  // Creating('Button', table), stores typename = 'Button' in the table and returns a closure that
  // runs DoWindow on it.
  DoLuaString(str::Format("function %s( table )\tCreating( '%s', table );\ttable.typename='%s';\n"
                          "\treturn function() DoWindow( table ) end end;",
                          typeName.CStr(), typeName.CStr(), typeName.CStr()));
  windowTypes_[typeName] = creator;
}

TWindowCreator TWindowScript::GetCreator(const str& typeName) const {
  auto it = windowTypes_.find(typeName);
  return it == windowTypes_.end() ? nullptr : it->second;
}

int TWindowScript::GenericCreate(lua_State* state) {
  // Extra arguments are dropped so that the description table is at index 1 and on top.
  lua_settop(state, 1);
  lua_pushvalue(state, 1);
  TLuaTable table(state);
  TWindowStyle style(&table);
  TWindowCreator creator = GetCreator(style.GetString("typename", str()));
  if (!creator) return 0;
  TWindow* window = creator();
  // A creator that answers its own address made no window.
  if (!window || reinterpret_cast<void*>(window) == reinterpret_cast<void*>(creator)) return 0;
  // The description table is on top of the stack for CreateWindow.
  if (!CreateWindow(window)) delete window;  // refused by its parent: nobody else holds it
  return 0;
}

bool TWindowScript::CreateWindow(TWindow* window) {
  TWindow* parent = GetParentWindow();
  // The window is added before Init, so a refused window has not been initialised and the caller
  // still owns it.
  if (!parent || !parent->AddChild(window, true)) return false;
  lua_State* state = GetState();
  lua_pushvalue(state, -1);
  TLuaTable table(state);
  TWindowStyle style(&table);
  window->Init(style);
  // The window becomes the current parent only after Init, so windows created next nest under it.
  // The globals then carry its size, for example "gDialogWidth = 320; gDialogHeight= 200 ;".
  PushParent(window);
  DoLuaString(str::Format("gDialogWidth = %d; gDialogHeight= %d ;", window->GetWidth(), window->GetHeight()));
  return true;
}

void TWindowScript::PushMessage(TMessage* message) {
  lua_State* state = GetState();
  if (message->IsKindOf(TLuaMessageWrapper::ClassId())) {
    static_cast<TLuaMessageWrapper*>(message)->GetValue().PushOnto(state);
    delete message;
  } else {
    PushLuaMessage(state, message);
  }
}

void TWindowScript::ForwardMessage(TMessage* message, TLuaFunction* command) {
  lua_State* state = GetState();
  // Not parked: the message and the command go to the script's queue tables through temporary
  // globals, and each global is set back to nil afterwards.
  if (!IsYielded()) {
    if (message) {
      PushMessage(message);
      SetGlobalFromTop(state, "gMessageToQueue");
      DoLuaString("table.insert(gMessageQueue,gMessageToQueue); gMessageToQueue=nil;");
    }
    if (command) {
      command->PushOnto(state);
      SetGlobalFromTop(state, "gMessageCommand");
      DoLuaString("table.insert(gCommandQueue,gMessageCommand); gMessageCommand=nil;");
    }
    return;
  }
  // Parked in GetMessage: the coroutine is resumed with the message (a fresh TMessage when there
  // is none) and the command as a second value. A failed resume marks the wait as failed.
  if (waitState_ == kWaitForMessage) {
    PushMessage(message ? message : new TMessage(8, str(), nullptr));
    int nargs = 1;
    if (command) {
      command->PushOnto(state);
      ++nargs;
    }
    if (Resume(nargs) != 0) waitState_ = kWaitFailed;
    return;
  }
  // Parked for something else: the message is dropped, and the command runs at once with errors
  // reported through _ALERT.
  delete message;
  if (command) {
    command->PushOnto(state);
    CallReportingErrors(state);
  }
}

int TWindowScript::HandleGetMessage(lua_State* state) {
  // A non-nil first argument is converted to int and passed to Start as the timeout; nil or no
  // argument calls Stop.
  if (lua_gettop(state) >= 1 && !lua_isnil(state, 1))
    Start(static_cast<int>(luadispatch::SaturatingCast<int>(lua_tonumber(state, 1))), true, true, false);
  else
    Stop();
  waitState_ = kWaitForMessage;
  // The coroutine yields exactly one value, the global gYieldResult.
  lua_settop(state, 0);
  lua_getglobal(state, "gYieldResult");
  return lua_yield(state, 1);
}

bool TWindowScript::OfferClosure() {
  lua_State* state = GetState();
  // The value on top is resumed as the second of two values, with nil as the first.
  lua_pushnil(state);
  lua_insert(state, -2);
  return Resume(2) == 0;
}

bool TWindowScript::StartMovie(const str& name, bool translate, bool allowInput) {
  // An empty name fails without touching a movie that is already playing.
  if (name.IsEmpty()) return false;
  StopMovie();
  movie_ = new TFlashMovie(name.CStr());
  if (movie_->Start(false, translate, allowInput)) return true;
  delete movie_;
  movie_ = nullptr;
  return false;
}

bool TWindowScript::IsMoviePlaying() const { return movie_ && movie_->IsPlaying(); }

void TWindowScript::StopMovie() {
  if (!movie_) return;
  // movie_ is cleared before Stop runs, so any call that Stop leads back into finds no movie.
  TFlashMovie* movie = movie_;
  movie_ = nullptr;
  movie->Stop();
  delete movie;
}

void TWindowScript::FinishMovie() {
  if (!movie_) return;
  TLuaStackGuard guard(GetState());
  StopMovie();
  // A coroutine parked in the script resumes with no values.
  if (IsYielded()) Resume(0);
}
