/*
 * Implements the DirectDraw 7 object and the display state shared by the whole process, kept in
 * one Shared record that GetShared creates on first use and that callers guard with its mutex.
 * NewSurface charges each surface against a video-memory budget, falling back to system memory
 * where allowed. CreateSurfaceFromDesc builds on it either a primary surface, optionally with a
 * single back buffer, or an off-screen surface with an optional mipmap chain. Display modes are
 * emulated: SetDisplayMode only records size and depth in Shared, marks surfaces lost when the
 * mode changes, and publishes the mode to the window layer. The winshim::testing functions inject
 * faults, change the budget, device list and depths, and reset everything to defaults.
 */
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "common/backend.h"
#include "display/core.h"
#include "display/Direct3D.h"
#include "display/bands.h"
#include "display/raster.h"
#include "display/refresh.h"
#include "display/windowgeometry.h"
#include "winshim/testing.h"

namespace winshim::display {

namespace {

// The sizes EnumDisplayModes offers, each at every depth in Shared::modeDepths. The real screen
// size is added when it is not among them.
const int kModeSizes[][2] = {{640, 480},   {800, 600},   {1024, 768},  {1152, 864},  {1280, 720},
                             {1280, 800},  {1280, 960},  {1280, 1024}, {1366, 768},  {1440, 900},
                             {1600, 900},  {1600, 1200}, {1680, 1050}, {1920, 1080}, {1920, 1200}};

// Any other depth gives Format::Unknown, which NewSurface rejects with DDERR_INVALIDPIXELFORMAT.
Format FormatForDepth(int bpp) {
  switch (bpp) {
    case 16: return Format::R5G6B5;
    case 24: return Format::R8G8B8;
    case 32: return Format::X8R8G8B8;
    default: return Format::Unknown;
  }
}

// Replaces the device list with a single entry. It runs when Shared is first created and again
// from ResetDisplay.
void DefaultDevices(Shared& sh) {
  sh.devices.clear();
  DeviceEntry e;
  e.description = "Primary Display Driver";
  e.name = "display";
  sh.devices.push_back(e);
}

// Only an explicit system-memory request counts as system memory. Caps with no memory flag at all
// count as video memory.
bool InVideoMemory(DWORD caps) {
  if (caps & DDSCAPS_SYSTEMMEMORY) return false;
  return true;
}

// The exclusive window shows the emulated mode; pointer input over it must follow.
void PublishMode(const Shared& sh) {
  // The mode is shown only when exclusive and a mode is set. Otherwise the window is nullptr, so
  // no window shows it, though the size is still passed.
  const bool shown = (sh.cooperativeFlags & DDSCL_EXCLUSIVE) && sh.modeWidth > 0;
  ShowModeInWindow(shown ? sh.cooperativeWindow : nullptr, sh.modeWidth, sh.modeHeight);
}

}  // namespace

// The lambda runs once on first use, and the object is never deleted. It therefore stays reachable
// from any later call, including during static destruction.
Shared& GetShared() {
  static Shared* shared = [] {
    auto* s = new Shared;
    DefaultDevices(*s);
    return s;
  }();
  return *shared;
}

// Returns 0 when no fault is armed, meaning the caller proceeds normally. Otherwise it returns the
// code and decrements the count, disarming the code when the count reaches 0. Example: code E,
// count 2 gives E, E, then 0 on every later call.
HRESULT TakeFault(HRESULT& code, int& count) {
  if (!code || count <= 0) return 0;
  const HRESULT hr = code;
  if (--count == 0) code = 0;
  return hr;
}

// With no mode set (modeBpp 0), the display is reported as 32-bit X8R8G8B8.
Format DisplayFormat() {
  const Shared& sh = GetShared();
  if (sh.modeBpp) return FormatForDepth(sh.modeBpp);
  return Format::X8R8G8B8;
}

// The output is cleared first, so every failure returns with *out null.
HRESULT NewSurface(Format format, int width, int height, DWORD caps, DWORD caps2, Surface** out) {
  *out = nullptr;
  if (width <= 0 || height <= 0) return DDERR_INVALIDPARAMS;
  if (width > 8192 || height > 8192) return DDERR_TOOBIGSIZE;
  if (format == Format::Unknown) return DDERR_INVALIDPIXELFORMAT;
  Shared& sh = GetShared();
  // Each row is rounded up to a multiple of 16 bytes and then multiplied by the height. Example:
  // 20 bytes per row becomes 32, and a height of 3 charges 96 bytes.
  const uint64_t bytes = uint64_t((width * BytesPerPixel(format) + 15) & ~15) * height;
  // Managed textures are never charged to the budget, and neither memory flag is added to their
  // caps.
  const bool managed = (caps2 & DDSCAPS2_TEXTUREMANAGE) != 0;
  bool video = !managed && InVideoMemory(caps);
  // A surface that would exceed the budget fails only if it needs video memory. Otherwise it is
  // quietly moved to system memory.
  if (video && sh.videoMemoryUsed + bytes > sh.videoMemoryTotal) {
    // Plain off-screen surfaces without a memory request fall back to system memory, as drivers do.
    const bool mustBeVideo = (caps & (DDSCAPS_VIDEOMEMORY | DDSCAPS_PRIMARYSURFACE | DDSCAPS_3DDEVICE |
                                      DDSCAPS_ZBUFFER | DDSCAPS_TEXTURE | DDSCAPS_FLIP | DDSCAPS_BACKBUFFER)) != 0;
    if (mustBeVideo) return DDERR_OUTOFVIDEOMEMORY;
    video = false;
  }
  // The caps are rewritten to say where the surface actually lives, which may differ from what was
  // requested.
  if (video)
    caps = (caps & ~DDSCAPS_SYSTEMMEMORY) | DDSCAPS_VIDEOMEMORY | DDSCAPS_LOCALVIDMEM;
  else if (!managed)
    caps |= DDSCAPS_SYSTEMMEMORY;
  auto* s = new Surface(format, width, height, caps, caps2);
  if (video) {
    // Only charged surfaces record their size and raise videoMemoryUsed.
    s->SetBudgetBytes(bytes);
    sh.videoMemoryUsed += bytes;
  }
  *out = s;
  return DD_OK;
}

DirectDraw::DirectDraw() { ++GetShared().liveDirectDraws; }

// Only an object that set a mode clears it, leaving no mode set and unpublishing the mode from the
// window.
DirectDraw::~DirectDraw() {
  Shared& sh = GetShared();
  --sh.liveDirectDraws;
  if (!setMode_) return;
  std::lock_guard lock(sh.mutex);
  sh.modeWidth = sh.modeHeight = sh.modeBpp = 0;
  PublishMode(sh);
}

// IUnknown and IDirectDraw7 return this object with an extra reference. IDirect3D7 instead returns
// a new Direct3D, which per its header holds its own reference on this object.
HRESULT DirectDraw::QueryInterface(REFIID riid, void** object) {
  if (!object) return E_POINTER;
  if (IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, IID_IDirectDraw7)) {
    AddRef();
    *object = static_cast<IDirectDraw7*>(this);
    return S_OK;
  }
  if (IsEqualGUID(riid, IID_IDirect3D7)) {
    *object = static_cast<IDirect3D7*>(new Direct3D(this));
    return S_OK;
  }
  *object = nullptr;
  return E_NOINTERFACE;
}

