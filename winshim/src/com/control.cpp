// The control base: identity and lifetime, in-place activation into the container's window, the
// control window with its message map, drawing through the view object and the property map.
#include <cstdint>
#include <cstring>
#include <iterator>
#include <mutex>
#include <new>
#include <vector>

#include "winshim/atl.h"
#include "winshim/process.h"

namespace winshim::atl {

namespace {

// Registered once per process and used for every control window.
const char kWindowClass[] = "winshim.ControlWindow";
// A new control is two inches square, in HIMETRIC units.
constexpr LONG kDefaultExtent = 5080;

// call_once registers the first procedure passed; every caller passes ControlBase::WindowProc.
void RegisterWindowClassOnce(WNDPROC proc) {
  static std::once_flag once;
  std::call_once(once, [proc] {
    WNDCLASSA wc{};
    wc.lpfnWndProc = proc;
    wc.lpszClassName = kWindowClass;
    RegisterClassA(&wc);
  });
}

// Adds a reference and hands out self. Callers cast to the wanted interface first, so the pointer
// is that interface's.
template <class I>
HRESULT Give(I* self, void** object) {
  self->AddRef();
  *object = self;
  return S_OK;
}

}  // namespace

// The module stays locked for as long as the control lives; the destructor unlocks it.
ControlBase::ControlBase(Module& module, REFCLSID clsid, DWORD miscStatus)
    : module_(module), clsid_(clsid), miscStatus_(miscStatus), extent_{kDefaultExtent, kDefaultExtent} {
  module_.Lock();
}

ControlBase::~ControlBase() {
  // Deactivates and drops the site and sinks before the module is unlocked.
  Teardown();
  module_.Unlock();
}

HRESULT ControlBase::InternalQueryInterface(REFIID riid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  // Every IUnknown query returns the IOleObject pointer, so identity comparisons see one pointer.
  if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IOleObject))
    return Give(static_cast<IOleObject*>(this), object);
  // IOleWindow and IOleInPlaceObject are bases of IOleInPlaceObjectWindowless, so one pointer
  // serves all three.
  if (IsEqualIID(riid, IID_IOleInPlaceObjectWindowless) || IsEqualIID(riid, IID_IOleInPlaceObject) ||
      IsEqualIID(riid, IID_IOleWindow))
    return Give(static_cast<IOleInPlaceObjectWindowless*>(this), object);
  if (IsEqualIID(riid, IID_IOleInPlaceActiveObject)) return Give(static_cast<IOleInPlaceActiveObject*>(this), object);
  if (IsEqualIID(riid, IID_IViewObjectEx) || IsEqualIID(riid, IID_IViewObject2) || IsEqualIID(riid, IID_IViewObject))
    return Give(static_cast<IViewObjectEx*>(this), object);
  if (IsEqualIID(riid, IID_IPersistStreamInit) || IsEqualIID(riid, IID_IPersist))
    return Give(static_cast<IPersistStreamInit*>(this), object);
  if (IsEqualIID(riid, IID_IPersistStorage)) return Give(static_cast<IPersistStorage*>(this), object);
  if (IsEqualIID(riid, IID_IPersistPropertyBag)) return Give(static_cast<IPersistPropertyBag*>(this), object);
  if (IsEqualIID(riid, IID_ISpecifyPropertyPages)) return Give(static_cast<ISpecifyPropertyPages*>(this), object);
  if (IsEqualIID(riid, IID_IQuickActivate)) return Give(static_cast<IQuickActivate*>(this), object);
  if (IsEqualIID(riid, IID_IDataObject)) return Give(static_cast<IDataObject*>(this), object);
  if (IsEqualIID(riid, IID_IProvideClassInfo2) || IsEqualIID(riid, IID_IProvideClassInfo))
    return Give(static_cast<IProvideClassInfo2*>(this), object);
  if (IsEqualIID(riid, IID_IOleControl)) return Give(static_cast<IOleControl*>(this), object);
  return E_NOINTERFACE;
}

