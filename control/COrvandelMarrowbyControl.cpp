/*
 * Implements a scriptable control that hosts a game in a child window and carries commands between
 * a web page and that game. Page script reaches the methods through IDispatch: GetIDsOfNames
 * matches names case-insensitively against a fixed table, and Invoke maps ids to methods, most of
 * which post a WM_USER code to the game's window. Load copies six text parameters from the page's
 * property bag under parametersMutex. The first CreateControlWindow copies them into a
 * LaunchRequest and starts a launcher thread. The game sends text back four bytes per word through
 * WM_USER, which OnGameMessage assembles for RunPageScript; FinalRelease waits for the launcher,
 * asking the game to quit and finally terminating it.
 */
#include "COrvandelMarrowbyControl.h"

#include <cstdint>
#include <cstring>

#include <new>

#include "GameLauncher.h"
#include "registration.h"
#include "winshim/kernel.h"
#include "winshim/process.h"
#include "winshim/wingdi.h"

namespace {

// OLEMISC_RECOMPOSEONRESIZE | CANTLINKINSIDE | INSIDEOUT | ACTIVATEWHENVISIBLE | SETCLIENTSITEFIRST
constexpr DWORD kMiscStatus = 131473;
// Ties the numeric literal to the named flags: a change on either side fails the build.
static_assert(kMiscStatus == (OLEMISC_RECOMPOSEONRESIZE | OLEMISC_CANTLINKINSIDE | OLEMISC_INSIDEOUT |
                              OLEMISC_ACTIVATEWHENVISIBLE | OLEMISC_SETCLIENTSITEFIRST));

// The dispatch table: the parameter name, then the methods in DISPID order.
const char16_t* const kNames[] = {u"xml",       u"GameContinue", u"GameMenu",    u"MuteOn",
                                  u"MuteOff",   u"PauseOn",      u"PauseOff",    u"GameStart",
                                  u"RestartGame", u"SessionStart", u"LoadGame", u"CustomReturn"};

// Only A to Z are folded; every other code unit, non-ASCII letters included, must match exactly.
char16_t FoldAscii(char16_t c) { return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c; }

// Compares while both strings have units left, then is true only if both end together, so "Mute"
// does not match "MuteOn".
bool SameNameIgnoringCase(const char16_t* a, const char16_t* b) {
  for (; *a && *b; ++a, ++b)
    if (FoldAscii(*a) != FoldAscii(*b)) return false;
  return *a == *b;
}

constexpr DWORD kSafety = INTERFACESAFE_FOR_UNTRUSTED_CALLER | INTERFACESAFE_FOR_UNTRUSTED_DATA;

// Adds a reference before handing out the pointer, as every successful QueryInterface must.
// Callers pass the pointer already cast to the interface asked for, so the caller receives that
// interface's pointer.
template <class I>
HRESULT Give(I* self, void** object) {
  self->AddRef();
  *object = self;
  return S_OK;
}

}  // namespace

COrvandelMarrowbyControl::COrvandelMarrowbyControl(winshim::atl::Module& module)
    : ControlBase(module, CLSID_OrvandelMarrowbyControl, kMiscStatus) {
  scriptBuffer[0] = 0;
}

COrvandelMarrowbyControl::~COrvandelMarrowbyControl() {
  for (BSTR* field : {&DownloadUrl, &Options, &MSN, &AnonymousScores, &HideLogos, &GameData}) {
    SysFreeString(*field);
    *field = nullptr;
  }
}

