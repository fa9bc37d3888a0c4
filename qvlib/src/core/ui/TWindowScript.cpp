#include "ui/TWindowScript.h"

#include <algorithm>

#include "scripting/TMessage.h"
#include "ui/TButton.h"
#include "ui/TImage.h"
#include "ui/TSlider.h"

TWindowScript::TWindowScript(lua_State* L) : TScript(L) {
  RegisterType("Slider", TSlider::GetCreator());
  RegisterType("Bitmap", TImage::GetCreator());
  RegisterType("Button", TButton::GetCreator());
  RegisterType("Window", TWindow::GetCreator());
  CreateMessageMetatable(GetState());
}

TWindowScript::~TWindowScript() = default;

void TWindowScript::PopWindow() {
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
  DoLuaString(str::Format("function %s( table )\tCreating( '%s', table );\ttable.typename='%s';\n"
                          "\treturn function() DoWindow( table ) end end;",
                          typeName.CStr(), typeName.CStr(), typeName.CStr()));
  windowTypes_[typeName] = creator;
}

TWindowCreator TWindowScript::GetCreator(const str& typeName) const {
  auto it = windowTypes_.find(typeName);
  return it == windowTypes_.end() ? nullptr : it->second;
}

void TWindowScript::ForwardMessage(TMessage* message, TLuaFunction*) { delete message; }