ULONG ControlBase::InternalRelease() {
  ULONG left = --refs_;
  if (left == 0) {
    // Held again while the object takes itself apart, so that calls made meanwhile (a container
    // answering a deactivation) cannot release it a second time.
    refs_ = 1;
    // FinalRelease runs while the site, sinks and window are still held; Teardown then lets them
    // go.
    FinalRelease();
    Teardown();
    delete this;
  }
  return left;
}

// Runs from both InternalRelease and the destructor. The second call finds everything inactive or
// null and does nothing.
void ControlBase::Teardown() {
  InPlaceDeactivate();
  if (viewSink_) {
    viewSink_->Release();
    viewSink_ = nullptr;
  }
  if (adviseHolder_) {
    adviseHolder_->Release();
    adviseHolder_ = nullptr;
  }
  if (clientSite_) {
    clientSite_->Release();
    clientSite_ = nullptr;
  }
}

// ---- the window ----

HWND ControlBase::CreateControlWindow(HWND parent, RECT& pos) {
  // Passes this as an IOleObject* create parameter; WindowProc casts back through the same type.
  RegisterWindowClassOnce(&ControlBase::WindowProc);
  return CreateWindowExA(0, kWindowClass, "", WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN, pos.left,
                         pos.top, pos.right - pos.left, pos.bottom - pos.top, parent, nullptr, module_.instance,
                         static_cast<IOleObject*>(this));
}

LRESULT CALLBACK ControlBase::WindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  // The link is stored on WM_NCCREATE. Messages that arrive before it find no pointer and go to
  // DefWindowProcA.
  if (msg == WM_NCCREATE) {
    auto* cs = reinterpret_cast<CREATESTRUCTA*>(lParam);
    auto* self = static_cast<ControlBase*>(static_cast<IOleObject*>(cs->lpCreateParams));
    SetWindowLongPtrA(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    self->hwnd_ = hwnd;
  }
  auto* self = reinterpret_cast<ControlBase*>(GetWindowLongPtrA(hwnd, GWLP_USERDATA));
  if (!self) return DefWindowProcA(hwnd, msg, wParam, lParam);
  LRESULT result = 0;
  // The link is cut on the last message, so hwnd_ is null once the window is gone and later
  // messages reach no object.
  if (msg == WM_NCDESTROY) {
    SetWindowLongPtrA(hwnd, GWLP_USERDATA, 0);
    self->hwnd_ = nullptr;
    return DefWindowProcA(hwnd, msg, wParam, lParam);
  }
  // A handled message returns the result set by ProcessWindowMessage; others get the default
  // handling.
  if (self->ProcessWindowMessage(hwnd, msg, wParam, lParam, result)) return result;
  return DefWindowProcA(hwnd, msg, wParam, lParam);
}

bool ControlBase::ProcessWindowMessage(HWND hwnd, UINT msg, WPARAM, LPARAM, LRESULT& result) {
  switch (msg) {
    case WM_PAINT: {
      PAINTSTRUCT ps;
      // A null DC skips OnDraw, but EndPaint still pairs with BeginPaint.
      HDC dc = BeginPaint(hwnd, &ps);
      RECT client{};
      GetClientRect(hwnd, &client);
      RECTL bounds{client.left, client.top, client.right, client.bottom};
      // The client rectangle becomes the drawing bounds.
      DrawInfo di{dc, &bounds};
      if (dc) OnDraw(di);
      EndPaint(hwnd, &ps);
      result = 0;
      return true;
    }
    case WM_MOUSEACTIVATE:
    case WM_SETFOCUS:
      // A click or the focus makes an in-place active control UI active; the default handling
      // (activation, focus) still follows.
      if (inPlaceActive_ && !uiActive_) InPlaceActivate(OLEIVERB_UIACTIVATE, nullptr);
      return false;
    default:
      return false;
  }
}

// Draws nothing; a derived control overrides it.
HRESULT ControlBase::OnDraw(DrawInfo&) { return S_OK; }

// ---- activation ----

