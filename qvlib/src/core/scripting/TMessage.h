// Messages: the engine's unit of notification between windows, listeners and scripts. A message
// pushed to a script becomes a boxed pointer with the registry metatable "qvMessageMetatable" and
// belongs to the script from then on (its __gc deletes it).
#pragma once
#include "base/classid.h"
#include "base/str.h"
#include "lua.h"
#include "scripting/TLuaObjectWrapper.h"

class TWindow;

class TMessage {
 public:
  TMessage(int type, const str& name, TWindow* target);
  virtual const char* GetClassName() const;
  // Derived classes answer true for their own id and ask their base otherwise.
  virtual bool IsKindOf(TClassId id) const;
  virtual ~TMessage();
  static TClassId ClassId();

  int GetType() const { return type_; }
  void SetType(int type) { type_ = type; }
  const str& GetName() const { return name_; }
  void SetName(const str& name) { name_ = name; }
  TWindow* GetTarget() const { return target_; }
  void SetTarget(TWindow* target);
  // Every live message aimed at the window loses its target, so that a message kept (queued, or
  // held by a script and posted again later) never reaches a window that is gone.
  static void ForgetTarget(const TWindow* window);

 private:
  int type_;
  str name_;
  TWindow* target_;
};

// A message made from a script message value: keeps the value (and so the script's message)
// alive and copies its type, name and target. A value that is not a script message leaves the
// wrapper empty (type 0, empty name, no target).
class TLuaMessageWrapper : public TMessage {
 public:
  // Takes the value on top of L's stack and pops it.
  explicit TLuaMessageWrapper(lua_State* L);
  const char* GetClassName() const override;
  bool IsKindOf(TClassId id) const override;
  static TClassId ClassId();
  // The script's message, or null when the value was not one.
  TMessage* GetLuaMessage() const { return message_; }
  const TLuaObjectWrapper& GetValue() const { return value_; }

 private:
  TMessage* message_;
  TLuaObjectWrapper value_;
};

// The registry name of the metatable of script messages.
inline constexpr const char* kMessageMetatableName = "qvMessageMetatable";

// Makes registry["qvMessageMetatable"] with __gc (deletes the message) and __index (answers
// "type" and "name", nil for other keys); replaces an earlier one.
void CreateMessageMetatable(lua_State* L);
// Pushes the message as a boxed pointer with the message metatable (made first when the state
// has none yet); the script owns the message from then on.
void PushLuaMessage(lua_State* L, TMessage* message);
// True when the value at idx is a message pushed by PushLuaMessage.
bool IsLuaMessage(lua_State* L, int idx);
