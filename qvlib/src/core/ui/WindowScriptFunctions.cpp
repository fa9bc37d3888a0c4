// The global functions through which scripts create and drive windows. Most look a window up by
// name and call one operation on it. "Top" functions search the subtree of the top modal window;
// "parent" functions act on the window script's current parent (the window under construction,
// else the top modal window). Both do nothing when there is no such window.
#include <cctype>
#include <new>

#include "app/TPlatform.h"
#include "base/ConfigMap.h"
#include "base/log.h"
#include "display/TRenderer.h"
#include "files/TStringTable.h"
#include "scripting/TLuaBinding.h"
#include "gfx/TTexture.h"
#include "scripting/TLuaObjectWrapper.h"
#include "scripting/TMessage.h"
#include "ui/TButton.h"
#include "ui/TImage.h"
#include "ui/TModalWindow.h"
#include "ui/TText.h"
#include "ui/TWindowManager.h"
#include "ui/TWindowScript.h"
#include "ui/TWindowStyle.h"

// Classifies by the lead byte alone: 0xF0 and above give 4, 0xE0 and above 3, 0xC0 and above 2
// (0xC3 gives 2). ASCII and stray continuation bytes give 1, and no following bytes are checked.
int Utf8SequenceLength(const unsigned char* p) {
  if (*p == 0) return 0;
  if (*p >= 0xF0) return 4;
  if (*p >= 0xE0) return 3;
  if (*p >= 0xC0) return 2;
  return 1;
}

namespace {

TModalWindow* AsModal(TWindow* w) {
  return w && w->IsKindOf(TModalWindow::ClassId()) ? static_cast<TModalWindow*>(w) : nullptr;
}

TWindow* TopModal() {
  TWindowManager* wm = GetWindowManager();
  return wm ? wm->GetTopModal() : nullptr;
}

// The named window under the top modal window.
TWindow* FindInTop(const str& name) {
  TWindow* top = TopModal();
  return top ? top->FindChild(name, -1) : nullptr;
}

// The named window under the top modal window, else under each of its ancestors in turn.
TWindow* FindUpwards(const str& name) {
  // The first match wins, searching from the top modal window outward.
  for (TWindow* w = TopModal(); w; w = w->GetParent())
    if (TWindow* found = w->FindChild(name, -1)) return found;
  return nullptr;
}

// Posts the script message at index 1 wrapped for the engine; target set when given.
int PostScriptMessage(lua_State* L, bool toParent) {
  // Only the message argument is kept, so the wrapper takes the value at index 1.
  lua_settop(L, 1);
  auto* wrapper = new TLuaMessageWrapper(L);
  TWindowManager* wm = GetWindowManager();
  // The wrapper already exists, so it is deleted when there is no manager to take it.
  if (!wm) {
    delete wrapper;
    return 0;
  }
  if (toParent) {
    TWindow* top = wm->GetTopModal();
    // The target is the top modal window's parent, which is null when the top window has no
    // parent.
    wrapper->SetTarget(top ? top->GetParent() : nullptr);
  }
  wm->PostMessage(wrapper);
  return 0;
}

// The script functions that need the window script; lives in a userdata of the script's state,
// so it is there for every call the state can make.
struct WindowFunctions {
  // This is a plain pointer, so the struct is trivially destructible, and Lua freeing the userdata
  // without running a destructor loses nothing.
  TWindowScript* script;

  TWindow* Parent() const { return script->GetParentWindow(); }

  // The second argument is accepted and ignored.
  void PostCreate(TLuaTable* table, str) {
    if (TWindow* parent = Parent()) parent->PostCreate(TWindowStyle(table));
  }

  str GetLabel(const str& name) {
    // With no top modal window this answers ""; a missing name gives, for example,
    // "ok_is_not_found".
    if (!TopModal()) return str();
    TWindow* w = FindInTop(name);
    if (!w) return name + "_is_not_found";
    if (TText* text = TText::Cast(w)) return text->GetText();
    if (TButton* button = TButton::Cast(w)) return button->GetLabel();
    return name + "_is_not_a_TText_window_or_TButton";
  }