HRESULT ControlBase::InPlaceActivate(LONG verb, LPCRECT posRect) {
  // With no client site there is nothing to activate in, and the call still succeeds.
  if (!clientSite_) return S_OK;
  if (!inPlaceActive_) {
    IOleInPlaceSite* site = nullptr;
    if (FAILED(clientSite_->QueryInterface(IID_IOleInPlaceSite, reinterpret_cast<void**>(&site))) || !site)
      return E_FAIL;
    // Only S_OK allows activation; S_FALSE refuses it.
    if (site->CanInPlaceActivate() != S_OK) {
      site->Release();
      return E_FAIL;
    }
    HRESULT hr = site->OnInPlaceActivate();
    if (FAILED(hr)) {
      site->Release();
      return hr;
    }
    // The site reference is kept until InPlaceDeactivate.
    inPlaceSite_ = site;
    inPlaceActive_ = true;

    HWND parent = nullptr;
    site->GetWindow(&parent);
    IOleInPlaceFrame* frame = nullptr;
    IOleInPlaceUIWindow* doc = nullptr;
    RECT pos{}, clip{};
    OLEINPLACEFRAMEINFO frameInfo{};
    frameInfo.cb = sizeof frameInfo;
    // If the site gives no window context, posRect serves as both position and clip. Without
    // posRect the activation is undone.
    if (FAILED(site->GetWindowContext(&frame, &doc, &pos, &clip, &frameInfo))) {
      if (!posRect) {
        InPlaceDeactivate();
        return E_FAIL;
      }
      pos = clip = *posRect;
    }
    // Only the rectangles are used, so frame and document are released at once.
    if (frame) frame->Release();
    if (doc) doc->Release();

    // An existing window is reused. If creation fails, the activation is undone so the site hears
    // OnInPlaceDeactivate.
    if (!hwnd_.load() && !CreateControlWindow(parent, pos)) {
      InPlaceDeactivate();
      return E_FAIL;
    }
    // Stores pos and moves the window to it.
    SetObjectRects(&pos, &clip);
  }
  // Shows the window on every activation, including after OLEIVERB_HIDE.
  if (HWND w = hwnd_.load()) ShowWindow(w, SW_SHOW);
  // Only UIACTIVATE and PRIMARY go on to UI activation; SHOW and INPLACEACTIVATE stop at in-place.
  if ((verb == OLEIVERB_UIACTIVATE || verb == OLEIVERB_PRIMARY) && !uiActive_ && inPlaceSite_) {
    uiActive_ = true;
    inPlaceSite_->OnUIActivate();
    if (HWND w = hwnd_.load()) SetFocus(w);
  }
  return S_OK;
}

HRESULT ControlBase::DoVerb(LONG verb, LPMSG, IOleClientSite* site, LONG, HWND, LPCRECT posRect) {
  // A site passed here is taken only when none is set.
  if (site && !clientSite_) SetClientSite(site);
  switch (verb) {
    case OLEIVERB_PRIMARY:
    case OLEIVERB_SHOW:
    case OLEIVERB_UIACTIVATE:
    case OLEIVERB_INPLACEACTIVATE:
      return InPlaceActivate(verb, posRect);
    case OLEIVERB_HIDE:
      // Hiding drops UI activation, but the control stays in-place active with its window.
      UIDeactivate();
      if (HWND w = hwnd_.load()) ShowWindow(w, SW_HIDE);
      return S_OK;
    default:
      return E_NOTIMPL;
  }
}

HRESULT ControlBase::InPlaceDeactivate() {
  if (!inPlaceActive_) return S_OK;
  // The site hears OnUIDeactivate before OnInPlaceDeactivate.
  UIDeactivate();
  inPlaceActive_ = false;
  // Destroying the window clears hwnd_ through WM_NCDESTROY.
  if (HWND w = hwnd_.load()) DestroyWindow(w);
  if (inPlaceSite_) {
    // The field is cleared before the site is called, so a reentrant call finds no site and
    // returns early.
    IOleInPlaceSite* site = inPlaceSite_;
    inPlaceSite_ = nullptr;
    site->OnInPlaceDeactivate();
    site->Release();
  }
  return S_OK;
}