// The count is decremented under the shared mutex. When it reaches zero the object deletes itself
// and 0 is returned.
ULONG DirectDraw::Release() {
  std::lock_guard lock(GetShared().mutex);
  const ULONG n = --refs_;
  if (n == 0) delete this;
  return n;
}

// The flags and the outer unknown are ignored.
HRESULT DirectDraw::CreateClipper(DWORD, IDirectDrawClipper** clipper, IUnknown*) {
  if (!clipper) return DDERR_INVALIDPARAMS;
  *clipper = new Clipper;
  return DD_OK;
}

HRESULT DirectDraw::CreateSurface(LPDDSURFACEDESC2 desc, IDirectDrawSurface7** surface, IUnknown*) {
  return CreateSurfaceFromDesc(desc, surface);
}

// A description without DDSD_CAPS is treated as a plain off-screen surface.
HRESULT CreateSurfaceFromDesc(LPDDSURFACEDESC2 desc, IDirectDrawSurface7** surface) {
  if (!desc || !surface) return DDERR_INVALIDPARAMS;
  *surface = nullptr;
  std::lock_guard lock(GetShared().mutex);
  Shared& sh = GetShared();
  DWORD caps = (desc->dwFlags & DDSD_CAPS) ? desc->ddsCaps.dwCaps : DDSCAPS_OFFSCREENPLAIN;
  const DWORD caps2 = (desc->dwFlags & DDSD_CAPS) ? desc->ddsCaps.dwCaps2 : 0;

  // Size of the primary: in exclusive mode with a mode set, it is the mode size. Otherwise it is
  // the cooperative window's client area, or the screen size when that area is unavailable or
  // empty.
  if (caps & DDSCAPS_PRIMARYSURFACE) {
    const Format f = DisplayFormat();
    int w = 0, h = 0;
    const bool fullScreen = (sh.cooperativeFlags & DDSCL_EXCLUSIVE) && sh.modeWidth > 0;
    if (fullScreen) {
      w = sh.modeWidth;
      h = sh.modeHeight;
    } else {
      RECT rc;
      if (GetClientAreaOnScreen(sh.cooperativeWindow, &rc)) {
        w = rc.right - rc.left;
        h = rc.bottom - rc.top;
      }
      if (w <= 0 || h <= 0) GetScreenSize(&w, &h);
    }
    const bool chain = (caps & DDSCAPS_FLIP) != 0;
    // A flip chain needs exactly one back buffer and DDSCAPS_COMPLEX, and is allowed only in
    // full-screen exclusive mode.
    if (chain) {
      if (!(desc->dwFlags & DDSD_BACKBUFFERCOUNT) || desc->dwBackBufferCount != 1 || !(caps & DDSCAPS_COMPLEX))
        return DDERR_INVALIDPARAMS;
      if (!fullScreen) return DDERR_NOEXCLUSIVEMODE;
    }
    Surface* front = nullptr;
    HRESULT hr = NewSurface(f, w, h, caps | DDSCAPS_VISIBLE | (chain ? DDSCAPS_FRONTBUFFER : 0), caps2, &front);
    if (FAILED(hr)) return hr;
    if (chain) {
      Surface* back = nullptr;
      // Of the requested caps, only DDSCAPS_3DDEVICE carries over to the back buffer.
      const DWORD backCaps = DDSCAPS_BACKBUFFER | DDSCAPS_FLIP | DDSCAPS_COMPLEX | (caps & DDSCAPS_3DDEVICE);
      hr = NewSurface(f, w, h, backCaps, caps2, &back);
      // The front buffer is released so no half-built chain is returned.
      if (FAILED(hr)) {
        front->Release();
        return hr;
      }
      // The front buffer owns the back buffer's first reference.
      front->AttachBackBuffer(back);
    }
    *surface = front;
    return DD_OK;
  }

  // Non-primary surfaces must give both a width and a height.
  if (!(desc->dwFlags & DDSD_WIDTH) || !(desc->dwFlags & DDSD_HEIGHT)) return DDERR_INVALIDPARAMS;
  const int w = int(desc->dwWidth), h = int(desc->dwHeight);
  if (w <= 0 || h <= 0) return DDERR_INVALIDPARAMS;
  Format f;
  // Format choice: an explicit pixel format wins; otherwise a z-buffer gets D16, and anything else
  // gets the display format.
  if (desc->dwFlags & DDSD_PIXELFORMAT)
    f = FormatFromPixelFormat(desc->ddpfPixelFormat);
  else if (caps & DDSCAPS_ZBUFFER)
    f = Format::D16;
  else
    f = DisplayFormat();
  if (f == Format::Unknown) return DDERR_INVALIDPIXELFORMAT;
  // A depth format requires DDSCAPS_ZBUFFER, and DDSCAPS_ZBUFFER requires a depth format.
  if (IsDepth(f) != ((caps & DDSCAPS_ZBUFFER) != 0)) return DDERR_INVALIDPIXELFORMAT;

  int levels = 1;
  // The full chain length counts halvings until both sides are 1. Example: 8x2 gives 8x2, 4x1, 2x1
  // and 1x1, so full is 4. A requested count is clamped to the range 1..full.
  if ((caps & DDSCAPS_MIPMAP) && (caps & DDSCAPS_COMPLEX)) {
    int full = 1;
    for (int a = w, b = h; a > 1 || b > 1; a = std::max(1, a / 2), b = std::max(1, b / 2)) ++full;
    levels = (desc->dwFlags & DDSD_MIPMAPCOUNT) ? std::clamp(int(desc->dwMipMapCount), 1, full) : full;
  }
  Surface* top = nullptr;
  HRESULT hr = NewSurface(f, w, h, caps, caps2, &top);
  if (FAILED(hr)) return hr;
  Surface* prev = top;
  // Each level halves both sides, rounding down with a minimum of 1. It is marked as a mipmap
  // texture and loses DDSCAPS_COMPLEX, which only the top carries.
  for (int i = 1, a = w, b = h; i < levels; ++i) {
    a = std::max(1, a / 2);
    b = std::max(1, b / 2);
    Surface* level = nullptr;
    hr = NewSurface(f, a, b, (caps & ~DDSCAPS_COMPLEX) | DDSCAPS_MIPMAP | DDSCAPS_TEXTURE, caps2, &level);
    if (FAILED(hr)) {
      // The whole result is abandoned by releasing the top level.
      top->Release();
      return hr;
    }
    // Links each level to the next smaller one, starting from the top.
    prev->SetNextMip(level);
    prev = level;
  }
  *surface = top;
  return DD_OK;
}