  void RegisterHotkey(const str& key, const str& buttonName) {
    if (key.IsEmpty()) return;
    // Only a top window that is a TModalWindow takes hotkeys; otherwise the call does nothing.
    if (TModalWindow* top = AsModal(TopModal())) top->SetHotKey(key, buttonName);
  }

  void SetLabel(const str& name, const str& text) {
    TWindow* w = FindInTop(name);
    // A text window takes precedence; a window that is neither a text window nor a button is left
    // alone.
    if (TText* t = TText::Cast(w))
      t->SetText(text);
    else if (TButton* button = TButton::Cast(w))
      button->SetLabel(text);
  }

  void SetBitmap(const str& name, const str& file, float scale) {
    if (TImage* image = TImage::Cast(FindInTop(name))) image->SetTexture(TTexture::Get(file, 0), scale);
  }

  void SetPosition(const str& name, int x, int y) {
    TWindow* w = FindInTop(name);
    if (!w) return;
    // The coordinates are clamped, then resolved against the parent's size (0 without a parent),
    // before the window moves.
    w->ClampLayoutNumbers(&x, &y, nullptr, nullptr);
    TWindow* parent = w->GetParent();
    TWindow::ResolvePosition(x, parent ? parent->GetWidth() : 0, w->GetWidth(), false);
    TWindow::ResolvePosition(y, parent ? parent->GetHeight() : 0, w->GetHeight(), false);
    w->SetPosition(x, y);
  }

  int SetCommand(lua_State* L) {
    // Takes raw arguments: 1 is the button name and 2 the function. A function argument is copied
    // to the top for the TLuaFunction handle to take.
    const char* name = lua_tostring(L, 1);
    TButton* button = name ? TButton::Cast(FindInTop(name)) : nullptr;
    if (!button || !lua_isfunction(L, 2)) return 0;
    lua_pushvalue(L, 2);
    button->SetAction(new TButton::LuaAction(new TLuaFunction(L)));
    return 0;
  }

  void SetWindowName(const str& name) {
    if (TWindow* parent = Parent()) parent->SetName(name);
  }

  void DoSelectLayer(int layer) {
    TWindow* parent = Parent();
    // Only a parent that is a TLayeredWindow changes its layer.
    if (parent && parent->IsKindOf(TLayeredWindow::ClassId())) static_cast<TLayeredWindow*>(parent)->SelectLayer(layer);
  }

  void PopWindow() { script->PopWindow(); }

  void RealSetFocus(const str& name) {
    TWindow* parent = Parent();
    TWindowManager* wm = GetWindowManager();
    // The name is searched under the current parent, not the top modal window; an unknown name
    // passes null to SetFocus.
    if (parent && wm) wm->SetFocus(parent->FindChild(name, -1));
  }

  int HandleGetMessage(lua_State* L) { return script->HandleGetMessage(L); }
  int GenericCreate(lua_State* L) { return script->GenericCreate(L); }

  TMessage* CreateCloseMessage() {
    TWindow* parent = Parent();
    // The message text is the current parent's id string, or "" without a parent.
    return new TMessage(1, parent ? parent->GetIdString() : str(), nullptr);
  }

  bool StartMovie(const str& name, bool translate, bool allowInput) {
    return script->StartMovie(name, translate, allowInput);
  }
  bool IsMoviePlaying() { return script->IsMoviePlaying(); }
  void StopMovie() { script->StopMovie(); }

  bool ImageLoaded(const str& name) {
    TImage* image = TImage::Cast(FindInTop(name));
    // True only for a found image window that has a texture.
    return image && image->GetTexture();
  }