HRESULT COrvandelMarrowbyControl::QueryInterface(REFIID riid, void** object) {
  // The out pointer is nulled first, so a failed lookup leaves nothing stale behind.
  if (!object) return E_POINTER;
  *object = nullptr;
  // IUnknown, the control's own interface and IDispatch all answer with the same pointer, so the
  // IUnknown identity stays consistent across queries; other interfaces go to the base's table.
  if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IOrvandelMarrowbyControl) ||
      IsEqualIID(riid, IID_IDispatch))
    return Give(static_cast<IOrvandelMarrowbyControl*>(this), object);
  if (IsEqualIID(riid, IID_IObjectSafety)) return Give(static_cast<IObjectSafety*>(this), object);
  if (IsEqualIID(riid, IID_ISupportErrorInfo)) return Give(static_cast<ISupportErrorInfo*>(this), object);
  return InternalQueryInterface(riid, object);
}

// ---- IDispatch ----

HRESULT COrvandelMarrowbyControl::GetTypeInfoCount(UINT* count) {
  if (!count) return E_POINTER;
  *count = 0;  // the names are served from the table, not from type information
  return S_OK;
}

HRESULT COrvandelMarrowbyControl::GetTypeInfo(UINT, LCID, ITypeInfo** info) {
  if (info) *info = nullptr;
  // No type information exists, so every index is reported bad.
  return DISP_E_BADINDEX;
}

HRESULT COrvandelMarrowbyControl::GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) {
  // With count zero nothing is read, and S_OK is returned even for null arrays.
  if (count > 0 && (!names || !ids)) return E_POINTER;
  for (UINT i = 0; i < count; ++i) {
    DISPID found = DISPID_UNKNOWN;
    // A null name skips the search and fails. The id is the name's index in kNames, so "muteon"
    // gives 3.
    for (DISPID id = 0; names[i] && id < static_cast<DISPID>(std::size(kNames)); ++id) {
      if (SameNameIgnoringCase(names[i], kNames[id])) {
        found = id;
        break;
      }
    }
    // The first unknown name fails the whole call; ids already written for earlier names stay in
    // the caller's array.
    if (found == DISPID_UNKNOWN) return DISP_E_UNKNOWNNAME;
    ids[i] = found;
  }
  return S_OK;
}

HRESULT COrvandelMarrowbyControl::Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT* result,
                                         EXCEPINFO* exception, UINT* argError) {
  // The flags word is ignored, so a property get and a method call with the same id behave alike.
  // At most one argument is accepted.
  if (!params) return DISP_E_BADVARTYPE;
  if (params->cArgs > 1) return DISP_E_BADPARAMCOUNT;
  if (params->cArgs == 1 && !params->rgvarg) return E_INVALIDARG;
  // None of the methods returns a value, so callers always see an empty result.
  if (result) VariantInit(result);

  VARIANT converted;
  VariantInit(&converted);
  HRESULT hr;
  switch (id) {
    case 1:
    // Ids 1 and 11 take one argument as text. A VT_BSTR argument is passed as it is; anything else
    // is converted into converted, which is cleared after the call.
    case 11: {
      if (params->cArgs != 1) return DISP_E_BADPARAMCOUNT;
      BSTR arg = params->rgvarg[0].bstrVal;
      if (params->rgvarg[0].vt != VT_BSTR) {
        if (FAILED(VariantChangeType(&converted, &params->rgvarg[0], 0, VT_BSTR))) {
          // Index 0 names the only argument as the one that failed.
          if (argError) *argError = 0;
          return DISP_E_TYPEMISMATCH;
        }
        arg = converted.bstrVal;
      }
      hr = id == 1 ? GameContinue(arg) : CustomReturn(arg);
      break;
    }
    // Ids 2 to 10 take no arguments and index kMethods by id - 2, so its order must follow kNames
    // from GameMenu on: id 4 gives kMethods[2], MuteOff, the same as kNames[4].
    case 2: case 3: case 4: case 5: case 6: case 7: case 8: case 9: case 10: {
      if (params->cArgs != 0) return DISP_E_BADPARAMCOUNT;
      static HRESULT (STDMETHODCALLTYPE COrvandelMarrowbyControl::*const kMethods[])() = {
          &COrvandelMarrowbyControl::GameMenu,    &COrvandelMarrowbyControl::MuteOn,
          &COrvandelMarrowbyControl::MuteOff,     &COrvandelMarrowbyControl::PauseOn,
          &COrvandelMarrowbyControl::PauseOff,    &COrvandelMarrowbyControl::GameStart,
          &COrvandelMarrowbyControl::RestartGame, &COrvandelMarrowbyControl::SessionStart,
          &COrvandelMarrowbyControl::LoadGame};
      hr = (this->*kMethods[id - 2])();
      break;
    }
    default:
      // Every id other than 1 to 11, including 0, is not callable.
      return DISP_E_MEMBERNOTFOUND;
  }
  if (FAILED(hr)) winshim::FillExcepInfo(hr, exception);
  VariantClear(&converted);
  return hr;
}

