// A stand-in for the system's ATL library with a fake Shockwave Flash control, for tests only.
// "AtlAxWin" windows create the control named by their title when it is "installed"; the control
// answers the members the movie host uses and records every call. The module uses the stand-in's
// window functions of the program that loads it.
#include <cstring>
#include <map>
#include <set>
#include <string>

#include "winshim/windows.h"

namespace {

// Encodes each UTF-16 unit on its own as one to three UTF-8 bytes. For example, 0xE9 gives 0xC3
// (0xC0 | 3) and then 0xA9 (0x80 | 0x29). A surrogate half takes the three-byte branch by itself.
std::string Narrow(const OLECHAR* text, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    const char32_t c = text[i];
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}
std::string Narrow(BSTR b) { return b ? Narrow(b, SysStringLen(b)) : std::string(); }

// Copies each byte into one UTF-16 unit, so only ASCII text comes back unchanged through Narrow.
std::u16string Widen(const std::string& s) {
  std::u16string out;
  for (unsigned char c : s) out.push_back(c);
  return out;
}

// Shared by every control and by the test exports. FakeFlash_Reset clears all of it except
// installed and live.
struct Config {
  int version = 9;
  // HostProc creates a control only for a window title found here. A ProgID such as
  // ShockwaveFlash.ShockwaveFlash.5 or .7 gets a window but no control.
  std::set<std::string> installed = {"ShockwaveFlash.ShockwaveFlash.4", "ShockwaveFlash.ShockwaveFlash.6",
                                     "ShockwaveFlash.ShockwaveFlash.9"};
  std::string failing;  // a member whose calls fail
  std::map<std::string, std::string> variables;
  std::string log;
  int live = 0;  // controls alive
} gConfig;

// A member's DISPID is its index plus one, so Movie is 1 and SetVariable is 8. Invoke's range
// check depends on these eight entries.
const char* kMembers[] = {"Movie", "Loop", "Playing", "FlashVersion", "Stop", "Play", "GetVariable", "SetVariable"};

class FakeControl final : public IDispatch {
 public:
  FakeControl() { ++gConfig.live; }
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (!object) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IDispatch)) {
      *object = static_cast<IDispatch*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG n = --refs_;
    if (n == 0) {
      --gConfig.live;
      delete this;
    }
    return n;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
    if (count) *count = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  // Resolves one name at a time by exact, case-sensitive comparison. A locale other than 1024
  // still resolves but leaves "[locale]" in the log.
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID locale, DISPID* ids) override {
    if (count != 1 || !names || !ids) return E_INVALIDARG;
    if (locale != 1024) gConfig.log += "[locale]";
    std::u16string name(names[0]);
    for (int i = 0; i < 8; ++i)
      if (name == Widen(kMembers[i])) {
        ids[0] = i + 1;
        return S_OK;
      }
    ids[0] = DISPID_UNKNOWN;
    return DISP_E_UNKNOWNNAME;
  }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                                   EXCEPINFO*, UINT*) override {
    // Checked before indexing kMembers, so an outside DISPID never reads past the table.
    if (id < 1 || id > 8) return DISP_E_MEMBERNOTFOUND;
    const std::string member = kMembers[id - 1];
    // The configured failing member returns E_FAIL before anything is logged, whether the call is
    // a put, a get or a method.
    if (member == gConfig.failing) return E_FAIL;
    // rgvarg holds arguments last-first. For SetVariable(title, Marrow) with cArgs 2, arg(0) reads
    // rgvarg[1] and arg(1) reads rgvarg[0].
    auto arg = [params](UINT i) -> const VARIANT* {  // i-th argument in call order
      return params && i < params->cArgs ? &params->rgvarg[params->cArgs - 1 - i] : nullptr;
    };
    if (flags == DISPATCH_PROPERTYPUT) {
      // A put must carry exactly one argument, named DISPID_PROPERTYPUT. Otherwise the call
      // returns DISP_E_PARAMNOTFOUND and logs nothing.
      if (!params || params->cArgs != 1 || params->cNamedArgs != 1 || params->rgdispidNamedArgs[0] != DISPID_PROPERTYPUT)
        return DISP_E_PARAMNOTFOUND;
      const VARIANT* v = arg(0);
      // Values are logged as text: a BSTR as its characters, a VARIANT_BOOL as true or false,
      // anything else as lVal in decimal. This gives entries such as "put Loop=false;".
      std::string text = v->vt == VT_BSTR   ? Narrow(v->bstrVal)
                         : v->vt == VT_BOOL ? (v->boolVal ? "true" : "false")
                                            : std::to_string(v->lVal);
      gConfig.log += "put " + member + "=" + text + ";";
      return S_OK;
    }
    if (flags == DISPATCH_PROPERTYGET) {
      gConfig.log += "get " + member + ";";
      // Every get is logged, but only Playing answers, reporting the state that Play and Stop
      // leave in playing_.
      if (member != "Playing" || !result) return DISP_E_MEMBERNOTFOUND;
      result->vt = VT_BOOL;
      result->boolVal = playing_ ? VARIANT_TRUE : VARIANT_FALSE;
      return S_OK;
    }
    // flags must equal one kind exactly, so a combined DISPATCH_METHOD | DISPATCH_PROPERTYGET call
    // ends here.
    if (flags != DISPATCH_METHOD) return DISP_E_MEMBERNOTFOUND;
    // FlashVersion is not logged. The major version sits in the high 16 bits, so version 9 answers
    // 0x91234.
    if (member == "FlashVersion") {
      if (result) {
        result->vt = VT_I4;
        result->lVal = gConfig.version << 16 | 0x1234;
      }
      return S_OK;
    }
    std::string call = member + "(";
    // Each argument is read as a BSTR and joined with commas, giving entries such as
    // "SetVariable(title,Marrow);".
    for (UINT i = 0; params && i < params->cArgs; ++i) call += (i ? "," : "") + Narrow(arg(i)->bstrVal);
    gConfig.log += call + ");";
    if (member == "Play") playing_ = true;
    if (member == "Stop") playing_ = false;
    // Stored in the same map that FakeFlash_SetVariable fills, so a test can seed values the movie
    // host reads back through GetVariable.
    if (member == "SetVariable" && params && params->cArgs == 2)
      gConfig.variables[Narrow(arg(0)->bstrVal)] = Narrow(arg(1)->bstrVal);
    if (member == "GetVariable" && params && params->cArgs == 1) {
      auto it = gConfig.variables.find(Narrow(arg(0)->bstrVal));
      // An unknown name is logged but fails with E_FAIL. A found value comes back as a new BSTR
      // that the caller owns.
      if (it == gConfig.variables.end()) return E_FAIL;
      if (result) {
        const std::u16string w = Widen(it->second);
        result->vt = VT_BSTR;
        result->bstrVal = SysAllocStringLen(w.data(), static_cast<UINT>(w.size()));
      }
    }
    return S_OK;
  }

 private:
  // Starts at one because that reference belongs to the gControls entry, which gives it back on
  // WM_DESTROY.
  ULONG refs_ = 1;
  bool playing_ = false;
};