  // A window still on the modal stack or the parent stack (or holding one) is in use: deleting it
  // would leave the stack naming freed memory.
  void DestroyWindow(const str& name) {
    TWindow* parent = Parent();
    TWindowManager* wm = GetWindowManager();
    TWindow* w = parent ? parent->FindChild(name, -1) : nullptr;
    // Only windows found under the current parent that have a parent of their own can be
    // destroyed.
    if (!w || !w->GetParent() || !wm) return;
    TWindow* top = wm->GetTopModal();
    if ((top && top->IsDescendantOf(w)) || parent->IsDescendantOf(w)) {
      LogPrintf("ERROR: DestroyWindow: window '%s' is in use and stays", name.CStr());
      return;
    }
    // The window is detached first, so the tree no longer reaches it while the manager holds it
    // for deletion.
    w->GetParent()->RemoveChild(w);
    wm->DeleteWindow(w);
  }

  void DoFitToChildren() {
    if (TWindow* parent = Parent()) parent->FitToChildren();
  }
};

// Named apart: several of these share their names with platform functions.
namespace fn {

str TagHotKey(const str& key, const str& label, str) {
  if (key.IsEmpty()) return label;
  // Only the key's last character is used, matched case-insensitively against the label's first
  // such character. For example, key "Ctrl+S" with label "Save" gives "<u>S</u>ave".
  const char c = key.CStr()[key.Length() - 1];
  const char* text = label.CStr();
  for (int i = 0; i < label.Length(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) != std::tolower(static_cast<unsigned char>(c))) continue;
    return label.Substr(0, i) + "<u>" + label.Substr(i, 1) + "</u>" + label.Substr(i + 1);
  }
  return label;
}

// Answers two strings: the label without its first '&', and "@" followed by the character after
// the '&'. "&Open" gives "Open" and "@O", while "Save&" gives "Save" and "". The second result is
// "" when the next byte is the end or a UTF-8 lead byte, and without any '&' the label comes back
// unchanged with "".
int StripKeyFromLabel(lua_State* L) {
  const str label = GetLuaStringArg(L, 1);
  const char* text = label.CStr();
  for (int i = 0; i < label.Length(); ++i) {
    if (text[i] != '&') continue;
    const auto next = static_cast<unsigned char>(text[i + 1]);
    PushLuaString(L, label.Substr(0, i) + label.Substr(i + 1));
    PushLuaString(L, next != 0 && next < 0xC0 ? str("@") + label.Substr(i + 1, 1) : str());
    return 2;
  }
  PushLuaString(L, label);
  PushLuaString(L, str());
  return 2;
}

// Draws at once, clipped to the root window.
void FillRect(TLuaTable* rect, TLuaTable* colour) {
  TRenderer* renderer = TRenderer::Peek();
  TWindowManager* wm = GetWindowManager();
  TWindow* root = wm ? wm->GetRootWindow() : nullptr;
  if (!renderer || !root || !rect || !colour) return;
  auto at = [](TLuaTable* t, int i) { return luadispatch::SaturatingCast<int>(t->GetNumber(i, 0)); };
  TRect area;
  // The rectangle's four entries go to TRect in table order, and the area drawn is cut to the root
  // window's screen rectangle.
  area.SetIntersection(TRect(at(rect, 1), at(rect, 2), at(rect, 3), at(rect, 4)), root->GetScreenRect());
  const TColor c(static_cast<float>(colour->GetNumber(1, 0)), static_cast<float>(colour->GetNumber(2, 0)),
                 static_cast<float>(colour->GetNumber(3, 0)), static_cast<float>(colour->GetNumber(4, 0)));
  // The clip rectangle is pushed and popped around the fill, so the renderer's clip state ends as
  // it began.
  renderer->PushClipRect(area);
  renderer->FillRect(area, c, nullptr);
  renderer->PopClipRect();
}

double GetTimer() {
  TPlatform* p = TPlatform::Get();
  // Without a platform the timer reads 0.
  return p ? p->GetTimer() : 0;
}

str GetConfigFunction(const str& key, const str& def) { return GetConfig(key, def); }
bool IsEnabledFunction(const str& key) { return IsEnabled(key); }

// Shows or hides the first window of that name, looking under lower modal windows too.
bool EnableWindow(const str& name, bool show) {
  TWindow* w = FindUpwards(name);
  if (!w) return false;
  w->SetFlags(show ? (w->GetFlags() | kWindowVisible) : (w->GetFlags() & ~kWindowVisible));
  // A hidden button must not keep its hover look for when it shows again.
  if (!show)
    if (TButton* button = TButton::Cast(w)) button->OnMouseLeave();
  // The flag change alone does not redraw, so the manager is told that the tree changed.
  if (TWindowManager* wm = GetWindowManager()) wm->Invalidate();
  return true;
}

bool GetButtonToggleState(const str& name) {
  // Reads the first match, whereas SetButtonToggleState below switches every match.
  TButton* button = TButton::Cast(FindUpwards(name));
  return button && button->IsOn();
}

// Every level that finds a button of that name switches it.
void SetButtonToggleState(const str& name, bool on) {
  for (TWindow* w = TopModal(); w; w = w->GetParent())
    if (TButton* button = TButton::Cast(w->FindChild(name, -1))) button->SetToggleState(on);
}

bool StringToClipboard(const str& text) {
  TPlatform* p = TPlatform::Get();
  return p && p->StringToClipboard(text);
}

void UpdateWindow() {
  if (TWindowManager* wm = GetWindowManager()) wm->Invalidate();
}

str PushModal(const str& name) {
  TWindowManager* wm = GetWindowManager();
  if (!wm) return str();
  // The new modal window is named before it is pushed, and its id string is answered so the script
  // can later pop it by that string.
  auto* modal = new TModalWindow();
  modal->SetName(name);
  wm->PushModal(modal);
  return modal->GetIdString();
}

void ClearModalChildren() {
  TModalWindow* top = AsModal(TopModal());
  if (!top) return;
  // Tasks are deleted before the children; the window then shrinks to an empty rectangle at the
  // origin.
  top->DeleteAllTasks();
  top->DeleteChildren();
  top->SetSize(0, 0);
  top->SetPosition(0, 0);
}

int GetWindowDepth() {
  int depth = 0;
  // Counts the top modal window and each of its ancestors, so a top window with one ancestor gives
  // 2 and an empty stack gives 0.
  for (TWindow* w = TopModal(); w; w = w->GetParent()) ++depth;
  return depth;
}

void DoPopModal(const str& name) {
  if (TWindowManager* wm = GetWindowManager()) wm->DoPopModal(name);
}

TMessage* CreateNamedMessage(int type, const str& text) { return new TMessage(type, text, nullptr); }

int PostMessage(lua_State* L) { return PostScriptMessage(L, false); }
int PostMessageToParent(lua_State* L) { return PostScriptMessage(L, true); }

str GetString(const str& label, const str& a1, const str& a2, const str& a3, const str& a4, const str& a5) {
  // A leading '#' marks literal text: "#Hello" gives "Hello" without a table lookup.
  if (label.Length() > 0 && label.CStr()[0] == '#') return label.Substr(1);
  TPlatform* p = TPlatform::Get();
  TStringTable* strings = p ? p->GetStringTable() : nullptr;
  // Without a string table the label itself comes back; the five arguments are passed to the
  // table's lookup as given.
  return strings ? strings->GetString(label, a1, a2, a3, a4, a5) : label;
}

}  // namespace fn