// The enumeration flags are ignored, and the filter is checked only for width and height.
// Returning DDENUMRET_CANCEL from the callback ends the enumeration early.
HRESULT DirectDraw::EnumDisplayModes(DWORD, LPDDSURFACEDESC2 filter, void* context, LPDDENUMMODESCALLBACK2 callback) {
  if (!callback) return DDERR_INVALIDPARAMS;
  std::vector<std::pair<int, int>> sizes;
  for (const auto& s : kModeSizes) sizes.emplace_back(s[0], s[1]);
  int sw = 0, sh = 0;
  GetScreenSize(&sw, &sh);
  // Makes the current screen size always enumerable, even when it is not a standard size.
  if (std::find(sizes.begin(), sizes.end(), std::make_pair(sw, sh)) == sizes.end()) sizes.emplace_back(sw, sh);
  const std::vector<int> depths = GetShared().modeDepths;
  for (auto [w, h] : sizes) {
    if (filter && (filter->dwFlags & DDSD_WIDTH) && DWORD(w) != filter->dwWidth) continue;
    if (filter && (filter->dwFlags & DDSD_HEIGHT) && DWORD(h) != filter->dwHeight) continue;
    for (int bpp : depths) {
      DDSURFACEDESC2 d;
      std::memset(&d, 0, sizeof d);
      d.dwSize = sizeof d;
      d.dwFlags = DDSD_WIDTH | DDSD_HEIGHT | DDSD_PITCH | DDSD_PIXELFORMAT | DDSD_REFRESHRATE;
      d.dwWidth = w;
      d.dwHeight = h;
      // Example: 800 pixels at 16 bpp gives a pitch of 1600 bytes.
      d.lPitch = w * (bpp / 8);
      d.dwRefreshRate = 60;
      d.ddpfPixelFormat = PixelFormatOf(FormatForDepth(bpp));
      if (callback(&d, context) == HRESULT(DDENUMRET_CANCEL)) return DD_OK;
    }
  }
  return DD_OK;
}