std::map<HWND, FakeControl*> gControls;

// Logs left and right button presses that reach the movie window, so tests can see which clicks
// the host lets through.
LRESULT CALLBACK MovieProc(HWND hwnd, UINT msg, WPARAM w, LPARAM l) {
  if (msg == WM_LBUTTONDOWN) gConfig.log += "movie click L;";
  if (msg == WM_RBUTTONDOWN) gConfig.log += "movie click R;";
  return DefWindowProcA(hwnd, msg, w, l);
}

LRESULT CALLBACK HostProc(HWND hwnd, UINT msg, WPARAM w, LPARAM l) {
  if (msg == WM_CREATE) {
    char title[128] = {};
    // The window title is taken as the ProgID, cut to 127 characters. "create <title>;" is logged
    // whether or not a control follows.
    GetWindowTextA(hwnd, title, sizeof title);
    gConfig.log += std::string("create ") + title + ";";
    if (gConfig.installed.count(title)) {
      gControls[hwnd] = new FakeControl();
      RECT r{};
      GetClientRect(hwnd, &r);
      // The child covers the host window's whole client area. AtlAxGetControl finds a control only
      // for windows that passed this branch.
      CreateWindowExA(0, "FakeFlashMovie", "", WS_CHILD | WS_VISIBLE, 0, 0, r.right, r.bottom, hwnd, nullptr,
                      nullptr, nullptr);
    }
  } else if (msg == WM_DESTROY) {
    auto it = gControls.find(hwnd);
    if (it != gControls.end()) {
      // Gives back only the map's reference. live reaches zero only when every reference from
      // AtlAxGetControl was released too.
      it->second->Release();
      gControls.erase(it);
    }
  }
  return DefWindowProcA(hwnd, msg, w, l);
}

}  // namespace

extern "C" {

// Both classes share one WNDCLASSA that differs only in procedure and name. TRUE is returned
// whatever RegisterClassA answers.
BOOL AtlAxWinInit() {
  WNDCLASSA wc{};
  wc.lpfnWndProc = HostProc;
  wc.lpszClassName = "AtlAxWin";
  RegisterClassA(&wc);
  wc.lpfnWndProc = MovieProc;
  wc.lpszClassName = "FakeFlashMovie";
  RegisterClassA(&wc);
  gConfig.log += "AtlAxWinInit;";
  return TRUE;
}

HRESULT AtlAxGetControl(HWND hwnd, IUnknown** out) {
  if (!out) return E_POINTER;
  auto it = gControls.find(hwnd);
  *out = nullptr;
  if (it == gControls.end()) return E_FAIL;
  it->second->AddRef();
  *out = it->second;
  return S_OK;
}

// Test controls.
void FakeFlash_Reset(int version) {
  // Leaves installed and live alone, so controls still alive from an earlier step keep counting.
  gConfig.version = version;
  gConfig.failing.clear();
  gConfig.variables.clear();
  gConfig.log.clear();
}
void FakeFlash_SetVariable(const char* name, const char* value) { gConfig.variables[name] = value; }
// Null clears the failing member, and an empty name matches no member.
void FakeFlash_Fail(const char* member) { gConfig.failing = member ? member : ""; }
const char* FakeFlash_Log() { return gConfig.log.c_str(); }
int FakeFlash_Live() { return gConfig.live; }
}
