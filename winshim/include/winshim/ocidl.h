// The OLE embedding of controls: class factories, persistence, in-place activation, view, data and
// safety interfaces, and the few document-object-model interfaces a hosting page offers. Only the
// members are declared; types a member mentions but nothing here uses stay incomplete.
#pragma once
#include "winshim/oaidl.h"
#include "winshim/winuser.h"

// Forward declarations of types that members below use only through pointers, so their layout is
// never needed. IStream and IStorage are completed in objidl.h, which this header does not
// include. A file that calls their members must include objidl.h itself.
struct IStream;
struct IStorage;
struct IMoniker;
struct IBindCtx;
struct IEnumOLEVERB;
struct IEnumFORMATETC;
struct IEnumUnknown;
struct IDropTarget;
struct IDataObject;
struct ITypeInfo;
struct LOGPALETTE;
struct DVTARGETDEVICE;
struct STGMEDIUM;
struct QACONTAINER;
struct QACONTROL;
struct DVEXTENTINFO;
// Each handle is a pointer to a distinct struct that is never defined. The handles stay opaque,
// and the compiler still rejects an HACCEL passed where an HPALETTE is expected.
typedef struct HPALETTE__* HPALETTE;
typedef struct HACCEL__* HACCEL;

// Interfaces a control only holds or releases: their own members are not declared.
struct IOleInPlaceUIWindow : IUnknown {
 protected:
  // The destructor is protected and non-virtual, here and in every interface below. Code holding
  // only an interface pointer cannot delete the object through it; it must end its use with
  // Release, and the object decides when to free itself.
  ~IOleInPlaceUIWindow() = default;
};
// IOleInPlaceFrame adds no members of its own. A frame pointer therefore converts implicitly
// wherever an IOleInPlaceUIWindow is taken, such as ResizeBorder's window argument.
struct IOleInPlaceFrame : IOleInPlaceUIWindow {
 protected:
  ~IOleInPlaceFrame() = default;
};

// SIZEL is the extent type taken by IOleObject::SetExtent and GetExtent, IViewObject2::GetExtent
// and IQuickActivate's content extent.
struct SIZEL { LONG cx; LONG cy; };
// A container fills this in through IOleInPlaceSite::GetWindowContext. haccel is an opaque handle,
// and cAccelEntries counts the entries behind it.
struct OLEINPLACEFRAMEINFO {
  UINT cb;
  BOOL fMDIApp;
  HWND hwndFrame;
  HACCEL haccel;
  UINT cAccelEntries;
};
// RECTL is the fixed-width rectangle that IViewObject::Draw takes through LPCRECTL and that
// IViewObjectEx::GetRect fills. Members taking LPCRECT use the window rectangle type from the
// included headers instead.
struct RECTL { LONG left; LONG top; LONG right; LONG bottom; };
struct POINTL { LONG x; LONG y; };
typedef const RECTL* LPCRECTL;
// A counted GUID array: cElems is the number of GUIDs pElems points at.
// ISpecifyPropertyPages::GetPages fills one in.
struct CAUUID { ULONG cElems; GUID* pElems; };
// These stay incomplete. IOleControl::GetControlInfo and IOleObject::EnumVerbs can receive or hand
// out pointers to them, but no code here can read or write their fields.
struct CONTROLINFO;
struct OLEVERB;

typedef WORD CLIPFORMAT;
// Names a data format in IDataObject calls, IAdviseSink::OnDataChange and each STATDATA. ptd
// points at the incomplete DVTARGETDEVICE, so code here can only pass it along or leave it null.
struct FORMATETC {
  CLIPFORMAT cfFormat;
  DVTARGETDEVICE* ptd;
  DWORD dwAspect;
  LONG lindex;
  DWORD tymed;
};