// ---- the methods: commands for the game's window ----

void COrvandelMarrowbyControl::PostCommand(WPARAM code) {
  // The game's window is the control window's first child. Without one the command is dropped;
  // otherwise the handle is remembered for QuitGame. Posting returns without waiting for the game.
  HWND control = WindowHandle();
  HWND game = control ? ::GetWindow(control, GW_CHILD) : nullptr;
  if (!game) return;
  gameWindow_ = game;
  PostMessageA(game, WM_USER, code, 0);
}

// Tries the current child window first, then the last one remembered, then gameWindowSeen.
// IsWindow skips a handle whose window is already gone, and WM_QUIT ends the game's message loop
// directly.
void COrvandelMarrowbyControl::QuitGame() {
  HWND control = WindowHandle();
  if (HWND game = control ? ::GetWindow(control, GW_CHILD) : nullptr) gameWindow_ = game;
  if (!gameWindow_) gameWindow_ = gameWindowSeen;
  if (gameWindow_ && IsWindow(gameWindow_)) PostMessageA(gameWindow_, WM_QUIT, 0, 0);
}

// The command methods report S_OK whether or not any game window received the code.
HRESULT COrvandelMarrowbyControl::GameContinue(BSTR) { PostCommand(6); return S_OK; }
HRESULT COrvandelMarrowbyControl::GameMenu() { PostCommand(1); return S_OK; }
HRESULT COrvandelMarrowbyControl::MuteOn() { PostCommand(2); return S_OK; }
HRESULT COrvandelMarrowbyControl::MuteOff() { PostCommand(3); return S_OK; }
HRESULT COrvandelMarrowbyControl::PauseOn() { PostCommand(4); return S_OK; }
HRESULT COrvandelMarrowbyControl::PauseOff() { PostCommand(5); return S_OK; }
HRESULT COrvandelMarrowbyControl::GameStart() { PostCommand(7); return S_OK; }
HRESULT COrvandelMarrowbyControl::RestartGame() { PostCommand(8); return S_OK; }
HRESULT COrvandelMarrowbyControl::SessionStart() { PostCommand(9); return S_OK; }
HRESULT COrvandelMarrowbyControl::LoadGame() { return S_OK; }
HRESULT COrvandelMarrowbyControl::CustomReturn(BSTR) { PostCommand(10); return S_OK; }

// ---- safety and error information ----

HRESULT COrvandelMarrowbyControl::GetInterfaceSafetyOptions(REFIID, DWORD* supported, DWORD* enabled) {
  if (!supported || !enabled) return E_POINTER;
  *supported = kSafety;
  *enabled = kSafety;
  return S_OK;
}

HRESULT COrvandelMarrowbyControl::SetInterfaceSafetyOptions(REFIID, DWORD, DWORD) { return S_OK; }

HRESULT COrvandelMarrowbyControl::InterfaceSupportsErrorInfo(REFIID riid) {
  // Only the control's own interface reports error information, which Invoke fills through
  // FillExcepInfo on failure.
  return IsEqualIID(riid, IID_IOrvandelMarrowbyControl) ? S_OK : S_FALSE;
}

// ---- page parameters ----

