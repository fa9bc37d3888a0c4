/*
 * Plays a Shockwave Flash movie over the game window through an ActiveX control hosted by ATL.DLL.
 * LoadAtl loads the library once and registers a blocker window class. Start creates, as children
 * of the game window, a covering window for non-interactive movies and an AtlAxWin control, takes
 * its IDispatch, checks the player version and calls Play, which sets the movie path and loop flag
 * and, for version 6 movies, fills text variables from the string table. TFlashHost wraps the
 * late-bound calls; Stop tears the windows down and repaints the root window. A non-zero dxbroken
 * setting aborts a start before and after creation.
 */
#include "flash/TFlashMovie.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "app/TPlatform.h"
#include "display/TDxDisplayHandler.h"
#include "display/TRenderer.h"
#include "ui/TModalWindow.h"
#include "ui/TWindowManager.h"
#include "app/utf16.h"
#include "base/ConfigMap.h"
#include "files/TStringTable.h"

namespace {

using AtlAxWinInitFunction = BOOL (*)();
using AtlAxGetControlFunction = HRESULT (*)(HWND, IUnknown**);

// Loaded once on the first start and kept for the rest of the process.
bool gAtlTried = false;
// Null until LoadAtl succeeds; Start refuses to go on while either function pointer is missing.
HMODULE gAtl = nullptr;
AtlAxWinInitFunction gAtlAxWinInit = nullptr;
AtlAxGetControlFunction gAtlAxGetControl = nullptr;
// The control's window procedure before FlashControlWindowProc replaced it; Stop clears it.
WNDPROC gPreviousControlProc = nullptr;

// Class of the covering window made for non-interactive movies; its procedure is DefWindowProcA.
const char kBlockerClass[] = "OrvandelBlockerWindowClass";
constexpr LCID kLocale = 1024;

bool DxBroken() { return GetConfig("dxbroken").ToInt() != 0; }

HWND GameWindow() {
  TPlatform* platform = TPlatform::Get();
  return platform ? platform->GetMainWindow() : nullptr;
}

HINSTANCE ModuleInstance() {
  TPlatform* platform = TPlatform::Get();
  return platform && platform->GetImpl() ? platform->GetImpl()->mInstance : nullptr;
}

void ShowEngineCursor(bool visible) {
  if (TPlatform* platform = TPlatform::Get()) platform->ShowCursor(visible);
}

TWindowManager* WindowManager() {
  TPlatform* platform = TPlatform::Get();
  return platform ? platform->GetWindowManager() : nullptr;
}

// gAtlTried is set first, so a missing ATL.DLL or a failed registration is not retried later in
// the process. AtlAxWinInit registers the AtlAxWin class that Start creates.
void LoadAtl() {
  if (gAtlTried) return;
  gAtlTried = true;
  CoInitialize(nullptr);
  gAtl = LoadLibraryA("ATL.DLL");
  if (gAtl) {
    gAtlAxWinInit = reinterpret_cast<AtlAxWinInitFunction>(GetProcAddress(gAtl, "AtlAxWinInit"));
    gAtlAxGetControl = reinterpret_cast<AtlAxGetControlFunction>(GetProcAddress(gAtl, "AtlAxGetControl"));
    if (gAtlAxWinInit) gAtlAxWinInit();
  }
  WNDCLASSA wc{};
  wc.style = CS_HREDRAW | CS_VREDRAW;
  wc.lpfnWndProc = DefWindowProcA;
  wc.cbWndExtra = 4;
  wc.hInstance = ModuleInstance();
  wc.hCursor = LoadCursorA(nullptr, IDC_ARROW);
  wc.lpszMenuName = "";
  wc.lpszClassName = kBlockerClass;
  RegisterClassA(&wc);
}

// Member names and ASCII texts: each byte becomes one UTF-16 unit.
std::u16string Widen(const char* text) {
  std::u16string out;
  for (const char* p = text; p && *p; ++p) out.push_back(static_cast<char16_t>(static_cast<unsigned char>(*p)));
  return out;
}

// The length comes from the string, so embedded zeros survive; each one made here is freed through
// VariantClear.
BSTR NewBstr(const std::u16string& text) { return SysAllocStringLen(text.data(), static_cast<UINT>(text.size())); }

// A plain file on the disk, not a virtual name: the player opens movies by their real path.
bool IsFileOnDisk(const char* path) {
  const DWORD attributes = GetFileAttributesA(path);
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

}  // namespace

// Picks the ActiveX ProgID and the lowest accepted player major version: 4 or 6, raised by
// flashmajorversion only when that is higher. With requireVersion6 and flashmajorversion 8 the id
// ends in .8 and the minimum is 8; a value of 5 is ignored. The id is cut to size.
void GetFlashProgId(bool requireVersion6, char* progId, size_t size, int* minimumVersion) {
  int minimum = requireVersion6 ? 6 : 4;
  std::string id = requireVersion6 ? "ShockwaveFlash.ShockwaveFlash.6" : "ShockwaveFlash.ShockwaveFlash.4";
  const str wanted = GetConfig("flashmajorversion");
  if (!wanted.IsEmpty() && wanted.ToInt() > minimum) {
    id = std::string("ShockwaveFlash.ShockwaveFlash.") + wanted.CStr();
    minimum = wanted.ToInt();
  }
  if (progId && size) std::snprintf(progId, size, "%s", id.c_str());
  if (minimumVersion) *minimumVersion = minimum;
}

// Swallows right-button presses and releases; everything else goes to the control's own procedure,
// or to DefWindowProcA when none was saved.
LRESULT CALLBACK FlashControlWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_RBUTTONDOWN || message == WM_RBUTTONUP) return 0;
  if (!gPreviousControlProc) return DefWindowProcA(hwnd, message, wParam, lParam);
  return CallWindowProcA(gPreviousControlProc, hwnd, message, wParam, lParam);
}

