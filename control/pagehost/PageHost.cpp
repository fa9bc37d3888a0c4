/*
 * Plays the page side of embedding a control taken from a library loaded by path. PageHost makes
 * the host window, takes the library's exports, creates the control through its class factory and
 * hands it a ClientSite. The site's container is a PageDocument whose parentWindow is a PageWindow
 * that stores each execScript text, so ScriptTexts reads them back through site, document and
 * window. The calls go in order: LoadControlLibrary, CreateControl or AttachControl,
 * LoadParameters, Activate, then Call; each control-bound method answers E_UNEXPECTED without a
 * control. PumpUntil runs the message loop the windows need.
 */
#include "PageHost.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>

#include "winshim/interfacetable.h"
#include "winshim/kernel.h"
#include "winshim/process.h"

namespace pagehost {

// Widens each byte, taken as unsigned, to one UTF-16 unit, so ASCII and Latin-1 keep their code
// points while a two-byte UTF-8 "é" becomes two units.
std::u16string Wide(const std::string& s) {
  std::u16string out;
  for (unsigned char c : s) out.push_back(c);
  return out;
}

// Any unit at or above 0x80 becomes '?', so Narrow(Wide(s)) gives back s only when s is ASCII.
std::string Narrow(const std::u16string& s) {
  std::string out;
  for (char16_t c : s) out.push_back(c < 0x80 ? static_cast<char>(c) : '?');
  return out;
}

namespace {

// Folds only A to Z, so "Level" matches "LEVEL" but other letters compare exactly; strings of
// different lengths fail at once.
bool SameIgnoringCase(const std::u16string& a, const std::u16string& b) {
  if (a.size() != b.size()) return false;
  auto fold = [](char16_t c) { return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c; };
  for (size_t i = 0; i < a.size(); ++i)
    if (fold(a[i]) != fold(b[i])) return false;
  return true;
}

// The page's window object: runs (here: records) script text.
class PageWindow final : public IHTMLWindow2 {
 public:
  // All three IIDs give the same pointer, since IHTMLWindow2 reaches IDispatch and IUnknown along
  // a single line of bases.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    return winshim::QueryInterfaceTable({{IID_IUnknown, this}, {IID_IDispatch, this}, {IID_IHTMLWindow2, this}}, riid,
                                        object);
  }
  // The count is atomic so AddRef and Release on different threads lose no updates; it starts at
  // one, held by the creating PageDocument.
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    // The decremented value is kept in a local, so nothing reads refs_ after delete.
    ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }
  // No type information is offered, so GetIDsOfNames and Invoke refuse with E_NOTIMPL and the
  // window is reached only through its vtable.
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
    if (count) *count = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
    return E_NOTIMPL;
  }
  // The text is not run: a copy is stored, a null BSTR as an empty string, result is left VT_EMPTY
  // and the language argument is ignored.
  HRESULT STDMETHODCALLTYPE execScript(BSTR code, BSTR, VARIANT* result) override {
    if (result) VariantInit(result);
    std::lock_guard<std::mutex> lock(mu_);
    // The length comes from SysStringLen, so embedded null characters are kept.
    texts_.push_back(code ? std::u16string(code, SysStringLen(code)) : std::u16string());
    return S_OK;
  }
  // Returns a copy taken under the lock, so the caller reads it while execScript goes on
  // appending.
  std::vector<std::u16string> Texts() {
    std::lock_guard<std::mutex> lock(mu_);
    return texts_;
  }

 private:
  ~PageWindow() = default;
  std::atomic<ULONG> refs_{1};
  std::mutex mu_;
  std::vector<std::u16string> texts_;
};

// The page's document: the container of the control's site.
class PageDocument final : public IOleContainer, public IHTMLDocument2 {
 public:
  // The document holds the window's first reference and gives it up in its destructor.
  PageDocument() : window_(new PageWindow) {}
  // IUnknown and IDispatch are each answered through one fixed base, so repeated queries for
  // IUnknown give the same pointer, as COM identity requires.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    IOleContainer* container = this;
    IHTMLDocument2* document = this;
    return winshim::QueryInterfaceTable({{IID_IUnknown, container},
                                         {IID_IOleContainer, container},
                                         {IID_IDispatch, document},
                                         {IID_IHTMLDocument2, document}},
                                        riid, object);
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }
  HRESULT STDMETHODCALLTYPE ParseDisplayName(IBindCtx*, LPOLESTR, ULONG*, IMoniker**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE EnumObjects(DWORD, IEnumUnknown**) override { return E_NOTIMPL; }
  // Lock requests are accepted without being counted.
  HRESULT STDMETHODCALLTYPE LockContainer(BOOL) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
    if (count) *count = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
    return E_NOTIMPL;
  }
  // Every caller gets the one window with a reference added, so all script texts land in the same
  // list.
  HRESULT STDMETHODCALLTYPE get_parentWindow(IHTMLWindow2** window) override {
    if (!window) return E_POINTER;
    window_->AddRef();
    *window = window_;
    return S_OK;
  }
  std::vector<std::u16string> Texts() { return window_->Texts(); }

 private:
  ~PageDocument() { window_->Release(); }
  std::atomic<ULONG> refs_{1};
  PageWindow* window_;
};

}  // namespace