// There is no real GDI surface to flip to, so this only reports success.
HRESULT DirectDraw::FlipToGDISurface() { return DD_OK; }

HRESULT DirectDraw::GetCaps(LPDDCAPS driverCaps, LPDDCAPS emulationCaps) {
  std::lock_guard lock(GetShared().mutex);
  const Shared& sh = GetShared();
  if (driverCaps) {
    // dwSize is saved and restored around the zeroing, so the caller's structure size survives.
    const DWORD size = driverCaps->dwSize;
    std::memset(driverCaps, 0, sizeof *driverCaps);
    driverCaps->dwSize = size;
    driverCaps->dwCaps = 0x00000040 /*BLT*/ | 0x00000200 /*BLTSTRETCH*/ | 0x04000000 /*COLORKEY*/ |
                         0x00000001 /*3D*/ | 0x00000100 /*BLTCOLORFILL*/;
    driverCaps->dwZBufferBitDepths = DDBD_16 | DDBD_32;
    // Both sizes are capped to 32 bits. Free memory is floored at zero when the used amount
    // exceeds the total, which can happen after SetVideoMemory shrinks the budget.
    driverCaps->dwVidMemTotal = DWORD(std::min<uint64_t>(sh.videoMemoryTotal, 0xFFFFFFFFu));
    driverCaps->dwVidMemFree = DWORD(std::min<uint64_t>(sh.videoMemoryTotal - std::min(sh.videoMemoryTotal, sh.videoMemoryUsed), 0xFFFFFFFFu));
    driverCaps->ddsCaps.dwCaps = DDSCAPS_3DDEVICE | DDSCAPS_TEXTURE | DDSCAPS_ZBUFFER | DDSCAPS_FLIP |
                                 DDSCAPS_PRIMARYSURFACE | DDSCAPS_OFFSCREENPLAIN | DDSCAPS_VIDEOMEMORY |
                                 DDSCAPS_MIPMAP | DDSCAPS_COMPLEX | DDSCAPS_BACKBUFFER;
  }
  if (emulationCaps) {
    const DWORD size = emulationCaps->dwSize;
    std::memset(emulationCaps, 0, sizeof *emulationCaps);
    emulationCaps->dwSize = size;
  }
  return DD_OK;
}