// ---- TFlashHost ----

bool TFlashHost::ControlAlive() const {
  // GetWindowRect fails once the control window is destroyed, so a dead control is never called.
  RECT r;
  return control && dispatch && GetWindowRect(control, &r);
}

// Names are widened byte by byte, so only ASCII member names resolve as written.
bool TFlashHost::GetDispId(const char* name, DISPID* id) {
  if (!dispatch || !name || !id) return false;
  std::u16string wide = Widen(name);
  LPOLESTR names[1] = {wide.data()};
  return SUCCEEDED(dispatch->GetIDsOfNames(IID_NULL, names, 1, kLocale, id));
}

// Calls a method with up to two string arguments and returns a string result as a new[] buffer the
// caller must delete[]; result stays null when the method returns no string. second is only sent
// together with first; first is widened byte by byte while second is converted from UTF-8.
bool TFlashHost::Invoke(const char* name, const char* first, const char* second, char** result) {
  if (result) *result = nullptr;
  DISPID id = DISPID_UNKNOWN;
  if (!ControlAlive() || !GetDispId(name, &id)) return false;
  // Arguments go to IDispatch last first.
  VARIANTARG args[2];
  UINT count = 0;
  if (first) {
    const std::u16string secondText = second ? Utf8ToUtf16(second) : std::u16string();
    // second goes into args[0] and first into args[1].
    if (second) {
      VariantInit(&args[count]);
      args[count].vt = VT_BSTR;
      args[count].bstrVal = NewBstr(secondText);
      ++count;
    }
    VariantInit(&args[count]);
    args[count].vt = VT_BSTR;
    args[count].bstrVal = NewBstr(Widen(first));
    ++count;
  }
  DISPPARAMS params{count ? args : nullptr, nullptr, count, 0};
  VARIANT ret;
  VariantInit(&ret);
  const HRESULT hr = dispatch->Invoke(id, IID_NULL, kLocale, DISPATCH_METHOD, &params, &ret, nullptr, nullptr);
  // Argument strings are freed whether or not the call succeeded.
  for (UINT i = 0; i < count; ++i) VariantClear(&args[i]);
  if (FAILED(hr)) {
    VariantClear(&ret);
    return false;
  }
  if (result && ret.vt == VT_BSTR) {
    const std::u16string text(ret.bstrVal ? ret.bstrVal : u"", SysStringLen(ret.bstrVal));
    const str utf8 = Utf16ToUtf8(text.c_str());
    *result = new char[static_cast<size_t>(utf8.Length()) + 1];
    std::memcpy(*result, utf8.CStr(), static_cast<size_t>(utf8.Length()) + 1);
  }
  VariantClear(&ret);
  return true;
}