std::vector<winshim::atl::PersistedProperty> COrvandelMarrowbyControl::PropertyMap() {
  // Pairs each persisted name with its BSTR field; these are the fields that Load writes and the
  // destructor frees.
  return {{u"DownloadUrl", &DownloadUrl}, {u"Options", &Options},     {u"MSN", &MSN},
          {u"AnonymousScores", &AnonymousScores}, {u"HideLogos", &HideLogos}, {u"GameData", &GameData}};
}

const winshim::TypeLibrary* COrvandelMarrowbyControl::TypeTable() const { return &marrowbyweb::kTypeLibrary; }

HRESULT COrvandelMarrowbyControl::Load(IPropertyBag* bag, IErrorLog* errorLog) {
  if (!bag) return E_POINTER;
  // Fields are read in this fixed order. Each one is independent, so an absent or unconvertible
  // field keeps its old value while the others still load.
  const struct {
    const char16_t* name;
    BSTR* field;
  } order[] = {{u"DownloadUrl", &DownloadUrl}, {u"Options", &Options},   {u"AnonymousScores", &AnonymousScores},
               {u"HideLogos", &HideLogos},     {u"MSN", &MSN},           {u"GameData", &GameData}};
  for (const auto& p : order) {
    VARIANT v;
    VariantInit(&v);
    // VT_BSTR tells the bag which type is wanted, but a bag may still answer with another.
    v.vt = VT_BSTR;
    if (FAILED(bag->Read(p.name, &v, errorLog))) continue;  // absent: the field keeps its value
    // A bag that answers another type than asked is converted; what cannot become text is absent.
    if (v.vt != VT_BSTR && FAILED(VariantChangeType(&v, &v, 0, VT_BSTR))) {
      VariantClear(&v);
      continue;
    }
    // Copying by length keeps embedded NULs, and a null BSTR replaces the field as null. On
    // allocation failure the call returns at once: fields read earlier keep their new values and
    // later ones are untouched.
    BSTR copy = v.bstrVal ? SysAllocStringLen(v.bstrVal, SysStringLen(v.bstrVal)) : nullptr;
    const bool outOfMemory = v.bstrVal && !copy;
    VariantClear(&v);
    if (outOfMemory) return E_OUTOFMEMORY;
    // The lock covers only the swap, so the snapshot in CreateControlWindow sees each field wholly
    // old or wholly new.
    std::lock_guard<std::mutex> lock(parametersMutex);
    SysFreeString(*p.field);
    *p.field = copy;
  }
  return S_OK;
}

// ---- the window ----

HWND COrvandelMarrowbyControl::CreateControlWindow(HWND parent, RECT& pos) {
  HWND window = ControlBase::CreateControlWindow(parent, pos);
  // Only the first window creation starts a launcher; later ones return the window alone.
  if (!launcherStarted) {
    launcherStarted = true;
    // The launcher gets its own copy of what it needs: a later Load cannot change it under it.
    auto* request = new (std::nothrow) LaunchRequest{this, window, {}};
    if (request) {
      std::lock_guard<std::mutex> lock(parametersMutex);
      // A null field narrows with length 0.
      auto narrow = [](BSTR b) { return marrowbyweb::NarrowParameter(b, b ? SysStringLen(b) : 0); };
      // This order, with GameData before MSN, differs from Load's and PropertyMap's, so anything
      // reading parameters by position depends on it.
      request->parameters = {narrow(DownloadUrl), narrow(Options),  narrow(AnonymousScores),
                             narrow(HideLogos),   narrow(GameData), narrow(MSN)};
    }
    // The running launcher keeps the server loaded: DllCanUnloadNow says S_FALSE until the
    // thread has left the library (the thread releases this lock at its end).
    ServerModule().Lock();
    DWORD threadId = 0;
    HANDLE thread = request ? CreateThread(nullptr, 0, &COrvandelMarrowbyControl::LauncherThreadStart, request, 0,
                                           &threadId)
                            : nullptr;
    // The handle is not needed, and closing it does not stop the thread; on success request is
    // left to the thread.
    if (thread) {
      CloseHandle(thread);
    } else {
      // When no thread starts, the module lock taken above is released and the request freed;
      // deleting null is harmless if the allocation failed.
      ServerModule().Unlock();
      delete request;
      launcherEnded = true;  // nothing runs: the status says so and teardown need not wait
    }
  }
  return window;
}

