/*
 * Gives messages a per-class identity, a set of messages that still hold a target, and the binding
 * that hands messages to scripts as userdata. SetTarget and the destructor keep the Targeted set
 * matching exactly the messages with a non-null target, so ForgetTarget can reach every one of
 * them. PushLuaMessage attaches the shared metatable, creating it on first use, and its __gc
 * deletes the message. IsLuaMessage recognises such values by comparing metatables, and
 * TLuaMessageWrapper uses it to copy a script message into a native one.
 */
#include "scripting/TMessage.h"

#include <cstring>
#include <unordered_set>

#include "scripting/TLuaBinding.h"

namespace {
// Only the addresses of these two chars matter: each serves as a distinct TClassId.
char gMessageTag;
char gWrapperTag;

void DeleteMessage(TMessage* message) { delete message; }

// Live messages that have a target.
std::unordered_set<TMessage*>& Targeted() {
  static std::unordered_set<TMessage*> messages;
  return messages;
}

// __index of script messages: "type" and "name"; nil for other keys, nothing for a nil message.
int MessageIndex(lua_State* L) {
  // A nil message returns zero values rather than nil.
  if (lua_isnil(L, 1)) return 0;
  TMessage* m = IsLuaMessage(L, 1) ? static_cast<TMessage*>(lua_touserdata(L, 1)) : nullptr;
  const char* key = lua_type(L, 2) == LUA_TSTRING ? lua_tostring(L, 2) : nullptr;
  if (m && key && std::strcmp(key, "type") == 0) {
    lua_pushnumber(L, m->GetType());
  } else if (m && key && std::strcmp(key, "name") == 0) {
    lua_pushstring(L, m->GetName().CStr());
  } else {
    lua_pushnil(L);
  }
  return 1;
}

void PushMessageMetatable(lua_State* L) {
  lua_pushstring(L, kMessageMetatableName);
  lua_gettable(L, LUA_REGISTRYINDEX);
}
}  // namespace

TMessage::TMessage(int type, const str& name, TWindow* target) : type_(type), name_(name), target_(nullptr) {
  SetTarget(target);
}

TMessage::~TMessage() {
  if (target_) Targeted().erase(this);
}

// The message is inserted when it goes from no target to a target and erased when it goes from a
// target to none; a change between two targets leaves membership as it is.
void TMessage::SetTarget(TWindow* target) {
  if (target && !target_)
    Targeted().insert(this);
  else if (!target && target_)
    Targeted().erase(this);
  target_ = target;
}

void TMessage::ForgetTarget(const TWindow* window) {
  if (!window) return;
  for (auto it = Targeted().begin(); it != Targeted().end();) {
    if ((*it)->target_ == window) {
      (*it)->target_ = nullptr;
      // erase returns the next iterator, so clearing matches during the loop skips none.
      it = Targeted().erase(it);
    } else {
      ++it;
    }
  }
}

const char* TMessage::GetClassName() const { return "TMessage"; }

bool TMessage::IsKindOf(TClassId id) const { return id == ClassId(); }

TClassId TMessage::ClassId() { return &gMessageTag; }

TLuaMessageWrapper::TLuaMessageWrapper(lua_State* L)
    : TMessage(0, str(), nullptr),
      message_(IsLuaMessage(L, -1) ? static_cast<TMessage*>(lua_touserdata(L, -1)) : nullptr),
      value_(L) {
  if (message_) {
    SetType(message_->GetType());
    SetName(message_->GetName());
    // This also puts the wrapper in the Targeted set, so ForgetTarget clears the wrapper as well
    // as the script's message.
    SetTarget(message_->GetTarget());
  }
}

const char* TLuaMessageWrapper::GetClassName() const { return "TLuaMessageWrapper"; }

bool TLuaMessageWrapper::IsKindOf(TClassId id) const { return id == ClassId() || TMessage::IsKindOf(id); }

TClassId TLuaMessageWrapper::ClassId() { return &gWrapperTag; }

void CreateMessageMetatable(lua_State* L) {
  lua_pushstring(L, kMessageMetatableName);
  lua_newtable(L);
  RegisterLuaField(L, -1, "__gc", &DeleteMessage);
  lua_pushstring(L, "__index");
  lua_pushcclosure(L, MessageIndex, 0);
  // The stack is [name table "__index" closure], so index -3 is the new table; the next settable
  // stores registry[name] = table.
  lua_settable(L, -3);
  lua_settable(L, LUA_REGISTRYINDEX);
}

void PushLuaMessage(lua_State* L, TMessage* message) {
  PushMessageMetatable(L);
  const bool missing = !lua_istable(L, -1);
  lua_pop(L, 1);
  if (missing) CreateMessageMetatable(L);  // a message without it would never be deleted
  lua_pushboxedpointer(L, message);
  PushMessageMetatable(L);
  lua_setmetatable(L, -2);
}

bool IsLuaMessage(lua_State* L, int idx) {
  if (lua_type(L, idx) != LUA_TUSERDATA || !lua_getmetatable(L, idx)) return false;
  PushMessageMetatable(L);
  // lua_getmetatable pushed the metatable only when it returned nonzero, so here both metatables
  // are on the stack and both are popped.
  const bool same = lua_rawequal(L, -1, -2) != 0;
  lua_pop(L, 2);
  return same;
}