// Only the address matters: it is the registry key of the functions userdata.
char gFunctionsKey;

}  // namespace

void RegisterWindowScriptFunctions(TWindowScript* script) {
  lua_State* L = script->GetState();
  TLuaStackGuard guard(L);
  lua_pushlightuserdata(L, &gFunctionsKey);
  // The struct is built in memory owned by the state, and the registry entry keeps it reachable.
  // The pointer f therefore stays valid for every bound function as long as the state lives.
  auto* f = new (lua_newuserdata(L, sizeof(WindowFunctions))) WindowFunctions{script};
  lua_rawset(L, LUA_REGISTRYINDEX);

  // Functions bound with f act through the window script; the fn functions reach the manager and
  // the platform directly.
  RegisterLuaFunction(L, "PostCreate", f, &WindowFunctions::PostCreate);
  RegisterLuaFunction(L, "GetLabel", f, &WindowFunctions::GetLabel);
  RegisterLuaFunction(L, "_RegisterHotkey", f, &WindowFunctions::RegisterHotkey);
  RegisterLuaFunction(L, "SetLabel", f, &WindowFunctions::SetLabel);
  RegisterLuaFunction(L, "TagHotKey", &fn::TagHotKey);
  RegisterLuaFunction(L, "_SetBitmap", f, &WindowFunctions::SetBitmap);
  RegisterLuaFunction(L, "SetPosition", f, &WindowFunctions::SetPosition);
  RegisterLuaFunction(L, "SetCommand", f, &WindowFunctions::SetCommand);
  RegisterLuaFunction(L, "StripKeyFromLabel", &fn::StripKeyFromLabel);
  RegisterLuaFunction(L, "SetWindowName", f, &WindowFunctions::SetWindowName);
  RegisterLuaFunction(L, "FillRect", &fn::FillRect);
  RegisterLuaFunction(L, "GetTimer", &fn::GetTimer);
  RegisterLuaFunction(L, "GetConfig", &fn::GetConfigFunction);
  RegisterLuaFunction(L, "IsEnabled", &fn::IsEnabledFunction);
  RegisterLuaFunction(L, "DoSelectLayer", f, &WindowFunctions::DoSelectLayer);
  RegisterLuaFunction(L, "EnableWindow", &fn::EnableWindow);
  RegisterLuaFunction(L, "GetButtonToggleState", &fn::GetButtonToggleState);
  RegisterLuaFunction(L, "SetButtonToggleState", &fn::SetButtonToggleState);
  RegisterLuaFunction(L, "PopWindow", f, &WindowFunctions::PopWindow);
  RegisterLuaFunction(L, "RealSetFocus", f, &WindowFunctions::RealSetFocus);
  RegisterLuaFunction(L, "StringToClipboard", &fn::StringToClipboard);
  RegisterLuaFunction(L, "UpdateWindow", &fn::UpdateWindow);
  RegisterLuaFunction(L, "PushModal", &fn::PushModal);
  RegisterLuaFunction(L, "ClearModalChildren", &fn::ClearModalChildren);
  RegisterLuaFunction(L, "GetWindowDepth", &fn::GetWindowDepth);
  RegisterLuaFunction(L, "DoPopModal", &fn::DoPopModal);
  RegisterLuaFunction(L, "HandleGetMessage", f, &WindowFunctions::HandleGetMessage);
  RegisterLuaFunction(L, "GenericCreate", f, &WindowFunctions::GenericCreate);
  RegisterLuaFunction(L, "CreateNamedMessage", &fn::CreateNamedMessage);
  RegisterLuaFunction(L, "CreateCloseMessage", f, &WindowFunctions::CreateCloseMessage);
  RegisterLuaFunction(L, "PostMessage", &fn::PostMessage);
  RegisterLuaFunction(L, "PostMessageToParent", &fn::PostMessageToParent);
  RegisterLuaFunction(L, "_GetString", &fn::GetString);
  RegisterLuaFunction(L, "StartMovie", f, &WindowFunctions::StartMovie);
  RegisterLuaFunction(L, "IsMoviePlaying", f, &WindowFunctions::IsMoviePlaying);
  RegisterLuaFunction(L, "StopMovie", f, &WindowFunctions::StopMovie);
  RegisterLuaFunction(L, "ImageLoaded", f, &WindowFunctions::ImageLoaded);
  RegisterLuaFunction(L, "DestroyWindow", f, &WindowFunctions::DestroyWindow);
  RegisterLuaFunction(L, "DoFitToChildren", f, &WindowFunctions::DoFitToChildren);
}