HRESULT ControlBase::UIDeactivate() {
  if (!uiActive_) return S_OK;
  uiActive_ = false;
  // Passes FALSE as the undoable flag.
  if (inPlaceSite_) inPlaceSite_->OnUIDeactivate(FALSE);
  return S_OK;
}

HRESULT ControlBase::SetObjectRects(LPCRECT posRect, LPCRECT) {
  if (!posRect) return E_POINTER;
  // The clip rectangle is ignored; pos_ is also Draw's fallback bounds.
  pos_ = *posRect;
  if (HWND w = hwnd_.load())
    MoveWindow(w, pos_.left, pos_.top, pos_.right - pos_.left, pos_.bottom - pos_.top, TRUE);
  return S_OK;
}

HRESULT ControlBase::GetWindow(HWND* hwnd) {
  if (!hwnd) return E_POINTER;
  *hwnd = hwnd_.load();
  // Without a window the result is null and E_FAIL.
  return *hwnd ? S_OK : E_FAIL;
}

// ---- IOleObject ----

HRESULT ControlBase::SetClientSite(IOleClientSite* site) {
  // The new site is referenced before the old one is released, so setting the same site again
  // keeps it alive.
  if (site) site->AddRef();
  if (clientSite_) clientSite_->Release();
  clientSite_ = site;
  return S_OK;
}

HRESULT ControlBase::GetClientSite(IOleClientSite** site) {
  if (!site) return E_POINTER;
  *site = clientSite_;
  if (clientSite_) clientSite_->AddRef();
  return S_OK;
}

HRESULT ControlBase::Close(DWORD saveOption) {
  HRESULT hr = InPlaceDeactivate();
  if (FAILED(hr)) return hr;
  // The site and the sinks may let go of the control while they are told.
  InternalAddRef();
  // There is no user to ask in place: a prompt saves as the plain option does.
  if ((saveOption == OLECLOSE_SAVEIFDIRTY || saveOption == OLECLOSE_PROMPTSAVE) && requiresSave_) {
    // Save happens only when the option is SAVEIFDIRTY or PROMPTSAVE and the control is dirty.
    if (clientSite_) clientSite_->SaveObject();
    if (adviseHolder_) adviseHolder_->SendOnSave();
  }
  // Containers hear OnClose whatever the save option.
  if (adviseHolder_) adviseHolder_->SendOnClose();
  // This may destroy the control, so nothing touches members afterwards.
  InternalRelease();
  return S_OK;
}

// The holder is created on first use by Advise or EnumAdvise.
HRESULT ControlBase::AdviseHolder() { return adviseHolder_ ? S_OK : CreateOleAdviseHolder(&adviseHolder_); }

HRESULT ControlBase::Advise(IAdviseSink* sink, DWORD* connection) {
  const HRESULT hr = AdviseHolder();
  return FAILED(hr) ? hr : adviseHolder_->Advise(sink, connection);
}

HRESULT ControlBase::Unadvise(DWORD connection) {
  // Without a holder no connection exists.
  return adviseHolder_ ? adviseHolder_->Unadvise(connection) : OLE_E_NOCONNECTION;
}

HRESULT ControlBase::EnumAdvise(IEnumSTATDATA** connections) {
  if (!connections) return E_POINTER;
  *connections = nullptr;
  const HRESULT hr = AdviseHolder();
  return FAILED(hr) ? hr : adviseHolder_->EnumAdvise(connections);
}

HRESULT ControlBase::GetUserClassID(CLSID* clsid) { return GetClassID(clsid); }

HRESULT ControlBase::SetExtent(DWORD aspect, SIZEL* size) {
  if (!size) return E_POINTER;
  if (aspect != DVASPECT_CONTENT) return E_FAIL;
  extent_ = *size;
  requiresSave_ = true;  // the extent is persisted
  return S_OK;
}

HRESULT ControlBase::GetExtent(DWORD aspect, SIZEL* size) {
  if (!size) return E_POINTER;
  if (aspect != DVASPECT_CONTENT) return E_FAIL;
  *size = extent_;
  return S_OK;
}