// Reads or writes one property. A read fills integer for a VT_I4 value or boolean for VT_BOOL and
// reports success even when neither type matched. A write sends string if given, else boolean,
// else integer, with 0 when all three are null.
bool TFlashHost::AccessProperty(const char* name, bool put, const char* string, bool* boolean, int* integer) {
  DISPID id = DISPID_UNKNOWN;
  if (!ControlAlive() || !GetDispId(name, &id)) return false;
  if (!put) {
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    VARIANT ret;
    VariantInit(&ret);
    const HRESULT hr = dispatch->Invoke(id, IID_NULL, kLocale, DISPATCH_PROPERTYGET, &none, &ret, nullptr, nullptr);
    if (SUCCEEDED(hr)) {
      if (ret.vt == VT_I4 && integer) *integer = ret.lVal;
      if (ret.vt == VT_BOOL && boolean) *boolean = ret.boolVal != VARIANT_FALSE;
    }
    VariantClear(&ret);
    return SUCCEEDED(hr);
  }
  VARIANTARG arg;
  VariantInit(&arg);
  if (string) {
    arg.vt = VT_BSTR;
    arg.bstrVal = NewBstr(Widen(string));
  } else if (boolean) {
    arg.vt = VT_BOOL;
    arg.boolVal = *boolean ? VARIANT_TRUE : VARIANT_FALSE;
  } else {
    arg.vt = VT_I4;
    arg.lVal = integer ? *integer : 0;
  }
  // IDispatch requires the single argument of a property put to be named DISPID_PROPERTYPUT.
  DISPID named = DISPID_PROPERTYPUT;
  DISPPARAMS params{&arg, &named, 1, 1};
  const HRESULT hr = dispatch->Invoke(id, IID_NULL, kLocale, DISPATCH_PROPERTYPUT, &params, nullptr, nullptr, nullptr);
  VariantClear(&arg);
  return SUCCEEDED(hr);
}

int TFlashHost::GetFlashVersion() {
  DISPID id = DISPID_UNKNOWN;
  if (!ControlAlive() || !GetDispId("FlashVersion", &id)) return 0;
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  VARIANT ret;
  VariantInit(&ret);
  int version = 0;
  if (SUCCEEDED(dispatch->Invoke(id, IID_NULL, kLocale, DISPATCH_METHOD, &none, &ret, nullptr, nullptr)) &&
      ret.vt == VT_I4)
    version = (ret.lVal >> 16) & 0xFF;
  VariantClear(&ret);
  return version;
}

// ---- TFlashMovie ----

TFlashMovie::TFlashMovie(const char* name) : mName(nullptr), mHost(new TFlashHost()) {
  const size_t n = name ? std::strlen(name) : 0;
  mName = new char[n + 1];
  if (n) std::memcpy(mName, name, n);
  mName[n] = '\0';
  TPlatform* platform = TPlatform::Get();
  mHost->savedCursorVisible = platform && platform->GetImpl() ? platform->GetImpl()->mCursorVisible : true;
}

TFlashMovie::~TFlashMovie() {
  Stop();
  delete mHost;
  delete[] mName;
}