// The control's site in the page: the client site, with in-place activation into the host window.
class ClientSite final : public IOleClientSite, public IOleInPlaceSite {
 public:
  // The host window and its client rectangle are copied at creation; a later resize of the host is
  // not seen by GetWindowContext.
  ClientSite(HWND host, RECT client) : host_(host), client_(client), document_(new PageDocument) {}
  // IOleWindow is answered by the IOleInPlaceSite base, which derives from it.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    IOleClientSite* site = this;
    IOleInPlaceSite* inPlace = this;
    return winshim::QueryInterfaceTable({{IID_IUnknown, site},
                                         {IID_IOleClientSite, site},
                                         {IID_IOleInPlaceSite, inPlace},
                                         {IID_IOleWindow, inPlace}},
                                        riid, object);
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }

  // IOleClientSite
  HRESULT STDMETHODCALLTYPE SaveObject() override { return S_OK; }
  // The out pointer is cleared before refusing, so a caller that releases it touches no leftover
  // value.
  HRESULT STDMETHODCALLTYPE GetMoniker(DWORD, DWORD, IMoniker** moniker) override {
    if (moniker) *moniker = nullptr;
    return E_NOTIMPL;
  }
  // The one PageDocument is given with a reference added; the caller releases it.
  HRESULT STDMETHODCALLTYPE GetContainer(IOleContainer** container) override {
    if (!container) return E_POINTER;
    document_->AddRef();
    *container = document_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE ShowObject() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnShowWindow(BOOL) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE RequestNewObjectLayout() override { return E_NOTIMPL; }

  // IOleInPlaceSite
  HRESULT STDMETHODCALLTYPE GetWindow(HWND* hwnd) override {
    // The host window is the parent the control activates into.
    if (!hwnd) return E_POINTER;
    *hwnd = host_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE ContextSensitiveHelp(BOOL) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE CanInPlaceActivate() override { return S_OK; }
  // The two counters let a caller check that activation and deactivation took place, and how
  // often.
  HRESULT STDMETHODCALLTYPE OnInPlaceActivate() override {
    ++inPlaceActivations;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE OnUIActivate() override { return S_OK; }
  // Position and clip are both the whole client area; no frame or document window is offered, and
  // the frame info names the host with no accelerators.
  HRESULT STDMETHODCALLTYPE GetWindowContext(IOleInPlaceFrame** frame, IOleInPlaceUIWindow** doc, LPRECT pos,
                                             LPRECT clip, OLEINPLACEFRAMEINFO* info) override {
    // Frame and document are set to null before the pointer check, so even a failing call leaves
    // the caller nothing to release.
    if (frame) *frame = nullptr;
    if (doc) *doc = nullptr;
    if (!pos || !clip) return E_POINTER;
    *pos = client_;
    *clip = client_;
    if (info) {
      info->fMDIApp = FALSE;
      info->hwndFrame = host_;
      info->haccel = nullptr;
      info->cAccelEntries = 0;
    }
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Scroll(SIZE) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE OnUIDeactivate(BOOL) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnInPlaceDeactivate() override {
    ++inPlaceDeactivations;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE DiscardUndoState() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE DeactivateAndUndo() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE OnPosRectChange(LPCRECT) override { return S_OK; }

  std::vector<std::u16string> Texts() const { return document_->Texts(); }

  int inPlaceActivations = 0;
  int inPlaceDeactivations = 0;

 private:
  // Releasing the document releases its window in turn, so the recorded texts live exactly as long
  // as the site.
  ~ClientSite() { document_->Release(); }
  std::atomic<ULONG> refs_{1};
  HWND host_;
  RECT client_;
  PageDocument* document_;
};

// ---- the property bag ----

PropertyBag* PropertyBag::Create(std::vector<PageParam> params) { return new PropertyBag(std::move(params)); }

HRESULT PropertyBag::QueryInterface(REFIID riid, void** object) {
  return winshim::QueryInterfaceTable({{IID_IUnknown, this}, {IID_IPropertyBag, this}}, riid, object);
}

// Unlike the page's other objects, this count is a plain ULONG, so AddRef and Release on the bag
// must not race.
ULONG PropertyBag::AddRef() { return ++refs_; }

ULONG PropertyBag::Release() {
  ULONG left = --refs_;
  if (left == 0) delete this;
  return left;
}

// Each asked name is recorded, found or not, then the first parameter matching it apart from A to
// Z case answers; one without a value gives VT_BSTR with a null string, so --param=Level read as
// "level" yields a null BSTR and S_OK.
HRESULT PropertyBag::Read(LPCOLESTR name, VARIANT* value, IErrorLog*) {
  if (!name || !value) return E_POINTER;
  const std::u16string wanted(name);
  namesRead_.push_back(Narrow(wanted));
  for (const PageParam& p : params_) {
    if (!SameIgnoringCase(Wide(p.name), wanted)) continue;
    // VariantInit runs only on a match: a miss leaves *value as the caller passed it.
    VariantInit(value);
    value->vt = VT_BSTR;
    if (p.value) {
      // The caller owns this BSTR and frees it with VariantClear.
      value->bstrVal = SysAllocStringLen(p.value->data(), static_cast<UINT>(p.value->size()));
      if (!value->bstrVal) return E_OUTOFMEMORY;
    }
    return S_OK;
  }
  return E_INVALIDARG;  // as a browser answers for a parameter the page does not give
}

// Any value is turned to text by VariantChangeType, whose failure is returned with the bag
// unchanged; a name already present, apart from case, is overwritten in place, spelling included,
// else the pair is appended.
HRESULT PropertyBag::Write(LPCOLESTR name, VARIANT* value) {
  if (!name || !value) return E_POINTER;
  VARIANT text;
  VariantInit(&text);
  HRESULT hr = VariantChangeType(&text, value, 0, VT_BSTR);
  if (FAILED(hr)) return hr;
  // The name passes through Narrow, so a non-ASCII character is stored as '?'.
  PageParam param{Narrow(name), std::nullopt};
  if (text.bstrVal) param.value = std::u16string(text.bstrVal, SysStringLen(text.bstrVal));
  // The converted string is cleared only after its text has been copied out.
  VariantClear(&text);
  for (PageParam& p : params_) {
    if (SameIgnoringCase(Wide(p.name), Wide(param.name))) {
      p = param;
      return S_OK;
    }
  }
  params_.push_back(param);
  return S_OK;
}

// ---- the host ----

namespace {
// The window class shared by all hosts, registered once per process.
const char kHostClass[] = "MarrowbyWebPageHost";

// As a browser does, the page gives the keyboard it gets to the control it holds.
LRESULT CALLBACK PageWindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_SETFOCUS) {
    // GWLP_USERDATA holds the owning PageHost from just after creation until the destructor clears
    // it; focus outside that span falls through to DefWindowProcA.
    const auto* page = reinterpret_cast<const PageHost*>(GetWindowLongPtrA(hwnd, GWLP_USERDATA));
    if (HWND control = page ? page->ControlWindow() : nullptr) {
      SetFocus(control);
      return 0;
    }
  }
  return DefWindowProcA(hwnd, msg, wParam, lParam);
}
}  // namespace

// call_once registers the class a single time across hosts and threads; AdjustWindowRect grows the
// outer size so the client area, not the whole window, is width by height.
PageHost::PageHost(int width, int height, bool framed) {
  static std::once_flag once;
  std::call_once(once, [] {
    WNDCLASSA wc{};
    wc.lpfnWndProc = PageWindowProc;
    wc.lpszClassName = kHostClass;
    RegisterClassA(&wc);
  });
  // WS_CLIPCHILDREN keeps the host's own painting off the control's child window.
  const DWORD style = (framed ? WS_OVERLAPPEDWINDOW : WS_POPUP) | WS_VISIBLE | WS_CLIPCHILDREN;
  RECT outer{0, 0, width, height};
  AdjustWindowRect(&outer, style, FALSE);
  host_ = CreateWindowExA(0, kHostClass, "MarrowbyWeb page", style, 0, 0, outer.right - outer.left,
                          outer.bottom - outer.top, nullptr, nullptr, nullptr, nullptr);
  // On failure host_ stays null and client_ empty; callers check HostWindow.
  if (host_) {
    GetClientRect(host_, &client_);
    SetWindowLongPtrA(host_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  }
}

// The user data is cleared first so a focus message during teardown no longer reaches this object,
// and the control is released before its parent window is destroyed.
PageHost::~PageHost() {
  if (host_) SetWindowLongPtrA(host_, GWLP_USERDATA, 0);
  ReleaseControl();
  if (host_) DestroyWindow(host_);
  // The library stays loaded: a thread it started may still be leaving its code.
}

// Only a path beginning with '/' is accepted; DllGetClassObject and DllCanUnloadNow are required,
// the two registration exports optional.
bool PageHost::LoadControlLibrary(const std::string& path, std::string* error) {
  if (path.empty() || path[0] != '/') {
    if (error) *error = "the control library must be named by an absolute path";
    return false;
  }
  library_ = LoadLibraryA(path.c_str());
  if (!library_) {
    if (error) *error = "cannot load " + path;
    return false;
  }
  getClassObject_ = reinterpret_cast<DllGetClassObjectProc>(GetProcAddress(library_, "DllGetClassObject"));
  canUnloadNow_ = reinterpret_cast<DllCanUnloadNowProc>(GetProcAddress(library_, "DllCanUnloadNow"));
  registerServer_ = reinterpret_cast<DllRegisterServerProc>(GetProcAddress(library_, "DllRegisterServer"));
  unregisterServer_ = reinterpret_cast<DllRegisterServerProc>(GetProcAddress(library_, "DllUnregisterServer"));
  if (!getClassObject_ || !canUnloadNow_) {
    if (error) *error = path + " is not an in-process server";
    return false;
  }
  return true;
}

// Each forwarder answers E_UNEXPECTED when its export was not found.
HRESULT PageHost::RegisterServer() { return registerServer_ ? registerServer_() : E_UNEXPECTED; }
HRESULT PageHost::UnregisterServer() { return unregisterServer_ ? unregisterServer_() : E_UNEXPECTED; }
HRESULT PageHost::CanUnloadNow() { return canUnloadNow_ ? canUnloadNow_() : E_UNEXPECTED; }

HRESULT PageHost::GetClassObject(REFCLSID clsid, REFIID riid, void** object) {
  return getClassObject_ ? getClassObject_(clsid, riid, object) : E_UNEXPECTED;
}

// The factory and the creation reference are released on every path, leaving only the reference
// AttachControl takes.
HRESULT PageHost::CreateControl(REFCLSID clsid) {
  if (control_) return E_UNEXPECTED;
  IClassFactory* factory = nullptr;
  HRESULT hr = GetClassObject(clsid, IID_IClassFactory, reinterpret_cast<void**>(&factory));
  if (FAILED(hr)) return hr;
  IUnknown* control = nullptr;
  hr = factory->CreateInstance(nullptr, IID_IUnknown, reinterpret_cast<void**>(&control));
  factory->Release();
  if (FAILED(hr)) return hr;
  hr = AttachControl(control);
  control->Release();
  return hr;
}

// control_ and site_ are set before SetClientSite, so after a failure they stay held and
// ReleaseControl undoes them.
HRESULT PageHost::AttachControl(IUnknown* control) {
  if (control_ || !control) return E_UNEXPECTED;
  control_ = control;
  control_->AddRef();
  site_ = new ClientSite(host_, client_);
  HRESULT hr;
  IOleObject* ole = nullptr;
  hr = control_->QueryInterface(IID_IOleObject, reinterpret_cast<void**>(&ole));
  if (SUCCEEDED(hr)) {
    hr = ole->SetClientSite(site_);
    ole->Release();
  }
  return hr;
}

// bagOut is filled even when Load fails; it then carries the creation reference and the caller
// must Release it, otherwise that reference is dropped here and the bag lives only while the
// control keeps one.
HRESULT PageHost::LoadParameters(std::vector<PageParam> params, PropertyBag** bagOut) {
  if (!control_) return E_UNEXPECTED;
  IPersistPropertyBag* persist = nullptr;
  HRESULT hr = control_->QueryInterface(IID_IPersistPropertyBag, reinterpret_cast<void**>(&persist));
  if (FAILED(hr)) return hr;
  PropertyBag* bag = PropertyBag::Create(std::move(params));
  hr = persist->Load(bag, nullptr);
  persist->Release();
  if (bagOut) *bagOut = bag;
  else bag->Release();
  return hr;
}

HRESULT PageHost::Activate() {
  if (!control_) return E_UNEXPECTED;
  IOleObject* ole = nullptr;
  HRESULT hr = control_->QueryInterface(IID_IOleObject, reinterpret_cast<void**>(&ole));
  if (FAILED(hr)) return hr;
  // The control is activated into the host with the site and the host's whole client rectangle.
  hr = ole->DoVerb(OLEIVERB_INPLACEACTIVATE, nullptr, site_, 0, host_, &client_);
  ole->Release();
  // A page that already has the keyboard hands it on to its new control.
  if (SUCCEEDED(hr) && GetFocus() == host_) {
    if (HWND control = ControlWindow()) SetFocus(control);
  }
  return hr;
}

// Invoke takes arguments last to first, so args {a, b} go as rgvarg {b, a}; the copies are
// shallow, leaving their BSTRs to the caller. Strings the control puts in EXCEPINFO are freed here
// and not reported.
HRESULT PageHost::Call(const std::string& name, std::vector<VARIANT> args, VARIANT* result) {
  if (!control_) return E_UNEXPECTED;
  IDispatch* dispatch = nullptr;
  HRESULT hr = control_->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&dispatch));
  if (FAILED(hr)) return hr;
  std::u16string wide = Wide(name);
  LPOLESTR names[] = {wide.data()};
  DISPID id = DISPID_UNKNOWN;
  hr = dispatch->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);
  if (SUCCEEDED(hr)) {
    std::vector<VARIANT> reversed(args.rbegin(), args.rend());
    // No named arguments; an empty list passes a null array.
    DISPPARAMS params{reversed.empty() ? nullptr : reversed.data(), nullptr, static_cast<UINT>(reversed.size()), 0};
    EXCEPINFO exception{};
    UINT argError = 0;
    hr = dispatch->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, result, &exception,
                          &argError);
    SysFreeString(exception.bstrSource);
    SysFreeString(exception.bstrDescription);
    SysFreeString(exception.bstrHelpFile);
  }
  dispatch->Release();
  return hr;
}