HRESULT ControlBase::GetMiscStatus(DWORD, DWORD* status) {
  if (!status) return E_POINTER;
  *status = miscStatus_;
  return S_OK;
}

// ---- IViewObjectEx ----

HRESULT ControlBase::Draw(DWORD aspect, LONG, void*, DVTARGETDEVICE*, HDC, HDC draw, LPCRECTL bounds, LPCRECTL,
                          ViewContinueProc, ULONG_PTR) {
  if (aspect != DVASPECT_CONTENT) return E_FAIL;
  if (!draw) return E_INVALIDARG;
  // With no bounds it draws into the last position set by SetObjectRects.
  RECTL rc = bounds ? *bounds : RECTL{pos_.left, pos_.top, pos_.right, pos_.bottom};
  DrawInfo di{draw, &rc};
  return OnDraw(di);
}

// References the new sink before releasing the old, as SetClientSite does.
HRESULT ControlBase::SetAdvise(DWORD aspects, DWORD flags, IAdviseSink* sink) {
  if (sink) sink->AddRef();
  if (viewSink_) viewSink_->Release();
  viewSink_ = sink;
  viewAspects_ = aspects;
  viewFlags_ = flags;
  return S_OK;
}

HRESULT ControlBase::GetAdvise(DWORD* aspects, DWORD* flags, IAdviseSink** sink) {
  if (aspects) *aspects = viewAspects_;
  if (flags) *flags = viewFlags_;
  if (sink) {
    *sink = viewSink_;
    if (viewSink_) viewSink_->AddRef();
  }
  return S_OK;
}

HRESULT ControlBase::GetExtent(DWORD aspect, LONG, DVTARGETDEVICE*, SIZEL* size) { return GetExtent(aspect, size); }

HRESULT ControlBase::GetViewStatus(DWORD* status) {
  if (!status) return E_POINTER;
  *status = VIEWSTATUS_OPAQUE;
  return S_OK;
}

HRESULT ControlBase::QueryHitPoint(DWORD aspect, LPCRECT bounds, POINT at, LONG, DWORD* hit) {
  if (!bounds || !hit) return E_POINTER;
  if (aspect != DVASPECT_CONTENT) return E_FAIL;
  *hit = PtInRect(bounds, at) ? HITRESULT_HIT : HITRESULT_OUTSIDE;
  return S_OK;
}

HRESULT ControlBase::QueryHitRect(DWORD aspect, LPCRECT bounds, LPCRECT location, LONG, DWORD* hit) {
  if (!bounds || !location || !hit) return E_POINTER;
  if (aspect != DVASPECT_CONTENT) return E_FAIL;
  // Strict comparisons mean rectangles that only share an edge, such as 0..10 and 10..20, do not
  // hit.
  const bool overlap = location->left < bounds->right && bounds->left < location->right &&
                       location->top < bounds->bottom && bounds->top < location->bottom;
  *hit = overlap ? HITRESULT_HIT : HITRESULT_OUTSIDE;
  return S_OK;
}

// ---- persistence ----

