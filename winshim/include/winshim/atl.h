// The active-template machinery an in-process control is built on: the server module's lock
// count, a class factory, and a control base that answers the OLE embedding, in-place
// activation, view, data and persistence interfaces with their usual default behaviour. A
// control derives from ControlBase, adds its own interfaces, draws in OnDraw and handles its
// window's messages in ProcessWindowMessage.
#pragma once
#include <atomic>
#include <new>
#include <vector>

#include "winshim/interfacetable.h"
#include "winshim/objidl.h"
#include "winshim/ocidl.h"
#include "winshim/wingdi.h"

namespace winshim::atl {

// Live objects, live class factories and LockServer calls keep a server loaded.
class Module {
 public:
  LONG Lock() { return ++locks_; }
  LONG Unlock() { return --locks_; }
  LONG LockCount() const { return locks_; }
  HRESULT CanUnloadNow() const { return locks_ == 0 ? S_OK : S_FALSE; }
  // For a lock that code outside the server releases (a thread's end, winshim::ReleaseWhenThreadEnds).
  std::atomic<LONG>* LockCounter() { return &locks_; }

  HINSTANCE instance = nullptr;

 private:
  std::atomic<LONG> locks_{0};
};

// Creates T(Module&), whose construction leaves one reference for the creator; T::FinalConstruct
// may refuse the object.
template <class T>
class ClassFactory final : public IClassFactory {
 public:
  explicit ClassFactory(Module& module) : module_(module) { module_.Lock(); }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    return QueryInterfaceTable({{IID_IUnknown, this}, {IID_IClassFactory, this}}, riid, object);
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }

  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    T* created = new (std::nothrow) T(module_);
    if (!created) return E_OUTOFMEMORY;
    HRESULT hr = created->FinalConstruct();
    if (SUCCEEDED(hr)) hr = created->QueryInterface(riid, object);
    created->Release();
    return hr;
  }
  HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override {
    if (lock) module_.Lock();
    else module_.Unlock();
    return S_OK;
  }

 private:
  ~ClassFactory() { module_.Unlock(); }
  Module& module_;
  std::atomic<ULONG> refs_{1};
};

// What OnDraw draws into: the context and the bounds (client coordinates of the context).
struct DrawInfo {
  HDC hdcDraw;
  const RECTL* prcBounds;
};

// A persisted property of the control's property map (besides the extent, always first).
struct PersistedProperty {
  const char16_t* name;
  BSTR* field;  // a BSTR member of the control
};