// Interface identifiers. QueryInterfaceTable in interfacetable.h compares the requested IID
// against these with IsEqualIID. A single wrong byte does not fail the build; that interface just
// answers E_NOINTERFACE at run time.
inline constexpr IID IID_IClassFactory = {0x00000001, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr IID IID_IPersist = {0x0000010C, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr IID IID_IPersistStreamInit = {0x7FD52380, 0x4E07, 0x101B, {0xAE, 0x2D, 0x08, 0x00, 0x2B, 0x2E, 0xC7, 0x13}};
inline constexpr IID IID_IPersistStorage = {0x0000010A, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr IID IID_IPersistPropertyBag = {0x37D84F60, 0x42CB, 0x11CE, {0x81, 0x35, 0x00, 0xAA, 0x00, 0x4B, 0xB8, 0x51}};
inline constexpr IID IID_IOleObject = {0x00000112, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr IID IID_IOleClientSite = {0x00000118, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr IID IID_IOleWindow = {0x00000114, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr IID IID_IOleInPlaceSite = {0x00000119, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr IID IID_IOleInPlaceObject = {0x00000113, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr IID IID_IOleInPlaceObjectWindowless = {0x1C2056CC, 0x5EF4, 0x101B, {0x8B, 0xC8, 0x00, 0xAA, 0x00, 0x3E, 0x3B, 0x29}};
inline constexpr IID IID_IOleInPlaceActiveObject = {0x00000117, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr IID IID_IOleContainer = {0x0000011B, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr IID IID_IOleControl = {0xB196B288, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};
inline constexpr IID IID_IViewObject = {0x0000010D, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr IID IID_IViewObject2 = {0x00000127, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr IID IID_IViewObjectEx = {0x3AF24292, 0x0C96, 0x11CE, {0xA0, 0xCF, 0x00, 0xAA, 0x00, 0x60, 0x0A, 0xB8}};
inline constexpr IID IID_IDataObject = {0x0000010E, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr IID IID_IProvideClassInfo = {0xB196B283, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};
inline constexpr IID IID_IProvideClassInfo2 = {0xA6BC3AC0, 0xDBAA, 0x11CE, {0x9D, 0xE3, 0x00, 0xAA, 0x00, 0x4B, 0xB8, 0x51}};
inline constexpr IID IID_ISpecifyPropertyPages = {0xB196B28B, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};
inline constexpr IID IID_IQuickActivate = {0xCF51ED10, 0x62FE, 0x11CF, {0xBF, 0x86, 0x00, 0xA0, 0xC9, 0x03, 0x48, 0x36}};
inline constexpr IID IID_IObjectSafety = {0xCB5BDC81, 0x93C1, 0x11CF, {0x8F, 0x20, 0x00, 0x80, 0x5F, 0x2C, 0xD0, 0x64}};
inline constexpr IID IID_IAdviseSink = {0x0000010F, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr IID IID_IEnumSTATDATA = {0x00000105, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr IID IID_IOleAdviseHolder = {0x00000111, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
// These two identifiers go with the reduced IHTMLDocument2 and IHTMLWindow2 declarations at the
// end. A pointer obtained by them can be called only through the members declared there.
inline constexpr IID IID_IHTMLDocument2 = {0x332C4425, 0x26CB, 0x11D0, {0xB4, 0x83, 0x00, 0xC0, 0x4F, 0xD9, 0x01, 0x19}};
inline constexpr IID IID_IHTMLWindow2 = {0x332C4427, 0x26CB, 0x11D0, {0xB4, 0x83, 0x00, 0xC0, 0x4F, 0xD9, 0x01, 0x19}};

// Failure codes have the top bit set, so FAILED is true for each. The unsigned literals above
// 0x7FFFFFFF are brought into the signed HRESULT with static_cast.
inline constexpr HRESULT CLASS_E_NOAGGREGATION = static_cast<HRESULT>(0x80040110u);
inline constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = static_cast<HRESULT>(0x80040111u);
inline constexpr HRESULT OLE_E_NOCONNECTION = static_cast<HRESULT>(0x80040004u);
inline constexpr HRESULT OLE_E_NOT_INPLACEACTIVE = static_cast<HRESULT>(0x80040010u);
// OLE_S_USEREG has no top bit set, so it is a success code: SUCCEEDED is true for it and FAILED is
// false.
inline constexpr HRESULT OLE_S_USEREG = 0x00040000;
inline constexpr HRESULT SELFREG_E_TYPELIB = static_cast<HRESULT>(0x80040200u);
inline constexpr HRESULT SELFREG_E_CLASS = static_cast<HRESULT>(0x80040201u);

// IOleObject::DoVerb verbs
inline constexpr LONG OLEIVERB_PRIMARY = 0;
// The predefined verbs are zero or negative. A DoVerb implementation can switch on these values
// and treat a positive number as one of the object's own verbs.
inline constexpr LONG OLEIVERB_SHOW = -1;
inline constexpr LONG OLEIVERB_OPEN = -2;
inline constexpr LONG OLEIVERB_HIDE = -3;
inline constexpr LONG OLEIVERB_UIACTIVATE = -4;
inline constexpr LONG OLEIVERB_INPLACEACTIVATE = -5;

// IOleObject::Close
inline constexpr DWORD OLECLOSE_SAVEIFDIRTY = 0;
// These are exclusive choices, not bits. OLECLOSE_SAVEIFDIRTY is 0, so testing saveOption with &
// would never detect it; compare with == instead.
inline constexpr DWORD OLECLOSE_NOSAVE = 1;
inline constexpr DWORD OLECLOSE_PROMPTSAVE = 2;

// Miscellaneous status bits
inline constexpr DWORD OLEMISC_RECOMPOSEONRESIZE = 0x1;
// Miscellaneous status bits are ORed into the status GetMiscStatus returns. For example,
// SETCLIENTSITEFIRST | ACTIVATEWHENVISIBLE | INSIDEOUT gives 0x20000 | 0x100 | 0x80 = 0x20180.
inline constexpr DWORD OLEMISC_CANTLINKINSIDE = 0x10;
inline constexpr DWORD OLEMISC_INSIDEOUT = 0x80;
inline constexpr DWORD OLEMISC_ACTIVATEWHENVISIBLE = 0x100;
inline constexpr DWORD OLEMISC_SETCLIENTSITEFIRST = 0x20000;

// The value passed as aspect to Draw, GetExtent, GetRect, the hit tests and GetMiscStatus. It is
// the only aspect declared here.
inline constexpr DWORD DVASPECT_CONTENT = 1;

// IViewObjectEx
inline constexpr DWORD VIEWSTATUS_OPAQUE = 1;
// Values QueryHitPoint and QueryHitRect store through hitResult. Only 0 (outside) and 3 (hit) are
// declared, so an implementation here answers one or the other.
inline constexpr DWORD HITRESULT_OUTSIDE = 0;
inline constexpr DWORD HITRESULT_HIT = 3;

// IObjectSafety options
inline constexpr DWORD INTERFACESAFE_FOR_UNTRUSTED_CALLER = 0x1;
// Option bits for IObjectSafety. Both together make a mask of 0x3, which covers every option
// declared here.
inline constexpr DWORD INTERFACESAFE_FOR_UNTRUSTED_DATA = 0x2;

// IProvideClassInfo2::GetGUID
inline constexpr DWORD GUIDKIND_DEFAULT_SOURCE_DISP_IID = 1;

// CreateInstance receives a non-null outer when the caller asks for aggregation.
// CLASS_E_NOAGGREGATION above is the code a class returns when it refuses that.
struct IClassFactory : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** object) = 0;
  virtual HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) = 0;

 protected:
  ~IClassFactory() = default;
};

// IPersist is the base of the three persistence interfaces below. Any of them therefore also
// answers GetClassID, and a table entry for IID_IPersist can point through any one of them.
struct IPersist : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetClassID(CLSID* clsid) = 0;

 protected:
  ~IPersist() = default;
};

// InitNew and Load are the two ways to start a fresh object: empty, or restored from bytes an
// earlier Save wrote. The streams that CreateStreamOnHGlobal makes live in memory only.
struct IPersistStreamInit : IPersist {
  virtual HRESULT STDMETHODCALLTYPE IsDirty() = 0;
  virtual HRESULT STDMETHODCALLTYPE Load(IStream* stream) = 0;
  virtual HRESULT STDMETHODCALLTYPE Save(IStream* stream, BOOL clearDirty) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetSizeMax(ULONGLONG* size) = 0;
  virtual HRESULT STDMETHODCALLTYPE InitNew() = 0;

 protected:
  ~IPersistStreamInit() = default;
};

// The storage-based persistence form. The only storage StgCreateDocfile gives here is a temporary
// one in memory that holds flat named streams. An object that saves nested storages into it gets a
// failure from CreateStorage.
struct IPersistStorage : IPersist {
  virtual HRESULT STDMETHODCALLTYPE IsDirty() = 0;
  virtual HRESULT STDMETHODCALLTYPE InitNew(IStorage* storage) = 0;
  virtual HRESULT STDMETHODCALLTYPE Load(IStorage* storage) = 0;
  virtual HRESULT STDMETHODCALLTYPE Save(IStorage* storage, BOOL sameAsLoad) = 0;
  virtual HRESULT STDMETHODCALLTYPE SaveCompleted(IStorage* storage) = 0;
  virtual HRESULT STDMETHODCALLTYPE HandsOffStorage() = 0;

 protected:
  ~IPersistStorage() = default;
};

// Load reads each named value through IPropertyBag::Read. errorLog may be null; when it is given,
// per-property failures can be reported to it through AddError.
struct IPersistPropertyBag : IPersist {
  virtual HRESULT STDMETHODCALLTYPE InitNew() = 0;
  virtual HRESULT STDMETHODCALLTYPE Load(IPropertyBag* bag, IErrorLog* errorLog) = 0;
  virtual HRESULT STDMETHODCALLTYPE Save(IPropertyBag* bag, BOOL clearDirty, BOOL saveAll) = 0;

 protected:
  ~IPersistPropertyBag() = default;
};

// Virtual members occupy vtable slots in declaration order, inherited ones first. A caller built
// separately calls by slot, so reordering or inserting a member in any interface here breaks
// binary agreement with it.
struct IOleContainer : IUnknown {
  // (IParseDisplayName)
  virtual HRESULT STDMETHODCALLTYPE ParseDisplayName(IBindCtx* bc, LPOLESTR name, ULONG* eaten, IMoniker** out) = 0;
  virtual HRESULT STDMETHODCALLTYPE EnumObjects(DWORD flags, IEnumUnknown** out) = 0;
  virtual HRESULT STDMETHODCALLTYPE LockContainer(BOOL lock) = 0;

 protected:
  ~IOleContainer() = default;
};

// A container's sink for an object's notifications.
struct IAdviseSink : IUnknown {
  // Every notification returns void. The sender cannot learn whether a sink failed, so a holder
  // just calls each sink in turn.
  virtual void STDMETHODCALLTYPE OnDataChange(FORMATETC* format, STGMEDIUM* medium) = 0;
  virtual void STDMETHODCALLTYPE OnViewChange(DWORD aspect, LONG index) = 0;
  virtual void STDMETHODCALLTYPE OnRename(IMoniker* moniker) = 0;
  virtual void STDMETHODCALLTYPE OnSave() = 0;
  virtual void STDMETHODCALLTYPE OnClose() = 0;

 protected:
  ~IAdviseSink() = default;
};

// One advise connection. The sink is the receiver's to release.
struct STATDATA {
  // dwConnection is the number Advise returned for this connection, and the number Unadvise takes.
  // advf holds the flags the connection was made with.
  FORMATETC formatetc;
  DWORD advf;
  IAdviseSink* pAdvSink;
  DWORD dwConnection;
};

struct IEnumSTATDATA : IUnknown {
  // Up to count connections; S_FALSE when fewer were left. fetched may be null only for one.
  virtual HRESULT STDMETHODCALLTYPE Next(ULONG count, STATDATA* out, ULONG* fetched) = 0;
  // These are the usual enumerator members: Skip moves past count connections without returning
  // them, Reset goes back to the first, and Clone gives a second enumerator at the same position.
  virtual HRESULT STDMETHODCALLTYPE Skip(ULONG count) = 0;
  virtual HRESULT STDMETHODCALLTYPE Reset() = 0;
  virtual HRESULT STDMETHODCALLTYPE Clone(IEnumSTATDATA** copy) = 0;

 protected:
  ~IEnumSTATDATA() = default;
};

// An object's advise connections: the sinks its container connected, told of saves, closes and
// renames in the order they were connected.
struct IOleAdviseHolder : IUnknown {
  // IOleObject's Advise, Unadvise and EnumAdvise have the same signatures as these. An object can
  // forward those calls unchanged to a holder made by CreateOleAdviseHolder.
  virtual HRESULT STDMETHODCALLTYPE Advise(IAdviseSink* sink, DWORD* connection) = 0;
  virtual HRESULT STDMETHODCALLTYPE Unadvise(DWORD connection) = 0;
  virtual HRESULT STDMETHODCALLTYPE EnumAdvise(IEnumSTATDATA** connections) = 0;
  virtual HRESULT STDMETHODCALLTYPE SendOnRename(IMoniker* moniker) = 0;
  virtual HRESULT STDMETHODCALLTYPE SendOnSave() = 0;
  virtual HRESULT STDMETHODCALLTYPE SendOnClose() = 0;

 protected:
  ~IOleAdviseHolder() = default;
};

// An empty advise holder. Connection numbers count up from 1; one not connected (0, a number
// disconnected before, one never given) is OLE_E_NOCONNECTION. The holder keeps a reference to each connected sink until it is
// disconnected or the holder goes; an enumeration is of the connections when it was asked for.
HRESULT CreateOleAdviseHolder(IOleAdviseHolder** holder);

// The container's side of embedding, handed to an object through IOleObject::SetClientSite or
// DoVerb's site argument.
struct IOleClientSite : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE SaveObject() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetMoniker(DWORD assign, DWORD which, IMoniker** moniker) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetContainer(IOleContainer** container) = 0;
  virtual HRESULT STDMETHODCALLTYPE ShowObject() = 0;
  virtual HRESULT STDMETHODCALLTYPE OnShowWindow(BOOL show) = 0;
  virtual HRESULT STDMETHODCALLTYPE RequestNewObjectLayout() = 0;

 protected:
  ~IOleClientSite() = default;
};

// The main embedding interface. OLEMISC_SETCLIENTSITEFIRST in the status GetMiscStatus returns is
// how an object asks for SetClientSite before it is loaded or initialised.
struct IOleObject : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE SetClientSite(IOleClientSite* site) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetClientSite(IOleClientSite** site) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetHostNames(LPCOLESTR containerApp, LPCOLESTR containerObject) = 0;
  virtual HRESULT STDMETHODCALLTYPE Close(DWORD saveOption) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetMoniker(DWORD which, IMoniker* moniker) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetMoniker(DWORD assign, DWORD which, IMoniker** moniker) = 0;
  virtual HRESULT STDMETHODCALLTYPE InitFromData(IDataObject* data, BOOL creation, DWORD reserved) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetClipboardData(DWORD reserved, IDataObject** data) = 0;
  // verb takes the OLEIVERB values above. parent and posRect give the window and the rectangle for
  // in-place activation.
  virtual HRESULT STDMETHODCALLTYPE DoVerb(LONG verb, LPMSG msg, IOleClientSite* site, LONG index, HWND parent,
                                           LPCRECT posRect) = 0;
  virtual HRESULT STDMETHODCALLTYPE EnumVerbs(IEnumOLEVERB** verbs) = 0;
  virtual HRESULT STDMETHODCALLTYPE Update() = 0;
  virtual HRESULT STDMETHODCALLTYPE IsUpToDate() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetUserClassID(CLSID* clsid) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetUserType(DWORD form, LPOLESTR* userType) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetExtent(DWORD aspect, SIZEL* size) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetExtent(DWORD aspect, SIZEL* size) = 0;
  virtual HRESULT STDMETHODCALLTYPE Advise(IAdviseSink* sink, DWORD* connection) = 0;
  virtual HRESULT STDMETHODCALLTYPE Unadvise(DWORD connection) = 0;
  virtual HRESULT STDMETHODCALLTYPE EnumAdvise(IEnumSTATDATA** advise) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetMiscStatus(DWORD aspect, DWORD* status) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetColorScheme(LOGPALETTE* palette) = 0;

 protected:
  ~IOleObject() = default;
};

// Base of the in-place site, object and active-object interfaces, so each of them answers
// GetWindow. For a windowless object that call has no window to give.
struct IOleWindow : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetWindow(HWND* hwnd) = 0;
  virtual HRESULT STDMETHODCALLTYPE ContextSensitiveHelp(BOOL enterMode) = 0;

 protected:
  ~IOleWindow() = default;
};

// The container's in-place side. GetWindowContext hands back the frame and document window
// references, along with the position and clip rectangles and the frame information.
struct IOleInPlaceSite : IOleWindow {
  virtual HRESULT STDMETHODCALLTYPE CanInPlaceActivate() = 0;
  virtual HRESULT STDMETHODCALLTYPE OnInPlaceActivate() = 0;
  virtual HRESULT STDMETHODCALLTYPE OnUIActivate() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetWindowContext(IOleInPlaceFrame** frame, IOleInPlaceUIWindow** doc,
                                                     LPRECT posRect, LPRECT clipRect,
                                                     OLEINPLACEFRAMEINFO* frameInfo) = 0;
  // Scroll takes SIZE by value, unlike the SIZEL pointers used for extents.
  virtual HRESULT STDMETHODCALLTYPE Scroll(SIZE extent) = 0;
  virtual HRESULT STDMETHODCALLTYPE OnUIDeactivate(BOOL undoable) = 0;
  virtual HRESULT STDMETHODCALLTYPE OnInPlaceDeactivate() = 0;
  virtual HRESULT STDMETHODCALLTYPE DiscardUndoState() = 0;
  virtual HRESULT STDMETHODCALLTYPE DeactivateAndUndo() = 0;
  virtual HRESULT STDMETHODCALLTYPE OnPosRectChange(LPCRECT posRect) = 0;

 protected:
  ~IOleInPlaceSite() = default;
};

// SetObjectRects gives the object its new position and clip rectangles, in the same rectangle type
// GetWindowContext filled in.
struct IOleInPlaceObject : IOleWindow {
  virtual HRESULT STDMETHODCALLTYPE InPlaceDeactivate() = 0;
  virtual HRESULT STDMETHODCALLTYPE UIDeactivate() = 0;
  virtual HRESULT STDMETHODCALLTYPE SetObjectRects(LPCRECT posRect, LPCRECT clipRect) = 0;
  virtual HRESULT STDMETHODCALLTYPE ReactivateAndUndo() = 0;

 protected:
  ~IOleInPlaceObject() = default;
};

struct IOleInPlaceObjectWindowless : IOleInPlaceObject {
  // The container routes window messages to a windowless object here. The object's answer goes
  // through result, and the HRESULT says whether the message was handled.
  virtual HRESULT STDMETHODCALLTYPE OnWindowMessage(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT* result) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetDropTarget(IDropTarget** target) = 0;

 protected:
  ~IOleInPlaceObjectWindowless() = default;
};

struct IOleInPlaceActiveObject : IOleWindow {
  // The active object gets the first look at keyboard messages so it can apply its own
  // accelerators before the frame does.
  virtual HRESULT STDMETHODCALLTYPE TranslateAccelerator(LPMSG msg) = 0;
  virtual HRESULT STDMETHODCALLTYPE OnFrameWindowActivate(BOOL activate) = 0;
  virtual HRESULT STDMETHODCALLTYPE OnDocWindowActivate(BOOL activate) = 0;
  virtual HRESULT STDMETHODCALLTYPE ResizeBorder(LPCRECT border, IOleInPlaceUIWindow* window, BOOL frameWindow) = 0;
  virtual HRESULT STDMETHODCALLTYPE EnableModeless(BOOL enable) = 0;

 protected:
  ~IOleInPlaceActiveObject() = default;
};

struct IOleControl : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetControlInfo(CONTROLINFO* info) = 0;
  virtual HRESULT STDMETHODCALLTYPE OnMnemonic(MSG* msg) = 0;
  // id names the changed ambient property. DISPID_UNKNOWN from oaidl.h (-1) is the value for
  // "several or unknown".
  virtual HRESULT STDMETHODCALLTYPE OnAmbientPropertyChange(DISPID id) = 0;
  virtual HRESULT STDMETHODCALLTYPE FreezeEvents(BOOL freeze) = 0;

 protected:
  ~IOleControl() = default;
};

// Draw calls this with contArg while drawing. A FALSE return asks the object to stop drawing
// early.
typedef BOOL(STDMETHODCALLTYPE* ViewContinueProc)(ULONG_PTR);

// Draw paints into the draw device within bounds, and wBounds is used for metafile targets. cont
// may be null, meaning drawing is never interrupted.
struct IViewObject : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Draw(DWORD aspect, LONG index, void* aspectInfo, DVTARGETDEVICE* device,
                                         HDC targetDevice, HDC draw, LPCRECTL bounds, LPCRECTL wBounds,
                                         ViewContinueProc cont, ULONG_PTR contArg) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetColorSet(DWORD aspect, LONG index, void* aspectInfo, DVTARGETDEVICE* device,
                                                HDC targetDevice, LOGPALETTE** colorSet) = 0;
  virtual HRESULT STDMETHODCALLTYPE Freeze(DWORD aspect, LONG index, void* aspectInfo, DWORD* freeze) = 0;
  virtual HRESULT STDMETHODCALLTYPE Unfreeze(DWORD freeze) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetAdvise(DWORD aspects, DWORD flags, IAdviseSink* sink) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetAdvise(DWORD* aspects, DWORD* flags, IAdviseSink** sink) = 0;

 protected:
  ~IViewObject() = default;
};

// IViewObject, IViewObject2 and IViewObjectEx form a single-inheritance chain. An object deriving
// from IViewObjectEx can list all three IIDs in its interface table, each pointing at that one
// base.
struct IViewObject2 : IViewObject {
  virtual HRESULT STDMETHODCALLTYPE GetExtent(DWORD aspect, LONG index, DVTARGETDEVICE* device, SIZEL* size) = 0;

 protected:
  ~IViewObject2() = default;
};

struct IViewObjectEx : IViewObject2 {
  virtual HRESULT STDMETHODCALLTYPE GetRect(DWORD aspect, RECTL* rect) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetViewStatus(DWORD* status) = 0;
  // location is a POINT by value, in the same coordinates as bounds. The verdict goes through
  // hitResult as one of the HITRESULT values above.
  virtual HRESULT STDMETHODCALLTYPE QueryHitPoint(DWORD aspect, LPCRECT bounds, POINT location, LONG closeHint,
                                                  DWORD* hitResult) = 0;
  virtual HRESULT STDMETHODCALLTYPE QueryHitRect(DWORD aspect, LPCRECT bounds, LPCRECT location, LONG closeHint,
                                                 DWORD* hitResult) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetNaturalExtent(DWORD aspect, LONG index, DVTARGETDEVICE* device,
                                                     HDC targetDevice, DVEXTENTINFO* info, SIZEL* size) = 0;

 protected:
  ~IViewObjectEx() = default;
};

// Data transfer. STGMEDIUM is incomplete here, so an implementation can only pass media along,
// never fill them. DAdvise connections are listed through IEnumSTATDATA.
struct IDataObject : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetData(FORMATETC* format, STGMEDIUM* medium) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetDataHere(FORMATETC* format, STGMEDIUM* medium) = 0;
  virtual HRESULT STDMETHODCALLTYPE QueryGetData(FORMATETC* format) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetCanonicalFormatEtc(FORMATETC* in, FORMATETC* out) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetData(FORMATETC* format, STGMEDIUM* medium, BOOL release) = 0;
  virtual HRESULT STDMETHODCALLTYPE EnumFormatEtc(DWORD direction, IEnumFORMATETC** formats) = 0;
  virtual HRESULT STDMETHODCALLTYPE DAdvise(FORMATETC* format, DWORD flags, IAdviseSink* sink, DWORD* connection) = 0;
  virtual HRESULT STDMETHODCALLTYPE DUnadvise(DWORD connection) = 0;
  virtual HRESULT STDMETHODCALLTYPE EnumDAdvise(IEnumSTATDATA** advise) = 0;

 protected:
  ~IDataObject() = default;
};

struct IProvideClassInfo : IUnknown {
  // An object can answer this with type information made by winshim::CreateClassTypeInfo from its
  // TypeLibrary table. That type information gives the class and its default interface.
  virtual HRESULT STDMETHODCALLTYPE GetClassInfo(ITypeInfo** info) = 0;

 protected:
  ~IProvideClassInfo() = default;
};

struct IProvideClassInfo2 : IProvideClassInfo {
  // kind takes GUIDKIND_DEFAULT_SOURCE_DISP_IID (1), the only kind declared here.
  virtual HRESULT STDMETHODCALLTYPE GetGUID(DWORD kind, GUID* guid) = 0;

 protected:
  ~IProvideClassInfo2() = default;
};

struct ISpecifyPropertyPages : IUnknown {
  // Fills the counted CAUUID with the class identifiers of the object's property pages.
  virtual HRESULT STDMETHODCALLTYPE GetPages(CAUUID* pages) = 0;

 protected:
  ~ISpecifyPropertyPages() = default;
};

struct IQuickActivate : IUnknown {
  // QACONTAINER and QACONTROL are incomplete here, so an implementation of QuickActivate cannot
  // read the container's fields or fill the control's.
  virtual HRESULT STDMETHODCALLTYPE QuickActivate(QACONTAINER* container, QACONTROL* control) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetContentExtent(SIZEL* size) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetContentExtent(SIZEL* size) = 0;

 protected:
  ~IQuickActivate() = default;
};

struct IObjectSafety : IUnknown {
  // supported and enabled receive masks of the INTERFACESAFE bits for riid. On
  // SetInterfaceSafetyOptions, mask picks which bits enabled changes.
  virtual HRESULT STDMETHODCALLTYPE GetInterfaceSafetyOptions(REFIID riid, DWORD* supported, DWORD* enabled) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetInterfaceSafetyOptions(REFIID riid, DWORD mask, DWORD enabled) = 0;

 protected:
  ~IObjectSafety() = default;
};

// The hosting page. Only the members a control calls are declared (no binary compatibility).
struct IHTMLWindow2 : IDispatch {
  // Runs code in the page. The caller owns both BSTRs, and result receives the value.
  virtual HRESULT STDMETHODCALLTYPE execScript(BSTR code, BSTR language, VARIANT* result) = 0;

 protected:
  ~IHTMLWindow2() = default;
};

struct IHTMLDocument2 : IDispatch {
  // This is the route from the page to script: document, then get_parentWindow, then execScript.
  // The window comes back as an out-parameter reference for the caller to release.
  virtual HRESULT STDMETHODCALLTYPE get_parentWindow(IHTMLWindow2** window) = 0;

 protected:
  ~IHTMLDocument2() = default;
};

// In-process servers export these by name.
typedef HRESULT(STDMETHODCALLTYPE* DllGetClassObjectProc)(REFCLSID clsid, REFIID riid, void** object);
// The signatures of the named exports a loader looks up in an in-process server. DllCanUnloadNow
// returns S_OK when the module may be unloaded.
typedef HRESULT(STDMETHODCALLTYPE* DllCanUnloadNowProc)();
// A registration failure can be reported with SELFREG_E_TYPELIB or SELFREG_E_CLASS, declared
// above, for the library half or the class half of registration.
typedef HRESULT(STDMETHODCALLTYPE* DllRegisterServerProc)();
