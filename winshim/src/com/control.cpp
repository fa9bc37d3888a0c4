// The control base: identity and lifetime, in-place activation into the container's window, the
// control window with its message map, drawing through the view object and the property map.
#include <mutex>
#include <new>

#include "winshim/atl.h"
#include "winshim/process.h"

namespace winshim::atl {

namespace {

const char kWindowClass[] = "winshim.ControlWindow";
// A new control is two inches square, in HIMETRIC units.
constexpr LONG kDefaultExtent = 5080;

void RegisterWindowClassOnce(WNDPROC proc) {
  static std::once_flag once;
  std::call_once(once, [proc] {
    WNDCLASSA wc{};
    wc.lpfnWndProc = proc;
    wc.lpszClassName = kWindowClass;
    RegisterClassA(&wc);
  });
}

template <class I>
HRESULT Give(I* self, void** object) {
  self->AddRef();
  *object = self;
  return S_OK;
}

}  // namespace

ControlBase::ControlBase(Module& module, REFCLSID clsid, DWORD miscStatus)
    : module_(module), clsid_(clsid), miscStatus_(miscStatus), extent_{kDefaultExtent, kDefaultExtent} {
  module_.Lock();
}

ControlBase::~ControlBase() {
  Teardown();
  module_.Unlock();
}

HRESULT ControlBase::InternalQueryInterface(REFIID riid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IOleObject))
    return Give(static_cast<IOleObject*>(this), object);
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
    FinalRelease();
    Teardown();
    delete this;
  }
  return left;
}

void ControlBase::Teardown() {
  InPlaceDeactivate();
  if (viewSink_) {
    viewSink_->Release();
    viewSink_ = nullptr;
  }
  if (clientSite_) {
    clientSite_->Release();
    clientSite_ = nullptr;
  }
}

// ---- the window ----

HWND ControlBase::CreateControlWindow(HWND parent, RECT& pos) {
  RegisterWindowClassOnce(&ControlBase::WindowProc);
  return CreateWindowExA(0, kWindowClass, "", WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN, pos.left,
                         pos.top, pos.right - pos.left, pos.bottom - pos.top, parent, nullptr, module_.instance,
                         static_cast<IOleObject*>(this));
}

LRESULT CALLBACK ControlBase::WindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_NCCREATE) {
    auto* cs = reinterpret_cast<CREATESTRUCTA*>(lParam);
    auto* self = static_cast<ControlBase*>(static_cast<IOleObject*>(cs->lpCreateParams));
    SetWindowLongPtrA(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    self->hwnd_ = hwnd;
  }
  auto* self = reinterpret_cast<ControlBase*>(GetWindowLongPtrA(hwnd, GWLP_USERDATA));
  if (!self) return DefWindowProcA(hwnd, msg, wParam, lParam);
  LRESULT result = 0;
  if (msg == WM_NCDESTROY) {
    SetWindowLongPtrA(hwnd, GWLP_USERDATA, 0);
    self->hwnd_ = nullptr;
    return DefWindowProcA(hwnd, msg, wParam, lParam);
  }
  if (self->ProcessWindowMessage(hwnd, msg, wParam, lParam, result)) return result;
  return DefWindowProcA(hwnd, msg, wParam, lParam);
}