bool COrvandelMarrowbyControl::ProcessWindowMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam,
                                                    LRESULT& result) {
  // The game's window lives inside ours and goes with it: the game is asked to quit first.
  if (msg == WM_DESTROY) QuitGame();
  // The base sees every message first; only messages it leaves unhandled reach the focus and
  // game-text handling below.
  if (ControlBase::ProcessWindowMessage(hwnd, msg, wParam, lParam, result)) return true;
  // The keyboard the page gives the control is the game's, whose window fills it: now, or as soon
  // as the launcher sees that window.
  if (msg == WM_SETFOCUS || msg == kGameWindowShown) {
    HWND game = ::GetWindow(hwnd, GW_CHILD);
    // On WM_SETFOCUS the focus always moves to the game. On kGameWindowShown it moves only if the
    // control itself holds the focus, so a game appearing late takes no focus from elsewhere in
    // the page.
    if (game && (msg == WM_SETFOCUS || GetFocus() == hwnd)) SetFocus(game);
    if (msg == kGameWindowShown) {
      result = 0;
      return true;
    }
  }
  // WM_USER arriving at the control carries game text, not commands, and goes to OnGameMessage.
  if (msg == WM_USER) {
    result = OnGameMessage(msg, wParam, lParam);
    return true;
  }
  return false;
}

// Unpacks the word low byte first: 0x00636261 appends 'a', 'b' and 'c', then a NUL, and returns
// true. Bytes past the buffer's end are dropped but still checked, so a NUL beyond capacity still
// completes the text unstored.
bool COrvandelMarrowbyControl::AppendScriptBytes(uint32_t word) {
  for (int i = 0; i < 4; ++i) {
    const char byte = static_cast<char>((word >> (8 * i)) & 0xFF);
    if (scriptLength < static_cast<int32_t>(sizeof scriptBuffer)) scriptBuffer[scriptLength++] = byte;
    if (byte == 0) return true;
  }
  return false;
}

LRESULT COrvandelMarrowbyControl::OnGameMessage(UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg != WM_USER) return 0;
  // Texts count only from the game this control started, while its launcher watches it.
  const bool fromOurGame = gameStarted && !launcherEnded;
  // lParam is read only when wParam held no NUL, so one message carries up to eight bytes.
  bool complete = AppendScriptBytes(static_cast<uint32_t>(wParam));
  if (!complete) complete = AppendScriptBytes(static_cast<uint32_t>(lParam));
  // Text from any other source is still consumed, then discarded, and the buffer reset so nothing
  // carries into a later text.
  if (!fromOurGame) {
    scriptBuffer[0] = 0;
    scriptLength = 0;
    return 1;
  }
  if (complete) {
    // A text whose NUL did not fit has overflowed: it is dropped, as is one of another form.
    const bool stored = scriptLength > 0 && scriptBuffer[scriptLength - 1] == 0;
    if (stored && marrowbyweb::IsPortalEventText(scriptBuffer)) RunPageScript(scriptBuffer);
    scriptBuffer[0] = 0;
    scriptLength = 0;
  }
  // 1 is returned whether or not the text was accepted.
  return 1;
}