// Close and SetClientSite(nullptr) come before the page's reference goes, so the control gives up
// the site before the site is released; both pointers end null, so a second call does nothing.
void PageHost::ReleaseControl() {
  if (control_) {
    IOleObject* ole = nullptr;
    if (SUCCEEDED(control_->QueryInterface(IID_IOleObject, reinterpret_cast<void**>(&ole)))) {
      ole->Close(OLECLOSE_NOSAVE);
      ole->SetClientSite(nullptr);
      ole->Release();
    }
    control_->Release();
    control_ = nullptr;
  }
  if (site_) {
    site_->Release();
    site_ = nullptr;
  }
}

HWND PageHost::ControlWindow() const {
  if (!control_) return nullptr;
  IOleWindow* window = nullptr;
  HWND hwnd = nullptr;
  // IOleInPlaceObject is used as its base IOleWindow; the result stays null when the control lacks
  // that interface or gives no window.
  if (SUCCEEDED(control_->QueryInterface(IID_IOleInPlaceObject, reinterpret_cast<void**>(&window)))) {
    window->GetWindow(&hwnd);
    window->Release();
  }
  return hwnd;
}

HWND PageHost::GameWindow() const {
  HWND control = ControlWindow();
  return control ? GetWindow(control, GW_CHILD) : nullptr;
}