// No exception crosses a COM method: running out of memory is E_OUTOFMEMORY.
bool ControlBase::PropertyMapNoThrow(std::vector<PersistedProperty>* out) {
  // PropertyMap builds a new list on each call; bad_alloc becomes false.
  try {
    *out = PropertyMap();
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

HRESULT ControlBase::GetClassID(CLSID* clsid) {
  if (!clsid) return E_POINTER;
  *clsid = clsid_;
  return S_OK;
}

HRESULT ControlBase::Load(IPropertyBag* bag, IErrorLog* errorLog) {
  if (!bag) return E_POINTER;
  // The extent is read from "_cx" and "_cy". Only a value the bag returns as VT_UI4 passes the
  // conversion, because VariantChangeType here converts only to VT_BSTR. A missing or different
  // value keeps the current extent.
  LONG* extent[] = {&extent_.cx, &extent_.cy};
  const char16_t* extentNames[] = {u"_cx", u"_cy"};
  for (int i = 0; i < 2; ++i) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_UI4;
    if (SUCCEEDED(bag->Read(extentNames[i], &v, errorLog)) &&
        SUCCEEDED(VariantChangeType(&v, &v, 0, VT_UI4)))
      *extent[i] = static_cast<LONG>(v.ulVal);
    VariantClear(&v);
  }
  std::vector<PersistedProperty> map;
  if (!PropertyMapNoThrow(&map)) return E_OUTOFMEMORY;
  for (const PersistedProperty& p : map) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BSTR;
    // A property that is missing or not a BSTR keeps its value. The copy is made before
    // VariantClear frees the bag's string.
    if (SUCCEEDED(bag->Read(p.name, &v, errorLog)) && v.vt == VT_BSTR) {
      BSTR copy = v.bstrVal ? SysAllocStringLen(v.bstrVal, SysStringLen(v.bstrVal)) : nullptr;
      if (v.bstrVal && !copy) {
        VariantClear(&v);
        return E_OUTOFMEMORY;
      }
      // The old string is freed only after the copy succeeds; a null string from the bag sets the
      // field to null.
      SysFreeString(*p.field);
      *p.field = copy;
    }
    VariantClear(&v);
  }
  // The control is clean afterwards even when some reads failed.
  requiresSave_ = false;
  return S_OK;
}

HRESULT ControlBase::Save(IPropertyBag* bag, BOOL clearDirty, BOOL) {
  if (!bag) return E_POINTER;
  const char16_t* extentNames[] = {u"_cx", u"_cy"};
  const LONG extent[] = {extent_.cx, extent_.cy};
  for (int i = 0; i < 2; ++i) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_UI4;
    v.ulVal = static_cast<ULONG>(extent[i]);
    // The extent goes first; a failure returns at once, and earlier writes stay in the bag.
    HRESULT hr = bag->Write(extentNames[i], &v);
    if (FAILED(hr)) return hr;
  }
  std::vector<PersistedProperty> map;
  if (!PropertyMapNoThrow(&map)) return E_OUTOFMEMORY;
  for (const PersistedProperty& p : map) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BSTR;
    v.bstrVal = *p.field;  // lent, not copied: the bag copies what it keeps
    HRESULT hr = bag->Write(p.name, &v);
    if (FAILED(hr)) return hr;
  }
  if (clearDirty) requiresSave_ = false;
  return S_OK;
}

// ---- stream and storage persistence ----

namespace {

// The stream's header: signature, version, property count, class, payload size; then the payload:
// the extent (two 32-bit values), then per string its length in UTF-16 units (kNullString for a
// null string) and its units. Everything little-endian.
constexpr unsigned char kSignature[4] = {'Q', 'V', 'P', 'M'};
constexpr uint16_t kLayoutVersion = 1;
// 28 bytes: class at offset 8, payload size at offset 24.
constexpr size_t kHeaderSize = 4 + 2 + 2 + 16 + 4;
// Keeps a null string distinct from an empty one across save and load.
constexpr uint32_t kNullString = 0xFFFFFFFFu;
// More than any property map holds: a larger size is not ours.
constexpr uint32_t kMaxPayload = 64u << 20;
const char16_t kContentsStream[] = u"Contents";

// Low byte first.
void Put16(std::vector<unsigned char>& out, uint16_t v) {
  out.push_back(static_cast<unsigned char>(v));
  out.push_back(static_cast<unsigned char>(v >> 8));
}
void Put32(std::vector<unsigned char>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<unsigned char>(v >> (8 * i)));
}
uint16_t Get16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t Get32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}
// Writes the GUID fields little-endian and Data4 byte by byte: 16 bytes in all.
void PutGuid(std::vector<unsigned char>& out, const GUID& g) {
  Put32(out, g.Data1);
  Put16(out, g.Data2);
  Put16(out, g.Data3);
  for (unsigned char b : g.Data4) out.push_back(b);
}
GUID GetGuid(const unsigned char* p) {
  GUID g{};
  g.Data1 = Get32(p);
  g.Data2 = Get16(p + 4);
  g.Data3 = Get16(p + 6);
  for (int i = 0; i < 8; ++i) g.Data4[i] = p[8 + i];
  return g;
}