class ControlBase : public IOleObject,
                    public IOleInPlaceObjectWindowless,
                    public IOleInPlaceActiveObject,
                    public IViewObjectEx,
                    public IPersistStreamInit,
                    public IPersistStorage,
                    public IPersistPropertyBag,
                    public ISpecifyPropertyPages,
                    public IQuickActivate,
                    public IDataObject,
                    public IProvideClassInfo2,
                    public IOleControl {
 public:
  ControlBase(Module& module, REFCLSID clsid, DWORD miscStatus);
  virtual ~ControlBase();
  ControlBase(const ControlBase&) = delete;
  ControlBase& operator=(const ControlBase&) = delete;

  virtual HRESULT FinalConstruct() { return S_OK; }
  // Runs once the last reference is gone, before the window is destroyed and the sites released.
  virtual void FinalRelease() {}

  // The interfaces of this base; a control answers its own first, then asks this.
  HRESULT InternalQueryInterface(REFIID riid, void** object);
  ULONG InternalAddRef() { return ++refs_; }
  ULONG InternalRelease();

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    return InternalQueryInterface(riid, object);
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return InternalAddRef(); }
  ULONG STDMETHODCALLTYPE Release() override { return InternalRelease(); }

  // The control window: a child of the container's window, made when the control is activated
  // in place. The default registers the window class once and creates the window.
  virtual HWND CreateControlWindow(HWND parent, RECT& pos);
  virtual HRESULT OnDraw(DrawInfo& di);
  // The message map: answers true when the message was handled (result set). The default
  // handles painting, focus and mouse activation.
  virtual bool ProcessWindowMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result);
  // The property map after the extent.
  virtual std::vector<PersistedProperty> PropertyMap() { return {}; }
  // The server's type table, which describes this class (null: none).
  virtual const TypeLibrary* TypeTable() const { return nullptr; }

  Module& ServerModule() const { return module_; }
  HWND WindowHandle() const { return hwnd_.load(); }
  IOleClientSite* ClientSite() const { return clientSite_; }
  bool InPlaceActive() const { return inPlaceActive_; }

  // IOleObject
  HRESULT STDMETHODCALLTYPE SetClientSite(IOleClientSite* site) override;
  HRESULT STDMETHODCALLTYPE GetClientSite(IOleClientSite** site) override;
  HRESULT STDMETHODCALLTYPE SetHostNames(LPCOLESTR, LPCOLESTR) override { return S_OK; }
  // Deactivates; then, unless the option is OLECLOSE_NOSAVE, a control that needs saving has
  // its site save it and tells its advise sinks OnSave; every sink is told OnClose.
  HRESULT STDMETHODCALLTYPE Close(DWORD saveOption) override;
  HRESULT STDMETHODCALLTYPE SetMoniker(DWORD, IMoniker*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetMoniker(DWORD, DWORD, IMoniker**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE InitFromData(IDataObject*, BOOL, DWORD) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetClipboardData(DWORD, IDataObject**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE DoVerb(LONG verb, LPMSG msg, IOleClientSite* site, LONG index, HWND parent,
                                   LPCRECT posRect) override;
  HRESULT STDMETHODCALLTYPE EnumVerbs(IEnumOLEVERB**) override { return OLE_S_USEREG; }
  HRESULT STDMETHODCALLTYPE Update() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE IsUpToDate() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE GetUserClassID(CLSID* clsid) override;
  HRESULT STDMETHODCALLTYPE GetUserType(DWORD, LPOLESTR*) override { return OLE_S_USEREG; }
  HRESULT STDMETHODCALLTYPE SetExtent(DWORD aspect, SIZEL* size) override;
  HRESULT STDMETHODCALLTYPE GetExtent(DWORD aspect, SIZEL* size) override;
  // The container's advise connections, kept by an advise holder (CreateOleAdviseHolder).
  HRESULT STDMETHODCALLTYPE Advise(IAdviseSink* sink, DWORD* connection) override;
  HRESULT STDMETHODCALLTYPE Unadvise(DWORD connection) override;
  HRESULT STDMETHODCALLTYPE EnumAdvise(IEnumSTATDATA** connections) override;
  HRESULT STDMETHODCALLTYPE GetMiscStatus(DWORD aspect, DWORD* status) override;
  HRESULT STDMETHODCALLTYPE SetColorScheme(LOGPALETTE*) override { return E_NOTIMPL; }

  // IOleWindow (of both in-place interfaces)
  HRESULT STDMETHODCALLTYPE GetWindow(HWND* hwnd) override;
  HRESULT STDMETHODCALLTYPE ContextSensitiveHelp(BOOL) override { return E_NOTIMPL; }
  // IOleInPlaceObjectWindowless
  HRESULT STDMETHODCALLTYPE InPlaceDeactivate() override;
  HRESULT STDMETHODCALLTYPE UIDeactivate() override;
  HRESULT STDMETHODCALLTYPE SetObjectRects(LPCRECT posRect, LPCRECT clipRect) override;
  HRESULT STDMETHODCALLTYPE ReactivateAndUndo() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE OnWindowMessage(UINT, WPARAM, LPARAM, LRESULT*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetDropTarget(IDropTarget**) override { return E_NOTIMPL; }
  // IOleInPlaceActiveObject
  HRESULT STDMETHODCALLTYPE TranslateAccelerator(LPMSG) override { return S_FALSE; }
  HRESULT STDMETHODCALLTYPE OnFrameWindowActivate(BOOL) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnDocWindowActivate(BOOL) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE ResizeBorder(LPCRECT, IOleInPlaceUIWindow*, BOOL) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE EnableModeless(BOOL) override { return S_OK; }

  // IViewObjectEx
  HRESULT STDMETHODCALLTYPE Draw(DWORD aspect, LONG index, void* aspectInfo, DVTARGETDEVICE* device, HDC target,
                                 HDC draw, LPCRECTL bounds, LPCRECTL wBounds, ViewContinueProc cont,
                                 ULONG_PTR contArg) override;
  HRESULT STDMETHODCALLTYPE GetColorSet(DWORD, LONG, void*, DVTARGETDEVICE*, HDC, LOGPALETTE**) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE Freeze(DWORD, LONG, void*, DWORD*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Unfreeze(DWORD) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetAdvise(DWORD aspects, DWORD flags, IAdviseSink* sink) override;
  HRESULT STDMETHODCALLTYPE GetAdvise(DWORD* aspects, DWORD* flags, IAdviseSink** sink) override;
  HRESULT STDMETHODCALLTYPE GetExtent(DWORD aspect, LONG index, DVTARGETDEVICE* device, SIZEL* size) override;
  HRESULT STDMETHODCALLTYPE GetRect(DWORD, RECTL*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetViewStatus(DWORD* status) override;
  HRESULT STDMETHODCALLTYPE QueryHitPoint(DWORD aspect, LPCRECT bounds, POINT location, LONG closeHint,
                                          DWORD* hitResult) override;
  HRESULT STDMETHODCALLTYPE QueryHitRect(DWORD aspect, LPCRECT bounds, LPCRECT location, LONG closeHint,
                                         DWORD* hitResult) override;
  HRESULT STDMETHODCALLTYPE GetNaturalExtent(DWORD, LONG, DVTARGETDEVICE*, HDC, DVEXTENTINFO*, SIZEL*) override {
    return E_NOTIMPL;
  }

  // IPersist, IPersistStreamInit, IPersistStorage: the property map in its order (the extent, then
  // the map's strings) in one stream: a header (signature "QVPM", version, property count, the
  // class, the payload's size), then the payload (each value's size before it, null strings told
  // apart from empty ones). A storage holds that stream as "Contents". Data of another layout,
  // version, class or map, or cut short, is refused (E_FAIL, STG_E_READFAULT) and changes nothing.
  // The control needs saving (IsDirty S_OK) once made new (InitNew) or given another extent,
  // until it is loaded or saved with its dirty state cleared.
  HRESULT STDMETHODCALLTYPE GetClassID(CLSID* clsid) override;
  HRESULT STDMETHODCALLTYPE IsDirty() override { return requiresSave_ ? S_OK : S_FALSE; }
  HRESULT STDMETHODCALLTYPE Load(IStream* stream) override;
  HRESULT STDMETHODCALLTYPE Save(IStream* stream, BOOL clearDirty) override;
  HRESULT STDMETHODCALLTYPE GetSizeMax(ULONGLONG* size) override;
  HRESULT STDMETHODCALLTYPE InitNew() override {
    requiresSave_ = true;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE InitNew(IStorage*) override { return InitNew(); }
  HRESULT STDMETHODCALLTYPE Load(IStorage* storage) override;
  HRESULT STDMETHODCALLTYPE Save(IStorage* storage, BOOL sameAsLoad) override;
  HRESULT STDMETHODCALLTYPE SaveCompleted(IStorage*) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE HandsOffStorage() override { return S_OK; }
  // IPersistPropertyBag: the property map (extent as "_cx" and "_cy", VT_UI4).
  HRESULT STDMETHODCALLTYPE Load(IPropertyBag* bag, IErrorLog* errorLog) override;
  HRESULT STDMETHODCALLTYPE Save(IPropertyBag* bag, BOOL clearDirty, BOOL saveAll) override;

  // ISpecifyPropertyPages: none.
  HRESULT STDMETHODCALLTYPE GetPages(CAUUID* pages) override;
  // IQuickActivate: the container takes the ordinary path.
  HRESULT STDMETHODCALLTYPE QuickActivate(QACONTAINER*, QACONTROL*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetContentExtent(SIZEL* size) override { return SetExtent(DVASPECT_CONTENT, size); }
  HRESULT STDMETHODCALLTYPE GetContentExtent(SIZEL* size) override { return GetExtent(DVASPECT_CONTENT, size); }
  // IDataObject: no data formats.
  HRESULT STDMETHODCALLTYPE GetData(FORMATETC*, STGMEDIUM*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetDataHere(FORMATETC*, STGMEDIUM*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE QueryGetData(FORMATETC*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetCanonicalFormatEtc(FORMATETC*, FORMATETC*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetData(FORMATETC*, STGMEDIUM*, BOOL) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE EnumFormatEtc(DWORD, IEnumFORMATETC**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE DAdvise(FORMATETC*, DWORD, IAdviseSink*, DWORD*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE DUnadvise(DWORD) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE EnumDAdvise(IEnumSTATDATA**) override { return E_NOTIMPL; }
  // IProvideClassInfo2: the class's type information from the server's type table (E_NOTIMPL
  // without one); no event source.
  HRESULT STDMETHODCALLTYPE GetClassInfo(ITypeInfo** info) override;
  HRESULT STDMETHODCALLTYPE GetGUID(DWORD kind, GUID* guid) override;
  // IOleControl
  HRESULT STDMETHODCALLTYPE GetControlInfo(CONTROLINFO*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE OnMnemonic(MSG*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE OnAmbientPropertyChange(DISPID) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE FreezeEvents(BOOL) override { return S_OK; }

 private:
  static LRESULT CALLBACK WindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
  HRESULT InPlaceActivate(LONG verb, LPCRECT posRect);
  void Teardown();
  bool PropertyMapNoThrow(std::vector<PersistedProperty>* out);
  HRESULT SaveToBytes(std::vector<unsigned char>* out);
  HRESULT AdviseHolder();

  Module& module_;
  std::atomic<ULONG> refs_{1};
  CLSID clsid_;
  DWORD miscStatus_;
  IOleClientSite* clientSite_ = nullptr;
  IOleInPlaceSite* inPlaceSite_ = nullptr;
  IAdviseSink* viewSink_ = nullptr;
  DWORD viewAspects_ = 0, viewFlags_ = 0;
  IOleAdviseHolder* adviseHolder_ = nullptr;  // made at the first Advise or EnumAdvise
  bool requiresSave_ = false;
  std::atomic<HWND> hwnd_{nullptr};
  bool inPlaceActive_ = false;
  bool uiActive_ = false;
  SIZEL extent_;  // HIMETRIC: the persisted "_cx" and "_cy"
  RECT pos_{};
};

}  // namespace winshim::atl