void COrvandelMarrowbyControl::RunPageScript(const char* text) {
  // Reaches the page's window through the site's container as an HTML document and runs the text
  // there. If any step fails the text is dropped silently, and each interface obtained is released
  // in reverse order either way.
  IOleClientSite* site = ClientSite();
  if (!site || !text) return;
  // The text is Latin-1: each byte is the code unit of the same value.
  const size_t n = std::strlen(text);
  // Allocates n code units plus a terminator; the loop below fills all n.
  BSTR code = SysAllocStringLen(nullptr, static_cast<UINT>(n));
  if (!code) return;
  for (size_t i = 0; i < n; ++i) code[i] = static_cast<char16_t>(static_cast<unsigned char>(text[i]));
  IOleContainer* container = nullptr;
  IHTMLDocument2* document = nullptr;
  IHTMLWindow2* window = nullptr;
  if (SUCCEEDED(site->GetContainer(&container)) && container &&
      SUCCEEDED(container->QueryInterface(IID_IHTMLDocument2, reinterpret_cast<void**>(&document))) && document &&
      SUCCEEDED(document->get_parentWindow(&window)) && window) {
    VARIANT result;
    VariantInit(&result);
    window->execScript(code, nullptr, &result);
    VariantClear(&result);
  }
  if (window) window->Release();
  if (document) document->Release();
  if (container) container->Release();
  SysFreeString(code);
}

const char* COrvandelMarrowbyControl::StatusText() const {
  // Empty once the game has started; the failure text appears only after the launcher has ended
  // without starting it.
  if (gameStarted) return "";
  if (launcherEnded) return "Sorry, the game cannot run.";
  return "Loading MarrowbyWeb...";
}

HRESULT COrvandelMarrowbyControl::OnDraw(winshim::atl::DrawInfo& di) {
  const RECTL& rc = *di.prcBounds;
  const RECT bounds{rc.left, rc.top, rc.right, rc.bottom};
  HRGN clip = CreateRectRgnIndirect(&bounds);
  // SelectClipRgn copies the region, so it can be deleted at once; the DC's clip is reset
  // afterwards only if it was set.
  const bool clipped = clip && SelectClipRgn(di.hdcDraw, clip) != ERROR;
  if (clip) DeleteObject(clip);
  Rectangle(di.hdcDraw, rc.left, rc.top, rc.right, rc.bottom);
  SetTextAlign(di.hdcDraw, TA_CENTER | TA_BASELINE);
  const char* text = StatusText();
  // Sums in 64 bits: the bounds may be anywhere in the 32-bit plane.
  const int x = static_cast<int>((static_cast<int64_t>(rc.left) + rc.right) / 2);
  const int y = static_cast<int>((static_cast<int64_t>(rc.top) + rc.bottom) / 2);
  TextOutA(di.hdcDraw, x, y, text, static_cast<int>(std::strlen(text)));
  if (clipped) SelectClipRgn(di.hdcDraw, nullptr);
  return S_OK;
}

void COrvandelMarrowbyControl::FinalRelease() {
  {
    std::lock_guard<std::mutex> lock(processMutex);
    stopRequested = true;  // a launcher that has not started the game yet never will
  }
  QuitGame();
  // Without a launcher there is nothing to wait for.
  if (!launcherStarted) return;
  // The launcher ends within its own bounded steps once the game has ended; the game is asked
  // again and again (its window may appear late) and ended when it does not listen.
  const DWORD start = GetTickCount();
  DWORD lastAsked = start;
  bool terminated = false;
  while (!launcherEnded) {
    Sleep(10);
    const DWORD now = GetTickCount();
    // Unsigned differences of tick counts stay correct across GetTickCount's wraparound: start
    // 0xFFFFFFF0 and now 0x10 give 32 ms.
    if (now - lastAsked >= kQuitRepostMs) {
      QuitGame();
      lastAsked = now;
    }
    // The game is terminated at most once, under processMutex so gameProcess cannot change
    // meanwhile; the loop still waits for launcherEnded afterwards.
    if (!terminated && now - start >= kGameTerminateMs) {
      std::lock_guard<std::mutex> lock(processMutex);
      if (gameProcess) TerminateProcess(gameProcess, 1);
      terminated = true;
    }
  }
}