// Reads exactly size bytes; false when the stream has fewer or fails.
bool ReadAll(IStream* stream, unsigned char* out, size_t size) {
  while (size > 0) {
    // Reads at most 0x10000000 bytes at a time, so the request fits a ULONG. A read of zero bytes
    // counts as the end of the stream.
    const ULONG want = size > 0x10000000u ? 0x10000000u : static_cast<ULONG>(size);
    ULONG got = 0;
    if (FAILED(stream->Read(out, want, &got)) || got == 0) return false;
    out += got;
    size -= got;
  }
  return true;
}

}  // namespace

// The payload is built first so its size can go in the header. For one property holding "ab", the
// payload is 8 + 4 + 4 = 16 bytes, the header count is 3 and the total is 44.
HRESULT ControlBase::SaveToBytes(std::vector<unsigned char>* out) {
  std::vector<PersistedProperty> map;
  if (!PropertyMapNoThrow(&map)) return E_OUTOFMEMORY;
  try {
    std::vector<unsigned char> payload;
    Put32(payload, static_cast<uint32_t>(extent_.cx));
    Put32(payload, static_cast<uint32_t>(extent_.cy));
    for (const PersistedProperty& p : map) {
      const BSTR text = *p.field;
      if (!text) {
        Put32(payload, kNullString);
        continue;
      }
      const UINT n = SysStringLen(text);
      Put32(payload, n);
      for (UINT i = 0; i < n; ++i) Put16(payload, static_cast<uint16_t>(text[i]));
    }
    // Over the limit, nothing is written into out.
    if (payload.size() > kMaxPayload) return E_FAIL;
    out->clear();
    out->insert(out->end(), std::begin(kSignature), std::end(kSignature));
    Put16(*out, kLayoutVersion);
    // The count is the two extent values plus one per property.
    Put16(*out, static_cast<uint16_t>(2 + map.size()));
    PutGuid(*out, clsid_);
    Put32(*out, static_cast<uint32_t>(payload.size()));
    out->insert(out->end(), payload.begin(), payload.end());
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

HRESULT ControlBase::Save(IStream* stream, BOOL clearDirty) {
  if (!stream) return E_POINTER;
  std::vector<unsigned char> bytes;
  HRESULT hr = SaveToBytes(&bytes);
  if (FAILED(hr)) return hr;
  ULONG written = 0;
  hr = stream->Write(bytes.data(), static_cast<ULONG>(bytes.size()), &written);
  if (FAILED(hr)) return hr;
  // A short write is reported as a full medium and leaves the dirty flag set.
  if (written != bytes.size()) return STG_E_MEDIUMFULL;
  if (clearDirty) requiresSave_ = false;
  return S_OK;
}

HRESULT ControlBase::GetSizeMax(ULONGLONG* size) {
  // The size is exact, because the whole stream is built to measure it.
  if (!size) return E_POINTER;
  std::vector<unsigned char> bytes;
  HRESULT hr = SaveToBytes(&bytes);
  if (FAILED(hr)) return hr;
  *size = bytes.size();
  return S_OK;
}

HRESULT ControlBase::Load(IStream* stream) {
  if (!stream) return E_POINTER;
  std::vector<PersistedProperty> map;
  // The map is needed first to check the header's property count.
  if (!PropertyMapNoThrow(&map)) return E_OUTOFMEMORY;
  unsigned char header[kHeaderSize];
  if (!ReadAll(stream, header, sizeof header)) return STG_E_READFAULT;
  // Signature, version, count and class must all match this control.
  if (std::memcmp(header, kSignature, sizeof kSignature) != 0 || Get16(header + 4) != kLayoutVersion ||
      Get16(header + 6) != 2 + map.size() || !IsEqualGUID(GetGuid(header + 8), clsid_))
    return E_FAIL;
  const uint32_t size = Get32(header + 24);
  // The limit is checked before the payload buffer is allocated.
  if (size > kMaxPayload) return E_FAIL;
  std::vector<unsigned char> payload;
  std::vector<BSTR> values;
  try {
    payload.resize(size);
    values.reserve(map.size());
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  if (!ReadAll(stream, payload.data(), payload.size())) return STG_E_READFAULT;

  // Every value is taken apart before any field changes: bad data leaves the control as it was.
  auto dropValues = [&values] {
    for (BSTR b : values) SysFreeString(b);
  };
  size_t at = 0;
  auto take32 = [&](uint32_t* v) {
    // at never exceeds the payload size, so the subtraction cannot wrap.
    if (payload.size() - at < 4) return false;
    *v = Get32(payload.data() + at);
    at += 4;
    return true;
  };
  uint32_t cx = 0, cy = 0;
  // No string has been taken yet, so there is nothing to free.
  if (!take32(&cx) || !take32(&cy)) return E_FAIL;
  for (size_t i = 0; i < map.size(); ++i) {
    uint32_t n = 0;
    if (!take32(&n)) {
      dropValues();
      return E_FAIL;
    }
    if (n == kNullString) {
      values.push_back(nullptr);
      continue;
    }
    // Compares units with the remaining units instead of doubling n, so a huge n cannot overflow;
    // 5 bytes left allows at most 2 units.
    if ((payload.size() - at) / 2 < n) {
      dropValues();
      return E_FAIL;
    }
    BSTR text = SysAllocStringLen(nullptr, n);
    if (!text) {
      dropValues();
      return E_OUTOFMEMORY;
    }
    for (uint32_t k = 0; k < n; ++k, at += 2) text[k] = static_cast<OLECHAR>(Get16(payload.data() + at));
    values.push_back(text);
  }
  // Trailing bytes mean the stream is not this layout.
  if (at != payload.size()) {
    dropValues();
    return E_FAIL;
  }
  extent_.cx = static_cast<LONG>(cx);
  extent_.cy = static_cast<LONG>(cy);
  // Commits: each old string is freed and the field takes ownership of its new value.
  for (size_t i = 0; i < map.size(); ++i) {
    SysFreeString(*map[i].field);
    *map[i].field = values[i];
  }
  requiresSave_ = false;
  return S_OK;
}

HRESULT ControlBase::Save(IStorage* storage, BOOL) {
  if (!storage) return E_POINTER;
  IStream* stream = nullptr;
  // STGM_CREATE replaces any existing Contents stream.
  HRESULT hr = storage->CreateStream(kContentsStream, STGM_CREATE | STGM_WRITE | STGM_SHARE_EXCLUSIVE, 0, 0, &stream);
  if (FAILED(hr)) return hr;
  // Always clears the dirty flag on success.
  hr = Save(stream, TRUE);
  stream->Release();
  return hr;
}

HRESULT ControlBase::Load(IStorage* storage) {
  if (!storage) return E_POINTER;
  IStream* stream = nullptr;
  HRESULT hr = storage->OpenStream(kContentsStream, nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0, &stream);
  if (FAILED(hr)) return hr;
  hr = Load(stream);
  stream->Release();
  return hr;
}

// ---- the rest ----

HRESULT ControlBase::GetClassInfo(ITypeInfo** info) {
  if (!info) return E_POINTER;
  *info = nullptr;
  const TypeLibrary* table = TypeTable();
  // Without a type table the class information is not provided.
  return table ? CreateClassTypeInfo(table, clsid_, info) : E_NOTIMPL;
}

HRESULT ControlBase::GetPages(CAUUID* pages) {
  if (!pages) return E_POINTER;
  // The control names no property pages.
  pages->cElems = 0;
  pages->pElems = nullptr;
  return S_OK;
}

HRESULT ControlBase::GetGUID(DWORD kind, GUID* guid) {
  if (!guid) return E_POINTER;
  *guid = IID_NULL;
  // The GUID is IID_NULL either way. The default source kind gets E_FAIL, and any other kind
  // E_INVALIDARG.
  return kind == GUIDKIND_DEFAULT_SOURCE_DISP_IID ? E_FAIL : E_INVALIDARG;
}

}  // namespace winshim::atl
