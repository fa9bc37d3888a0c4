// Helpers shared by the control's suites.
#pragma once
#include <string>

#include "winshim/testing.h"
#include "winshim/windows.h"

namespace comtest {

// An object that only counts its references: an argument of no interface the callee knows, and
// a witness of who keeps or drops one.
struct Counted final : IUnknown {
  ULONG refs = 1;
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** o) override {
    *o = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
  ULONG STDMETHODCALLTYPE Release() override { return --refs; }
};

// The text a view draws into the bounds (the control's status line) on a recording context, or
// "<no text>".
inline std::string DrawnText(IViewObject* view, RECTL bounds = {0, 0, 100, 50}) {
  HDC dc = CreateCompatibleDC(nullptr);
  winshim::testing::TakeGdiOps();
  view->Draw(DVASPECT_CONTENT, -1, nullptr, nullptr, nullptr, dc, &bounds, nullptr, nullptr, 0);
  DeleteDC(dc);
  for (const winshim::testing::GdiOp& op : winshim::testing::TakeGdiOps())
    if (op.kind == winshim::testing::GdiOp::Kind::Text) return op.text;
  return "<no text>";
}

}  // namespace comtest