// The cursor state is saved and the engine cursor hidden before anything can fail, and every
// failure path shows it again. Interactive movies get the arrow cursor and keep input. Returns
// false when ATL, the control, its IDispatch, the player version or Play fails.
bool TFlashMovie::Start(bool loop, bool requireVersion6, bool interactive) {
  if (interactive) ReleaseCapture();
  if (DxBroken()) return false;
  TPlatform* platform = TPlatform::Get();
  mHost->savedCursorVisible = platform && platform->GetImpl() ? platform->GetImpl()->mCursorVisible : true;
  ShowEngineCursor(false);
  const HWND game = GameWindow();
  if (interactive && game) SetClassLongPtrA(game, GCL_HCURSOR, reinterpret_cast<LONG_PTR>(LoadCursorA(nullptr, IDC_ARROW)));
  LoadAtl();
  if (!gAtlAxWinInit || !gAtlAxGetControl || DxBroken()) {
    ShowEngineCursor(mHost->savedCursorVisible);
    return false;
  }
  RECT rect{};
  if (game) GetClientRect(game, &rect);
  char progId[64];
  int minimum = 4;
  GetFlashProgId(requireVersion6, progId, sizeof progId, &minimum);
  const int width = rect.right - rect.left;
  const int height = rect.bottom - rect.top;
  if (!interactive)
    mHost->blocker = CreateWindowExA(0, kBlockerClass, "", WS_CHILD | WS_VISIBLE, rect.left, rect.top, width, height,
                                     game, nullptr, ModuleInstance(), nullptr);
  mHost->control = CreateWindowExA(0, "AtlAxWin", progId, WS_CHILD | WS_VISIBLE, rect.left, rect.top, width, height,
                                   game, nullptr, ModuleInstance(), nullptr);
  bool ok = false;
  if (mHost->control) {
    IUnknown* unknown = nullptr;
    if (SUCCEEDED(gAtlAxGetControl(mHost->control, &unknown)) && unknown) {
      void* dispatch = nullptr;
      if (SUCCEEDED(unknown->QueryInterface(IID_IDispatch, &dispatch)) && dispatch)
        mHost->dispatch = static_cast<IDispatch*>(dispatch);
      // Play runs only when the installed player is at least the minimum from GetFlashProgId.
      if (mHost->dispatch && mHost->GetFlashVersion() >= minimum) ok = Play(loop, requireVersion6);
      // The control window keeps its own reference; this one is ours whatever the outcome.
      unknown->Release();
    }
  }
  // On any failure both windows and the dispatch reference are released, leaving Stop nothing to
  // tear down.
  if (!ok) {
    if (mHost->dispatch) mHost->dispatch->Release();
    mHost->dispatch = nullptr;
    if (mHost->control) DestroyWindow(mHost->control);
    if (mHost->blocker) DestroyWindow(mHost->blocker);
    mHost->control = mHost->blocker = nullptr;
  }
  mHost->interactive = false;
  if (ok) {
    TWindowManager* windows = WindowManager();
    if (windows) windows->movieShowing = true;
    if (interactive) {
      mHost->interactive = true;
      if (windows) windows->movieInput = true;
      // The player's first child window is subclassed so right clicks never reach it.
      if (HWND child = GetWindow(mHost->control, GW_CHILD)) {
        gPreviousControlProc = reinterpret_cast<WNDPROC>(
            SetWindowLongPtrA(child, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&FlashControlWindowProc)));
      }
    }
    if (TDxDisplayHandler* display = GetDisplayHandler()) display->FlipToGdi();
  } else {
    ShowEngineCursor(mHost->savedCursorVisible);
  }
  // A break reported during set-up undoes a started movie.
  if (DxBroken()) {
    Stop();
    return false;
  }
  return ok;
}