bool ControlBase::ProcessWindowMessage(HWND hwnd, UINT msg, WPARAM, LPARAM, LRESULT& result) {
  switch (msg) {
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(hwnd, &ps);
      RECT client{};
      GetClientRect(hwnd, &client);
      RECTL bounds{client.left, client.top, client.right, client.bottom};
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

HRESULT ControlBase::OnDraw(DrawInfo&) { return S_OK; }

// ---- activation ----

HRESULT ControlBase::InPlaceActivate(LONG verb, LPCRECT posRect) {
  if (!clientSite_) return S_OK;
  if (!inPlaceActive_) {
    IOleInPlaceSite* site = nullptr;
    if (FAILED(clientSite_->QueryInterface(IID_IOleInPlaceSite, reinterpret_cast<void**>(&site))) || !site)
      return E_FAIL;
    if (site->CanInPlaceActivate() != S_OK) {
      site->Release();
      return E_FAIL;
    }
    HRESULT hr = site->OnInPlaceActivate();
    if (FAILED(hr)) {
      site->Release();
      return hr;
    }
    inPlaceSite_ = site;
    inPlaceActive_ = true;

    HWND parent = nullptr;
    site->GetWindow(&parent);
    IOleInPlaceFrame* frame = nullptr;
    IOleInPlaceUIWindow* doc = nullptr;
    RECT pos{}, clip{};
    OLEINPLACEFRAMEINFO frameInfo{};
    frameInfo.cb = sizeof frameInfo;
    if (FAILED(site->GetWindowContext(&frame, &doc, &pos, &clip, &frameInfo))) {
      if (!posRect) {
        InPlaceDeactivate();
        return E_FAIL;
      }
      pos = clip = *posRect;
    }
    if (frame) frame->Release();
    if (doc) doc->Release();

    if (!hwnd_.load() && !CreateControlWindow(parent, pos)) {
      InPlaceDeactivate();
      return E_FAIL;
    }
    SetObjectRects(&pos, &clip);
  }
  if (HWND w = hwnd_.load()) ShowWindow(w, SW_SHOW);
  if ((verb == OLEIVERB_UIACTIVATE || verb == OLEIVERB_PRIMARY) && !uiActive_ && inPlaceSite_) {
    uiActive_ = true;
    inPlaceSite_->OnUIActivate();
    if (HWND w = hwnd_.load()) SetFocus(w);
  }
  return S_OK;
}

HRESULT ControlBase::DoVerb(LONG verb, LPMSG, IOleClientSite* site, LONG, HWND, LPCRECT posRect) {
  if (site && !clientSite_) SetClientSite(site);
  switch (verb) {
    case OLEIVERB_PRIMARY:
    case OLEIVERB_SHOW:
    case OLEIVERB_UIACTIVATE:
    case OLEIVERB_INPLACEACTIVATE:
      return InPlaceActivate(verb, posRect);
    case OLEIVERB_HIDE:
      UIDeactivate();
      if (HWND w = hwnd_.load()) ShowWindow(w, SW_HIDE);
      return S_OK;
    default:
      return E_NOTIMPL;
  }
}

HRESULT ControlBase::InPlaceDeactivate() {
  if (!inPlaceActive_) return S_OK;
  UIDeactivate();
  inPlaceActive_ = false;
  if (HWND w = hwnd_.load()) DestroyWindow(w);
  if (inPlaceSite_) {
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
  if (inPlaceSite_) inPlaceSite_->OnUIDeactivate(FALSE);
  return S_OK;
}

HRESULT ControlBase::SetObjectRects(LPCRECT posRect, LPCRECT) {
  if (!posRect) return E_POINTER;
  pos_ = *posRect;
  if (HWND w = hwnd_.load())
    MoveWindow(w, pos_.left, pos_.top, pos_.right - pos_.left, pos_.bottom - pos_.top, TRUE);
  return S_OK;
}

HRESULT ControlBase::GetWindow(HWND* hwnd) {
  if (!hwnd) return E_POINTER;
  *hwnd = hwnd_.load();
  return *hwnd ? S_OK : E_FAIL;
}

// ---- IOleObject ----

HRESULT ControlBase::SetClientSite(IOleClientSite* site) {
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

HRESULT ControlBase::Close(DWORD) { return InPlaceDeactivate(); }

HRESULT ControlBase::GetUserClassID(CLSID* clsid) { return GetClassID(clsid); }

HRESULT ControlBase::SetExtent(DWORD aspect, SIZEL* size) {
  if (!size) return E_POINTER;
  if (aspect != DVASPECT_CONTENT) return E_FAIL;
  extent_ = *size;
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
  RECTL rc = bounds ? *bounds : RECTL{pos_.left, pos_.top, pos_.right, pos_.bottom};
  DrawInfo di{draw, &rc};
  return OnDraw(di);
}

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
  const bool overlap = location->left < bounds->right && bounds->left < location->right &&
                       location->top < bounds->bottom && bounds->top < location->bottom;
  *hit = overlap ? HITRESULT_HIT : HITRESULT_OUTSIDE;
  return S_OK;
}

// ---- persistence ----

// No exception crosses a COM method: running out of memory is E_OUTOFMEMORY.
bool ControlBase::PropertyMapNoThrow(std::vector<PersistedProperty>* out) {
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
    if (SUCCEEDED(bag->Read(p.name, &v, errorLog)) && v.vt == VT_BSTR) {
      BSTR copy = v.bstrVal ? SysAllocStringLen(v.bstrVal, SysStringLen(v.bstrVal)) : nullptr;
      if (v.bstrVal && !copy) {
        VariantClear(&v);
        return E_OUTOFMEMORY;
      }
      SysFreeString(*p.field);
      *p.field = copy;
    }
    VariantClear(&v);
  }
  return S_OK;
}

HRESULT ControlBase::Save(IPropertyBag* bag, BOOL, BOOL) {
  if (!bag) return E_POINTER;
  const char16_t* extentNames[] = {u"_cx", u"_cy"};
  const LONG extent[] = {extent_.cx, extent_.cy};
  for (int i = 0; i < 2; ++i) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_UI4;
    v.ulVal = static_cast<ULONG>(extent[i]);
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
  return S_OK;
}

// ---- the rest ----

HRESULT ControlBase::GetPages(CAUUID* pages) {
  if (!pages) return E_POINTER;
  pages->cElems = 0;
  pages->pElems = nullptr;
  return S_OK;
}

HRESULT ControlBase::GetGUID(DWORD kind, GUID* guid) {
  if (!guid) return E_POINTER;
  *guid = IID_NULL;
  return kind == GUIDKIND_DEFAULT_SOURCE_DISP_IID ? E_FAIL : E_INVALIDARG;
}

}  // namespace winshim::atl