// With no mode set, this reports the real screen size in the 32-bit display format. A dwSize of 0
// is replaced with sizeof(DDSURFACEDESC2).
HRESULT DirectDraw::GetDisplayMode(LPDDSURFACEDESC2 desc) {
  if (!desc) return DDERR_INVALIDPARAMS;
  const Shared& sh = GetShared();
  int w = sh.modeWidth, h = sh.modeHeight;
  if (!sh.modeBpp) GetScreenSize(&w, &h);
  const Format f = DisplayFormat();
  const DWORD size = desc->dwSize ? desc->dwSize : sizeof(DDSURFACEDESC2);
  std::memset(desc, 0, sizeof *desc);
  desc->dwSize = size;
  desc->dwFlags = DDSD_WIDTH | DDSD_HEIGHT | DDSD_PITCH | DDSD_PIXELFORMAT | DDSD_REFRESHRATE;
  desc->dwWidth = w;
  desc->dwHeight = h;
  desc->lPitch = w * BytesPerPixel(f);
  desc->dwRefreshRate = 60;
  desc->ddpfPixelFormat = PixelFormatOf(f);
  return DD_OK;
}

HRESULT DirectDraw::GetMonitorFrequency(LPDWORD frequency) {
  if (!frequency) return DDERR_INVALIDPARAMS;
  *frequency = 60;
  return DD_OK;
}

// Surfaces are marked lost only if a mode was active. setMode_ is cleared so the destructor does
// not reset the mode again.
HRESULT DirectDraw::RestoreDisplayMode() {
  std::lock_guard lock(GetShared().mutex);
  Shared& sh = GetShared();
  if (sh.modeBpp) {
    sh.modeWidth = sh.modeHeight = sh.modeBpp = 0;
    for (Surface* s : sh.surfaces) s->MarkLost();
  }
  setMode_ = false;
  PublishMode(sh);
  return DD_OK;
}

HRESULT DirectDraw::SetCooperativeLevel(HWND window, DWORD flags) {
  const bool normal = (flags & DDSCL_NORMAL) != 0;
  const bool exclusive = (flags & DDSCL_EXCLUSIVE) != 0;
  // Exactly one of DDSCL_NORMAL and DDSCL_EXCLUSIVE must be given, and exclusive mode also
  // requires DDSCL_FULLSCREEN.
  if (normal == exclusive) return DDERR_INVALIDPARAMS;
  if (exclusive && !(flags & DDSCL_FULLSCREEN)) return DDERR_INVALIDPARAMS;
  std::lock_guard lock(GetShared().mutex);
  Shared& sh = GetShared();
  sh.cooperativeWindow = window;
  sh.cooperativeFlags = flags;
  PublishMode(sh);
  return DD_OK;
}