// Looks for the file under assets/ first, then as given; the player gets an absolute path. For
// version 6 movies playback is stopped, text variables are filled, and Play starts it again.
bool TFlashMovie::Play(bool loop, bool requireVersion6) {
  char path[MAX_PATH] = {};
  std::string joined = std::string("assets/") + mName;
  // Cut so GetFullPathNameA is never given more than MAX_PATH - 1 characters.
  if (joined.size() > MAX_PATH - 1) joined.resize(MAX_PATH - 1);
  if (!GetFullPathNameA(joined.c_str(), sizeof path, path, nullptr) || !IsFileOnDisk(path)) {
    if (!GetFullPathNameA(mName, sizeof path, path, nullptr) || !IsFileOnDisk(path)) return false;
  }
  if (!mHost->AccessProperty("Movie", true, path, nullptr, nullptr)) return false;
  bool loopFlag = loop;
  if (!mHost->AccessProperty("Loop", true, nullptr, &loopFlag, nullptr)) return false;
  if (!requireVersion6) return true;
  if (!mHost->Invoke("Stop", nullptr, nullptr, nullptr)) return false;
  TPlatform* platform = TPlatform::Get();
  TStringTable* strings = platform ? platform->GetStringTable() : nullptr;
  char* names = nullptr;
  if (mHost->Invoke("GetVariable", "textvarnames", nullptr, &names) && names) {
    // Each name ends with ';'; a last part without one is not a name.
    const char* start = names;
    // For "title;hint;" this sets title and hint from the string table, each to an empty string
    // when there is no table.
    for (const char* end = std::strchr(start, ';'); end; start = end + 1, end = std::strchr(start, ';')) {
      const std::string name(start, end);
      const str text = strings ? strings->GetString(str(name.c_str())) : str();
      mHost->Invoke("SetVariable", name.c_str(), text.CStr(), nullptr);
    }
  }
  delete[] names;
  if (strings) {
    std::vector<std::pair<str, str>> labels;
    strings->ExportFlashStrings(labels);
    // Labels starting with FLASH_ are sent without the prefix: FLASH_score sets score.
    for (const auto& [label, text] : labels)
      if (std::strncmp(label.CStr(), "FLASH_", 6) == 0)
        mHost->Invoke("SetVariable", label.CStr() + 6, text.CStr(), nullptr);
  }
  return mHost->Invoke("Play", nullptr, nullptr, nullptr);
}

bool TFlashMovie::IsPlaying() {
  bool playing = false;
  // False also when the property cannot be read.
  if (!mHost || !mHost->AccessProperty("Playing", false, nullptr, &playing, nullptr)) return false;
  return playing;
}

// Each step checks its own handle, so Stop can follow a failed Start, run twice, or run from the
// destructor. The root window is filled with its screen colour, and the cursor is reset around
// that draw.
void TFlashMovie::Stop() {
  if (!mHost) return;
  if (mHost->dispatch) mHost->dispatch->Release();
  mHost->dispatch = nullptr;
  TWindowManager* windows = WindowManager();
  if (mHost->control) {
    DestroyWindow(mHost->control);
    mHost->control = nullptr;
    if (windows) windows->movieShowing = false;
  }
  if (mHost->blocker) {
    DestroyWindow(mHost->blocker);
    mHost->blocker = nullptr;
    // Focus returns to the game window once the covering window is gone.
    if (HWND game = GameWindow()) SetFocus(game);
  }
  gPreviousControlProc = nullptr;
  TDxDisplayHandler* display = GetDisplayHandler();
  if (display) display->ResetCursor();
  TWindow* root = windows ? windows->GetRootWindow() : nullptr;
  if (root) {
    TRenderer* renderer = TRenderer::Get();
    if (renderer && renderer->BeginDraw(0)) {
      const TColor colour = root->IsKindOf(TScreen::ClassId()) ? static_cast<TScreen*>(root)->color : TColor();
      renderer->FillRect(root->GetRect(), colour, nullptr);
      renderer->EndDraw(1);
    }
  }
  if (display) display->ResetCursor();
  // movieInput is cleared only for an interactive movie; movieShowing was cleared with the
  // control.
  if (mHost->interactive && windows) windows->movieInput = false;
  ShowEngineCursor(mHost->savedCursorVisible);
}