HWND PageHost::WaitForGameWindow(int limitMs) {
  HWND game = nullptr;
  // The lambda keeps each result it sees, so the window found is returned without a second lookup.
  PumpUntil([&] { return (game = GameWindow()) != nullptr; }, limitMs);
  return game;
}

std::vector<std::u16string> PageHost::ScriptTexts() const { return site_ ? site_->Texts() : std::vector<std::u16string>{}; }

void PageHost::Pump(int ms) {
  // A done that never answers true makes this run for the whole time given.
  PumpUntil([] { return false; }, ms);
}

// Each round empties the queue, asks done, then waits for input at most 5 ms when polling or up to
// the time left otherwise, so with poll false and a 1000 ms limit the page sleeps until a message
// or the deadline. WM_QUIT is dropped, so a posted quit does not end the loop.
bool PageHost::PumpUntil(const std::function<bool()>& done, int limitMs, bool poll) {
  using Clock = std::chrono::steady_clock;
  const auto until = Clock::now() + std::chrono::milliseconds(limitMs);
  for (;;) {
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (msg.message == WM_QUIT) continue;
      TranslateMessage(&msg);
      DispatchMessageA(&msg);
    }
    if (done()) return true;
    const auto now = Clock::now();
    if (now >= until) return false;
    // Rounded up so the wait cannot end just short of the deadline and spin, and capped below
    // INFINITE to fit a DWORD.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - now).count();
    MsgWaitForMultipleObjects(0, nullptr, FALSE, poll ? 5 : static_cast<DWORD>(std::min<long long>(left, 0x7FFFFFFF)),
                              QS_ALLINPUT);
  }
}

}  // namespace pagehost