// A mode change never touches the real screen: it only selects the format and size of the emulated
// display, which the presenter scales into the window.
HRESULT DirectDraw::SetDisplayMode(DWORD width, DWORD height, DWORD bitsPerPixel, DWORD, DWORD) {
  std::unique_lock lock(GetShared().mutex);
  Shared& sh = GetShared();
  if (width == 0 || height == 0 || width > 8192 || height > 8192) return DDERR_INVALIDMODE;
  if (std::find(sh.modeDepths.begin(), sh.modeDepths.end(), int(bitsPerPixel)) == sh.modeDepths.end())
    return DDERR_INVALIDMODE;
  // Setting the same mode again leaves surfaces intact; only a real change marks them lost.
  const bool changed = sh.modeWidth != int(width) || sh.modeHeight != int(height) || sh.modeBpp != int(bitsPerPixel);
  if (changed)
    for (Surface* s : sh.surfaces) s->MarkLost();
  sh.modeWidth = int(width);
  sh.modeHeight = int(height);
  sh.modeBpp = int(bitsPerPixel);
  setMode_ = true;
  PublishMode(sh);
  // The window is read while the lock is still held, before the unlock.
  const HWND window = (sh.cooperativeFlags & DDSCL_EXCLUSIVE) ? sh.cooperativeWindow : nullptr;
  lock.unlock();  // the window layer may call back into the display while it moves the window
  CoverScreen(window);
  return DD_OK;
}

HRESULT DirectDraw::WaitForVerticalBlank(DWORD flags, HANDLE) {
  // The event form is unsupported, and any other flag besides begin or end is invalid.
  if (flags == DDWAITVB_BLOCKBEGINEVENT) return DDERR_UNSUPPORTED;
  if (flags != DDWAITVB_BLOCKBEGIN && flags != DDWAITVB_BLOCKEND) return DDERR_INVALIDPARAMS;
  // The blank lasts no time here: its start and its end are the refresh itself.
  WaitForRefresh();
  return DD_OK;
}

HRESULT DirectDraw::GetAvailableVidMem(LPDDSCAPS2, LPDWORD total, LPDWORD free) {
  const Shared& sh = GetShared();
  if (total) *total = DWORD(std::min<uint64_t>(sh.videoMemoryTotal, 0xFFFFFFFFu));
  if (free) *free = DWORD(std::min<uint64_t>(sh.videoMemoryTotal - std::min(sh.videoMemoryTotal, sh.videoMemoryUsed), 0xFFFFFFFFu));
  return DD_OK;
}

HRESULT DirectDraw::RestoreAllSurfaces() {
  std::lock_guard lock(GetShared().mutex);
  // Restores every surface registered in Shared.
  for (Surface* s : GetShared().surfaces) s->Restore();
  return DD_OK;
}

HRESULT DirectDraw::TestCooperativeLevel() {
  std::lock_guard lock(GetShared().mutex);
  Faults& f = GetShared().faults;
  // Returns 0 unless a fault was injected for this call.
  return TakeFault(f.testCooperativeLevel, f.testCooperativeLevelCount);
}

HRESULT DirectDraw::GetDeviceIdentifier(DDDEVICEIDENTIFIER2* identifier, DWORD) {
  if (!identifier) return DDERR_INVALIDPARAMS;
  std::memset(identifier, 0, sizeof *identifier);
  // snprintf truncates to each field's size and always terminates the string.
  std::snprintf(identifier->szDriver, sizeof identifier->szDriver, "winshim.drv");
  std::snprintf(identifier->szDescription, sizeof identifier->szDescription, "Software Display Device");
  identifier->liDriverVersion.QuadPart = (int64_t(1) << 48) | 1;
  return DD_OK;
}

// ---- Presenter choice ----
Presenter& GetPresenter() {
  // The presenter is chosen once for the whole process. X11 is used when that backend is selected
  // and its presenter can be created; otherwise the headless presenter is used.
  static Presenter* p = [] {
    Presenter* x = nullptr;
    if (GetVideoBackend() == VideoBackend::X11) x = CreateX11Presenter();
    return x ? x : CreateHeadlessPresenter();
  }();
  return *p;
}

}  // namespace winshim::display

using namespace winshim::display;

HRESULT DirectDrawCreateEx(GUID* guid, void** directDraw, REFIID iid, IUnknown*) {
  if (!directDraw) return DDERR_INVALIDPARAMS;
  *directDraw = nullptr;
  // Only IID_IDirectDraw7 is accepted.
  if (!(IsEqualGUID(iid, IID_IDirectDraw7))) return E_NOINTERFACE;
  std::lock_guard lock(GetShared().mutex);
  Shared& sh = GetShared();
  // An injected fault is taken before the GUID is checked, so it fails the call even for a valid
  // device.
  if (HRESULT hr = TakeFault(sh.faults.directDrawCreate, sh.faults.directDrawCreateCount)) return hr;
  // A null GUID selects the default device. A non-null GUID must match an entry that has a GUID.
  if (guid) {
    const bool known = std::any_of(sh.devices.begin(), sh.devices.end(),
                                   [&](const DeviceEntry& e) { return e.hasGuid && IsEqualGUID(e.guid, *guid); });
    if (!known) return DDERR_INVALIDPARAMS;
  }
  *directDraw = static_cast<IDirectDraw7*>(new DirectDraw);
  return DD_OK;
}

HRESULT DirectDrawEnumerateExA(LPDDENUMCALLBACKEXA callback, void* context, DWORD) {
  if (!callback) return DDERR_INVALIDPARAMS;
  // The list is copied under the lock and the callbacks run without it, so a callback can call
  // back into the display.
  std::vector<DeviceEntry> devices;
  {
    std::lock_guard lock(GetShared().mutex);
    devices = GetShared().devices;
  }
  for (DeviceEntry& e : devices) {
    GUID g = e.guid;
    // The callback receives mutable char pointers, so the strings are copied from the entry first.
    // Entries without a GUID pass nullptr, and a false return from the callback stops the
    // enumeration.
    std::string desc = e.description, name = e.name;
    if (!callback(e.hasGuid ? &g : nullptr, desc.data(), name.data(), context, nullptr)) break;
  }
  return DD_OK;
}

// ---- Test controls ----
namespace winshim::testing {

// The code fails the next count calls at that point, as TakeFault counts them down. A count of 0
// or less arms nothing.
void InjectDisplayFault(DisplayFault where, HRESULT code, int count) {
  std::lock_guard lock(GetShared().mutex);
  Faults& f = GetShared().faults;
  switch (where) {
    case DisplayFault::DirectDrawCreate: f.directDrawCreate = code; f.directDrawCreateCount = count; break;
    case DisplayFault::CreateDevice: f.createDevice = code; f.createDeviceCount = count; break;
    case DisplayFault::EndScene: f.endScene = code; f.endSceneCount = count; break;
    case DisplayFault::SetRenderTarget: f.setRenderTarget = code; f.setRenderTargetCount = count; break;
    case DisplayFault::TestCooperativeLevel: f.testCooperativeLevel = code; f.testCooperativeLevelCount = count; break;
  }
}

void LimitRasterSimd(RasterSimd level) { display::SetSimdLimit(int(level)); }
void SetRasterThreads(int threads) { display::SetBandThreads(threads); }

void SetFlipStillDrawing(int count) {
  std::lock_guard lock(GetShared().mutex);
  GetShared().faults.flipStillDrawing = count;
}

void LoseAllSurfaces() {
  std::lock_guard lock(GetShared().mutex);
  for (Surface* s : GetShared().surfaces) s->MarkLost();
}

// A total below the amount in use makes the reported free memory zero.
void SetVideoMemory(uint64_t totalBytes) {
  std::lock_guard lock(GetShared().mutex);
  GetShared().videoMemoryTotal = totalBytes;
}

uint64_t GetVideoMemoryUsed() {
  std::lock_guard lock(GetShared().mutex);
  return GetShared().videoMemoryUsed;
}

void SetDisplayDevices(std::vector<DisplayDevice> devices) {
  std::lock_guard lock(GetShared().mutex);
  auto& list = GetShared().devices;
  list.clear();
  // Replaces the whole list, so DirectDrawCreateEx accepts only the GUIDs given here.
  for (auto& d : devices) list.push_back(DeviceEntry{d.hasGuid, d.guid, d.description, d.name});
}

void SetDisplayModeDepths(std::vector<int> depths) {
  std::lock_guard lock(GetShared().mutex);
  GetShared().modeDepths = std::move(depths);
}

// Restores the defaults: no faults, a 256 MiB budget, depths 16 and 32, no mode, no cooperative
// window, and the default device list. videoMemoryUsed and existing surfaces are left as they are.
void ResetDisplay() {
  std::lock_guard lock(GetShared().mutex);
  Shared& sh = GetShared();
  sh.faults = Faults{};
  sh.videoMemoryTotal = 256ull << 20;
  sh.modeDepths = {16, 32};
  sh.modeWidth = sh.modeHeight = sh.modeBpp = 0;
  sh.cooperativeWindow = nullptr;
  sh.cooperativeFlags = 0;
  display::PublishMode(sh);
  DefaultDevices(sh);
  ResetPresentedFrames();
  display::ResetRefresh();
}

}  // namespace winshim::testing
