/*
 * Sets up a Direct3D 7 rendering context on the DirectDraw display and draws a software mouse
 * cursor over it. Creation reads the desktop, builds the display, then picks a device and a
 * z-buffer format through the enumeration callbacks, and refuses desktops or devices it cannot
 * use. The cursor image is turned into runs of premultiplied pixels and drawn straight onto the
 * front or back buffer. The background under it is kept in two save surfaces used in turn, with a
 * third surface for composing. Cursor state is shared with a cursor thread, so cursor methods hold
 * TCursorLock, while FollowPointer first checks settled atomics without the lock; Present fixes
 * the order of refresh wait, cursor draw, flip and background repair.
 */
#include "display/TDXContext.h"

#include <cmath>
#include <cstring>

#include "app/TPlatform.h"
#include "app/cmdline.h"
#include "ui/TWindowManager.h"
#include "base/ConfigMap.h"
#include "base/log.h"
#include "display/TMutexLock.h"
#include "display/dxerror.h"
#include "gfx/TTexture.h"

namespace {

// Desktop values that replace the system metrics while active. A colour count of -1 means a
// true-colour desktop, as ReadDesktopMetrics reports it.
struct DesktopOverride {
  bool active = false;
  int colours = -1, width = 0, height = 0;
};
DesktopOverride gDesktop;

template <class T>
void Zero(T& v) {
  std::memset(&v, 0, sizeof v);
}

// Called once per Direct3D device. A device is accepted if it rasterises in hardware (or control
// mode allows software), can render at the display's depth and supports RGB Gouraud shading. Each
// accepted device overwrites the stored description, so the last accepted one wins. Enumeration
// stops early at the first accepted hardware device that also has hardware transform and lighting.
HRESULT EnumDevicesCallback(LPSTR, LPSTR, LPD3DDEVICEDESC7 desc, void* context) {
  auto* self = static_cast<TDXContext*>(context);
  DWORD depthBit;
  // Maps the current display bit count to the DDBD flag tested against the device's render depths.
  // Any count other than 8, 16 or 24 is treated as 32.
  switch (self->displayMode.ddpfPixelFormat.dwRGBBitCount) {
    case 8: depthBit = DDBD_8; break;
    case 16: depthBit = DDBD_16; break;
    case 24: depthBit = DDBD_24; break;
    default: depthBit = DDBD_32; break;
  }
  const bool hardware = (desc->dwDevCaps & D3DDEVCAPS_HWRASTERIZATION) != 0;
  const bool accepted = (hardware || IsControlMode()) && (desc->dwDeviceRenderBitDepth & depthBit) &&
                        (desc->dpcTriCaps.dwShadeCaps & D3DPSHADECAPS_COLORGOURAUDRGB);
  if (accepted) self->SetDeviceDesc(*desc, hardware);
  if (accepted && hardware && (desc->dwDevCaps & D3DDEVCAPS_HWTRANSFORMANDLIGHT)) return DDENUMRET_CANCEL;
  return DDENUMRET_OK;
}

// Takes the first format whose flags are exactly DDPF_ZBUFFER (so no stencil bits) with a depth of
// 16 bits or more, then stops the enumeration. If no format matches, zBufferFormat keeps its
// earlier contents.
HRESULT EnumZBufferFormatsCallback(LPDDPIXELFORMAT format, void* context) {
  if (format->dwFlags == DDPF_ZBUFFER && format->dwZBufferBitDepth >= 16) {
    static_cast<TDXContext*>(context)->SetZBufferFormat(*format);
    return DDENUMRET_CANCEL;
  }
  return DDENUMRET_OK;
}

// Counts set bits by clearing the lowest one each pass. For the 565 green mask 0x07E0 it returns
// 6.
int BitCount(DWORD m) {
  int n = 0;
  for (; m; m &= m - 1) ++n;
  return n;
}
// Index of the lowest set bit, or 0 for an empty mask. For 0x07E0 it returns 5, and for 0xF800 it
// returns 11.
int LowBit(DWORD m) {
  if (!m) return 0;
  int n = 0;
  while (!(m & 1)) m >>= 1, ++n;
  return n;
}

// Rounds half up: 2.5 gives 3 and -0.5 gives 0.
int RoundToInt(float v) { return int(std::floor(v + 0.5f)); }

// Guards RestoreMouseImage against itself.
std::atomic<bool> gRestoringMouse{false};

}  // namespace

// ---- platform access ----

float GetDisplayScale() {
  TPlatform* p = TPlatform::Get();
  return p && p->GetImpl() ? p->GetImpl()->mScale : 1.0f;
}
bool IsControlMode() {
  TPlatform* p = TPlatform::Get();
  return p && p->GetImpl() && (p->GetImpl()->mEmbedded || p->GetImpl()->mTestControlMode);
}
bool IsEmbedded() {
  TPlatform* p = TPlatform::Get();
  return p && p->GetImpl() && p->GetImpl()->mEmbedded;
}
HWND GetExternalParent() {
  TPlatform* p = TPlatform::Get();
  return p && p->GetImpl() ? p->GetImpl()->mExternalWindowParent : nullptr;
}
unsigned DisplayTimer() {
  TPlatform* p = TPlatform::Get();
  return p ? p->GetTimer() : timeGetTime();
}
void PlatformSleep(int ms) {
  if (TPlatform* p = TPlatform::Get())
    p->Sleep(ms);
  else
    Sleep(DWORD(ms));
}
void InvalidateWindowManager() {
  TPlatform* p = TPlatform::Get();
  if (p && p->GetWindowManager()) p->GetWindowManager()->Invalidate();
}

// Only a positive width turns the override on. Passing width 0 switches it off and makes
// ReadDesktopMetrics read the system again.
void SetDesktopForTesting(int colourCount, int width, int height) {
  gDesktop.active = width > 0;
  gDesktop.colours = colourCount;
  gDesktop.width = width;
  gDesktop.height = height;
}

void ReadDesktopMetrics(int* colourCount, int* width, int* height) {
  if (gDesktop.active) {
    *colourCount = gDesktop.colours;
    *width = gDesktop.width;
    *height = gDesktop.height;
    return;
  }
  // The stand-in's desktop is always true colour.
  *colourCount = -1;
  *width = GetSystemMetrics(SM_CXSCREEN);
  *height = GetSystemMetrics(SM_CYSCREEN);
}

// ---- free functions ----

bool ClipBlitRects(TRect& src, const TRect& clip, TRect& dst, float scale) {
  // Returns false when dst misses clip. The right and bottom tests use <=, so a rectangle that
  // only touches the clip edge still counts as visible. Callers such as GetCursorRects check that
  // the result is non-empty.
  if (!(dst.right > clip.left && dst.bottom > clip.top && dst.left <= clip.right && dst.top <= clip.bottom))
    return false;
  // Each clipped edge moves the matching source edge by the clipped amount times scale. With
  // dst.left -5, clip.left 0 and scale 1, src.left becomes 5 and dst.left becomes 0. The left and
  // top source edges are set from the offset rather than shifted by it.
  if (dst.left < clip.left) {
    src.left = int(scale * float(clip.left - dst.left));
    dst.left = clip.left;
  }
  if (dst.top < clip.top) {
    src.top = int(scale * float(clip.top - dst.top));
    dst.top = clip.top;
  }
  if (dst.right > clip.right) {
    src.right -= int(scale * float(dst.right - clip.right));
    dst.right = clip.right;
  }
  if (dst.bottom > clip.bottom) {
    src.bottom -= int(scale * float(dst.bottom - clip.bottom));
    dst.bottom = clip.bottom;
  }
  return true;
}

// Picture coordinates to window coordinates, rounded half up. At scale 1.5, x 3 gives floor(4.5 +
// 0.5) = 5.
POINT ScaleToWindow(POINT p) {
  const float s = GetDisplayScale();
  return POINT{LONG(std::floor(s * float(p.x) + 0.5f)), LONG(std::floor(s * float(p.y) + 0.5f))};
}

// The inverse of ScaleToWindow, truncated toward zero. At scale 1.5, x 5 gives 3. A zero scale
// returns the point unchanged rather than dividing by zero.
POINT ScaleFromWindow(POINT p) {
  const float s = GetDisplayScale();
  if (s == 0) return p;
  return POINT{LONG(std::trunc(float(p.x) / s)), LONG(std::trunc(float(p.y) / s))};
}

// GetVersion puts the major version in the low byte and the minor version in the next byte. The
// test passes for 5.1 and every later major version. The result is computed once and cached.
bool IsXPOrLater() {
  static const bool value = [] {
    const DWORD v = GetVersion();
    const unsigned major = v & 0xFF, minor = (v >> 8) & 0xFF;
    return major > 5 || (major == 5 && minor != 0);
  }();
  return value;
}

bool IsVistaOrLater() {
  static const bool value = (GetVersion() & 0xFF) > 5;
  return value;
}

// ---- MouseTextureListener ----

MouseTextureListener::~MouseTextureListener() {
  if (context) context->cursorListener = nullptr;
}

// Returns false once the context has gone, which tells the task runner there was nothing to do.
bool MouseTextureListener::DoTask() {
  if (!context) return false;
  context->RestoreMouseImage();
  return true;
}

// ---- TDXContext ----

TDXContext::TDXContext() {
  // Zeroed so that the enumeration callbacks and GetDisplayMode start from empty structures, and
  // the z-buffer format stays defined even if no format matches.
  Zero(deviceDesc);
  Zero(displayMode);
  Zero(zBufferFormat);
  // Named after a fresh GUID, the mutex could never be opened by name by anyone, in this process
  // or another: an unnamed one is the same mutex, and leaves no lock file behind.
  mouseMutex = CreateMutexA(nullptr, FALSE, nullptr);
  int colours, w, h;
  ReadDesktopMetrics(&colours, &w, &h);
  SetScreenMetrics(colours, w, h);
}

// The display is released before the cursor save surfaces and the mutex. The listener is detached
// first, so a pending restore task cannot reach this object.
TDXContext::~TDXContext() {
  if (iconCursor) DestroyCursor(iconCursor);
  iconCursor = nullptr;
  if (cursorListener) cursorListener->context = nullptr;
  ReleaseDisplay();
  ReleaseCursorSurfaces();
  if (mouseMutex) CloseHandle(mouseMutex);
  colourKeyRuns.clear();
  alphaRuns.clear();
  cursorTexture.reset();
  alphaTexture.reset();
}

void TDXContext::SetScreenMetrics(int colours, int width, int height) {
  colourCount = colours;
  screenWidth = width;
  screenHeight = height;
}

bool TDXContext::IsWindowTooLarge(int width, int height) const {
  return screenWidth < width + GetSystemMetrics(SM_CXEDGE) + GetSystemMetrics(SM_CXFRAME) ||
         screenHeight < height + GetSystemMetrics(SM_CYEDGE) + GetSystemMetrics(SM_CYFRAME) +
                            GetSystemMetrics(SM_CYCAPTION);
}

void TDXContext::SetDeviceDesc(const D3DDEVICEDESC7& desc, bool hardware) {
  deviceDesc = desc;
  hardwareDevice = hardware;
}

void TDXContext::SetZBufferFormat(const DDPIXELFORMAT& format) { zBufferFormat = format; }

// Objects are released in reverse order of creation: the device, then the Direct3D interface
// queried from DirectDraw, then the display mode and the DirectDraw objects. The whole screen is
// then invalidated so windows repaint after the mode change. The position -1,-1 marks the cursor
// as having no place.
void TDXContext::ReleaseDisplay() {
  if (device) device->Release();
  device = nullptr;
  if (direct3D) direct3D->Release();
  direct3D = nullptr;
  display.RestoreMode();
  display.ReleaseObjects();
  InvalidateRect(nullptr, nullptr, TRUE);
  cursorPosition = POINT{-1, -1};
}

void TDXContext::Clear(unsigned flags) {
  if (!device) return;
  // Clears the chosen buffers to colour 0, depth 1.0 (the far plane) and stencil 0. Without a
  // device the call does nothing.
  const HRESULT hr = device->Clear(0, nullptr, flags, 0, 1.0f, 0);
  if (FAILED(hr)) QV_DX_REPORT(hr);
}

bool TDXContext::Create(HWND window, bool fullScreen, int width, int height, int bitsPerPixel, unsigned flags) {
  // Inside a host window the windowed path is forced, and any earlier out-of-video-memory refusal
  // is forgotten, so windowed creation is tried again.
  if (HWND parent = GetExternalParent()) {
    // A game inside its host window draws windowed. The control mode's full screen has taken the
    // window out of the host first: there the display takes the whole screen as a stand-alone one.
    if (!window || GetParent(window) == parent) fullScreen = false;
    windowedUnavailable = false;
  }
  // Waits for the cursor lock, so the cursor thread never draws into buffers that are being
  // released or rebuilt.
  TCursorLock lock(*this, true);
  return CreateLocked(window, fullScreen, width, height, bitsPerPixel, flags);
}

bool TDXContext::CreateLocked(HWND window, bool fullScreen, int width, int height, int bitsPerPixel,
                              unsigned flags) {
  ReleaseDisplay();
  int colours, w, h;
  ReadDesktopMetrics(&colours, &w, &h);
  // A count of 32 set after a missing palette outlives the re-read.
  SetScreenMetrics(colourCount == 32 && colours != -1 ? 32 : colours, w, h);
  const bool control = IsControlMode();
  // A window that does not fit the desktop with its frame and caption is refused, except in
  // control mode, where the host decides the window's size.
  if (!fullScreen && !control && IsWindowTooLarge(width, height)) return false;
  // -1 means true colour. A desktop of 16 colours or fewer marks the context palettised and fails.
  // Any other non-true-colour count allows only full screen.
  if (colourCount != -1) {
    if (colourCount <= 16) {
      palettised = true;
      return false;
    }
    if (!fullScreen) return false;
  }
  if (!fullScreen && windowedUnavailable) return false;

  HRESULT hr;
  if (fullScreen) {
    hr = display.CreateFullScreen(window, width, height, bitsPerPixel, flags);
    if (FAILED(hr)) {
      QV_DX_REPORT(hr);
      return false;
    }
  } else {
    // In control mode the window's back buffer is sized in window pixels. At scale 1.5, a width of
    // 640 becomes int(960.5) = 960. The z-buffer below uses the same scaled size.
    if (control) {
      const float s = GetDisplayScale();
      width = int(float(width) * s + 0.5f);
      height = int(float(height) * s + 0.5f);
    }
    hr = display.CreateWindowed(window, clipWindow, width, height, videoMemoryBackBuffer, flags);
    if (FAILED(hr)) {
      // Remembers that windowed mode ran out of video memory, so later windowed requests fail at
      // once until Create resets the flag.
      if (hr == DDERR_OUTOFVIDEOMEMORY) windowedUnavailable = true;
      QV_DX_REPORT(hr);
      return false;
    }
  }

  Zero(displayMode);
  displayMode.dwSize = sizeof displayMode;
  display.directDraw->GetDisplayMode(&displayMode);

  hr = display.directDraw->QueryInterface(IID_IDirect3D7, reinterpret_cast<void**>(&direct3D));
  if (FAILED(hr)) {
    direct3D = nullptr;
    QV_DX_REPORT(hr);
    return false;
  }

  // Cleared first because the callback only ever sets it. After enumeration it describes the last
  // device the callback accepted.
  hardwareDevice = false;
  direct3D->EnumDevices(EnumDevicesCallback, this);
  if (!hardwareDevice && !control) {
    LogPrintf("TDXContext::Create failed! Could not find a hardware renderer.");
    return false;
  }
  direct3D->EnumZBufferFormats(deviceDesc.deviceGUID, EnumZBufferFormatsCallback, this);

  DDSCAPS2 caps;
  Zero(caps);
  // The z-buffer must live in the same kind of memory as the device renders from: video memory for
  // a hardware device and system memory for a software one.
  caps.dwCaps = DDSCAPS_ZBUFFER | (hardwareDevice ? DDSCAPS_VIDEOMEMORY : DDSCAPS_SYSTEMMEMORY);
  CDisplaySurface* zbuffer = nullptr;
  hr = display.CreateSurface(&zbuffer, width, height, &zBufferFormat, &caps);
  if (FAILED(hr)) {
    if (hr == DDERR_OUTOFVIDEOMEMORY && !fullScreen) windowedUnavailable = true;
    QV_DX_REPORT(hr);
    delete zbuffer;
    return false;
  }
  if (zbuffer) {
    hr = display.backBuffer->AddAttachedSurface(zbuffer->surface);
    if (FAILED(hr)) QV_DX_REPORT(hr);
    delete zbuffer;
  }

  hr = direct3D->CreateDevice(deviceDesc.deviceGUID, display.backBuffer, &device);
  if (FAILED(hr)) {
    device = nullptr;
    if (hr == D3DERR_SURFACENOTINVIDMEM) {
      videoMemoryBackBuffer = true;
    } else if (hr == DDERR_NOPALETTEATTACHED) {
      colourCount = 32;
    } else {
      QV_DX_REPORT(hr);
    }
    return false;
  }

  // Clears the saved cursor state, which belonged to the buffers that were just replaced.
  ResetCursor();

  D3DDEVICEDESC7 caps7;
  Zero(caps7);
  device->GetCaps(&caps7);
  // The device already exists at this point, so failing here releases the whole display rather
  // than leaving a half-made context.
  if (caps7.dwMaxTextureWidth < 1024u || caps7.dwMaxTextureHeight < 1024u) {
    LogPrintf("TDXContext::Create - context does not support 1024x1024 textures! Failing!");
    ReleaseDisplay();
    return false;
  }

  DDDEVICEIDENTIFIER2 id;
  Zero(id);
  display.directDraw->GetDeviceIdentifier(&id, 0);
  const GUID& g = id.guidDeviceIdentifier;
  // The eight Data4 bytes are logged as two 32-bit words in memory order.
  uint32_t d4a, d4b;
  std::memcpy(&d4a, g.Data4, 4);
  std::memcpy(&d4b, g.Data4 + 4, 4);
  char text[2048];
  std::snprintf(text, sizeof text,
                "Device identifier:  \n  Driver: '%s'\n  Description: '%s'\n  Version: %x:%x\n  Vendor ID: %x (%d)\n"
                "  Device ID: %x (%d)\n  SubSys:  : %x (%d)\n  Revision:  %x (%d)\n  GUID:      %x:%x:%x:%x\n",
                id.szDriver, id.szDescription, unsigned(id.liDriverVersion.u.HighPart),
                unsigned(id.liDriverVersion.u.LowPart), unsigned(id.dwVendorId), int(id.dwVendorId),
                unsigned(id.dwDeviceId), int(id.dwDeviceId), unsigned(id.dwSubSysId), int(id.dwSubSysId),
                unsigned(id.dwRevision), int(id.dwRevision), unsigned(g.Data1),
                unsigned(g.Data2) | (unsigned(g.Data3) << 16), d4a, d4b);
  LogPrintf("%s", text);
  const char* descText = id.szDescription;
  // Sets the "brokenindexedverts" configuration value when the driver description names one of
  // these adapters.
  if (std::strstr(descText, "Intel") &&
      (std::strstr(descText, "82810E") || std::strstr(descText, "82845") || std::strstr(descText, " 965 ")))
    SetConfig("brokenindexedverts", "1");
  return true;
}

// Windowed presentation has no flip, so it always counts as done. A lost cooperative level counts
// as not done, so the cursor is not drawn onto a flip still in progress.
bool TDXContext::IsFlipDone() {
  if (!display.backBuffer) return false;
  if (display.windowed) return true;
  if (FAILED(display.directDraw->TestCooperativeLevel())) return false;
  return SUCCEEDED(display.backBuffer->GetFlipStatus(DDGFS_ISFLIPDONE));
}

POINT TDXContext::GetWindowOrigin() {
  display.UpdateBounds();
  return POINT{display.windowRect.left, display.windowRect.top};
}

// ---- cursor ----

namespace {
// Packs x into the high 32 bits and y into the low 32 bits, so one atomic can hold a point. (3,
// -1) packs to 0x00000003FFFFFFFF, and UnpackPoint turns the low word back into -1 through
// int32_t.
uint64_t PackPoint(POINT p) { return uint64_t(uint32_t(p.x)) << 32 | uint32_t(p.y); }
POINT UnpackPoint(uint64_t v) { return POINT{LONG(int32_t(uint32_t(v >> 32))), LONG(int32_t(uint32_t(v)))}; }
}  // namespace

// Turns an ARGB texel into a colour premultiplied by alpha, in the display's layout, plus 255
// minus alpha for the background. For 16-bit displays, c*a (at most 65025, about 16 bits) is
// shifted down to the field's width and up to its position. Red 255 at alpha 255 with mask 0xF800
// gives 65025 >> 11 = 31, then << 11 = 0xF800. For 24 and 32 bits the raw product is kept and the
// blend shifts it down by 8.
TCursorPixel TDXContext::ConvertCursorPixel(uint32_t argb) const {
  const unsigned a = argb >> 24, r = (argb >> 16) & 0xFF, g = (argb >> 8) & 0xFF, b = argb & 0xFF;
  TCursorPixel p{0, 0, 0, uint8_t(255 - a)};
  const DDPIXELFORMAT& f = displayMode.ddpfPixelFormat;
  const int bits = int(f.dwRGBBitCount);
  if (bits == 15 || bits == 16) {
    auto place = [&](unsigned c, DWORD mask) {
      return uint16_t(((c * a) >> (16 - BitCount(mask))) << LowBit(mask));
    };
    p.red = place(r, f.dwRBitMask);
    p.green = place(g, f.dwGBitMask);
    p.blue = place(b, f.dwBBitMask);
  } else if (bits == 24 || bits == 32) {
    p.red = uint16_t(r * a);
    p.green = uint16_t(g * a);
    p.blue = uint16_t(b * a);
  }
  return p;
}

// Splits each row into runs of consecutive drawable pixels, each with its row, start column and
// converted pixels. A row of key, key, opaque, opaque, key, opaque gives two runs: one at column 2
// with two pixels and one at column 5 with one. A null texture leaves no runs and succeeds.
bool TDXContext::BuildRuns(const std::shared_ptr<TTexture>& texture, TCursorRuns& runs, bool alpha) {
  if (!texture) {
    runs.clear();
    return true;
  }
  uint32_t* pixels = nullptr;
  int pitch = 0;
  // A failed lock sets both flags so Present retries the cursor through RestoreMouseImage and
  // CreateCursorSurfaces.
  if (!texture->Lock(&pixels, &pitch)) {
    surfaceLost = true;
    surfacesFailed = true;
    return false;
  }
  runs.clear();
  const int w = texture->GetWidth(), h = texture->GetHeight();
  for (int y = 0; y < h; ++y) {
    const uint32_t* row = pixels + size_t(y) * size_t(pitch);
    TCursorRun* run = nullptr;
    for (int x = 0; x < w; ++x) {
      const uint32_t c = row[x];
      const unsigned r = (c >> 16) & 0xFF, g = (c >> 8) & 0xFF, b = c & 0xFF, a = c >> 24;
      // In alpha mode any non-zero alpha is drawn. Otherwise a pixel with red and blue both at 248
      // or more and green 0 is the transparent key, and every other pixel is drawn fully opaque.
      const bool opaque = alpha ? a != 0 : !(r >= 248 && g == 0 && b >= 248);
      if (!opaque) {
        run = nullptr;
        continue;
      }
      if (!run) {
        runs.push_back(TCursorRun{uint16_t(x), uint16_t(y), {}});
        run = &runs.back();
      }
      // Forcing alpha to 255 for colour-key images makes the inverse alpha 0, so the cursor pixel
      // replaces the background entirely.
      run->pixels.push_back(ConvertCursorPixel(alpha ? c : (c | 0xFF000000u)));
    }
  }
  texture->Unlock();
  return true;
}

bool TDXContext::BuildColourKeyRuns(const std::shared_ptr<TTexture>& texture, TCursorRuns& runs) {
  return BuildRuns(texture, runs, false);
}
bool TDXContext::BuildAlphaRuns(const std::shared_ptr<TTexture>& texture, TCursorRuns& runs) {
  return BuildRuns(texture, runs, true);
}

// Blends the runs into a locked surface as new = old * inverseAlpha / 256 + premultiplied colour.
// Pixel formats other than 15, 16, 24 and 32 bits are skipped. Runs are clipped to the surface's
// height and width.
void TDXContext::BlendCursorRuns(const TCursorRuns& runs, const DDSURFACEDESC2& locked) {
  const DDPIXELFORMAT& f = locked.ddpfPixelFormat;
  const int bits = int(f.dwRGBBitCount);
  const int bpp = bits == 15 || bits == 16 ? 2 : bits == 24 ? 3 : bits == 32 ? 4 : 0;
  if (!bpp) return;
  auto* base = static_cast<uint8_t*>(locked.lpSurface);
  for (const TCursorRun& run : runs) {
    if (run.row >= locked.dwHeight) continue;
    uint8_t* d = base + size_t(run.row) * size_t(locked.lPitch) + size_t(run.column) * size_t(bpp);
    for (size_t i = 0; i < run.pixels.size(); ++i, d += bpp) {
      if (run.column + i >= locked.dwWidth) break;
      const TCursorPixel& p = run.pixels[i];
      const unsigned k = p.inverseAlpha;
      if (bpp == 2) {
        uint16_t old;
        std::memcpy(&old, d, 2);
        // Computed in 32 bits: a 16-bit product would lose the upper fields.
        auto field = [&](DWORD m, unsigned add) { return ((((old & m) * k) >> 8) + add) & m; };
        const uint16_t v = uint16_t(field(f.dwBBitMask, p.blue) | field(f.dwGBitMask, p.green) |
                                    field(f.dwRBitMask, p.red));
        std::memcpy(d, &v, 2);
      } else {
        // For an opaque pixel k is 0, so the result is the premultiplied value shifted down. Red
        // 255 at alpha 255 gives 65025 >> 8 = 254.
        d[0] = uint8_t((d[0] * k + p.blue) >> 8);
        d[1] = uint8_t((d[1] * k + p.green) >> 8);
        d[2] = uint8_t((d[2] * k + p.red) >> 8);
      }
    }
  }
}

void TDXContext::ReleaseCursorSurfaces() {
  for (CDisplaySurface& s : saveSurfaces)
    if (s.surface) s.Destroy();
}

// Makes the save surfaces as off-screen surfaces in the display's pixel format, at the cursor's
// size. While surfacesUnavailable is set, none are made and the call counts as success; the cursor
// then draws without them. Other failures release every save surface and set surfacesFailed so
// Present tries again.
bool TDXContext::CreateCursorSurfaces() {
  ReleaseCursorSurfaces();
  if (surfacesUnavailable) {
    surfacesFailed = false;
    return true;
  }
  if (!display.directDraw) {
    surfacesFailed = true;
    return false;
  }
  DDSURFACEDESC2 desc = displayMode;
  desc.dwSize = sizeof desc;
  // The pitch copied from the display mode describes the full screen, so it is cleared and the
  // surface picks its own pitch.
  desc.dwFlags = (desc.dwFlags & ~DWORD(DDSD_PITCH)) | DDSD_WIDTH | DDSD_HEIGHT | DDSD_CAPS | DDSD_PIXELFORMAT;
  desc.lPitch = 0;
  desc.dwWidth = DWORD(cursorSize.cx);
  desc.dwHeight = DWORD(cursorSize.cy);
  desc.ddsCaps.dwCaps = DDSCAPS_OFFSCREENPLAIN;
  for (CDisplaySurface& s : saveSurfaces) {
    DDSURFACEDESC2 request = desc;
    HRESULT hr = s.Create(display.directDraw, &request);
    // On the first video-memory failure, managed textures are evicted and the surface is requested
    // once more. A second failure gives up on save surfaces for good, without reporting an error.
    if (hr == DDERR_OUTOFVIDEOMEMORY) {
      if (direct3D) direct3D->EvictManagedTextures();
      request = desc;
      hr = s.Create(display.directDraw, &request);
      if (hr == DDERR_OUTOFVIDEOMEMORY) {
        surfacesUnavailable = true;
        surfacesFailed = false;
        return true;
      }
    }
    if (FAILED(hr)) {
      QV_DX_REPORT(hr);
      ReleaseCursorSurfaces();
      surfacesFailed = true;
      return false;
    }
  }
  surfacesFailed = false;
  return true;
}

bool TDXContext::SetIconCursor(const std::shared_ptr<TTexture>& texture, int hotX, int hotY) {
  if (!IsXPOrLater()) return false;
  alphaTexture = texture;
  iconHotSpot = POINT{hotX, hotY};
  // A 32 x 32 ARGB image, rows top-down; the stand-in's cursor from pixels takes the place of the
  // DIB section, the mask bitmap and the icon built from them.
  std::vector<uint32_t> pixels(32 * 32, 0);
  if (texture) {
    uint32_t* texels = nullptr;
    int pitch = 0;
    if (texture->Lock(&texels, &pitch)) {
      const int w = std::min(texture->GetWidth(), 32), h = std::min(texture->GetHeight(), 32);
      for (int y = 0; y < h; ++y)
        std::memcpy(&pixels[size_t(y) * 32], texels + size_t(y) * size_t(pitch), size_t(w) * 4);
      texture->Unlock();
    }
  }
  HCURSOR made = CreateCursorFromArgb(32, 32, hotX, hotY, pixels.data());
  if (!made) return false;
  if (iconCursor) DestroyCursor(iconCursor);
  iconCursor = made;
  SetCursor(iconCursor);
  return true;
}

// lastPointer keeps the raw screen position for the settled check in FollowPointer. cursorPosition
// is the same point relative to the window and unscaled into picture coordinates.
void TDXContext::UpdateCursorPosition() {
  POINT p{0, 0};
  GetCursorPos(&p);
  lastPointer = p;
  cursorPosition = ScaleFromWindow(POINT{p.x - display.windowRect.left, p.y - display.windowRect.top});
}

POINT TDXContext::PictureFromScreen(POINT screen) {
  TCursorLock lock(*this, true);
  return ScaleFromWindow(POINT{screen.x - display.windowRect.left, screen.y - display.windowRect.top});
}

// The cursor box sits at the clip origin plus the hot-spot offset plus the position, scaled to the
// window. With clip.left 100, offset -4, position 10 and size 32, the box runs from 106 to 138. It
// is then clipped to clip. The result is true only if a non-empty part remains.
bool TDXContext::GetCursorRects(RECT* src, RECT* dst, const RECT& clip, POINT position, bool scale) {
  if (scale) position = ScaleToWindow(position);
  TRect d(clip.left + cursorOffset.x + position.x, clip.top + cursorOffset.y + position.y, 0, 0);
  d.right = d.left + cursorSize.cx;
  d.bottom = d.top + cursorSize.cy;
  TRect s(0, 0, cursorSize.cx, cursorSize.cy);
  const TRect c(clip.left, clip.top, clip.right, clip.bottom);
  const bool visible = ClipBlitRects(s, c, d, 1.0f);
  *src = RECT{s.left, s.top, s.right, s.bottom};
  *dst = RECT{d.left, d.top, d.right, d.bottom};
  return visible && s.right > s.left && s.bottom > s.top;
}

bool TDXContext::RestoreCursorBackground(const RECT& clip) {
  if (cursorSize.cx == 0 || cursorSize.cy == 0) return true;
  // The saved background goes back onto whichever buffer the cursor was last drawn on.
  IDirectDrawSurface7* target = drawToBack ? display.backBuffer : display.frontBuffer;
  if (!target) return false;
  return !backgroundSaved || PutBackground(target, saveIndex, savedPosition, clip);
}

bool TDXContext::PutBackground(IDirectDrawSurface7* target, int index, POINT position, const RECT& clip) {
  RECT src, dst;
  // A missing save surface or an invisible cursor counts as success. Only a lost surface fails,
  // and it drops the saved background because that background no longer matches what is on the
  // target.
  if (!saveSurfaces[index].surface || !GetCursorRects(&src, &dst, clip, position, true)) return true;
  const HRESULT hr = target->Blt(&dst, saveSurfaces[index].surface, &src, DDBLT_WAIT, nullptr);
  if (hr == DDERR_SURFACELOST) {
    surfaceLost = true;
    backgroundSaved = false;
    return false;
  }
  if (FAILED(hr)) QV_DX_REPORT(hr);
  return true;
}

// With a root window, left and top are taken as stored, while right and bottom are scaled and
// rounded: a root of 0,0,640,480 at scale 1.5 gives 0,0,960,720. Without one, the display window's
// size is used at origin 0,0.
RECT TDXContext::RootClipRect() const {
  TPlatform* p = TPlatform::Get();
  TWindowManager* wm = p ? p->GetWindowManager() : nullptr;
  const float s = GetDisplayScale();
  if (const TWindow* root = wm ? wm->GetRootWindow() : nullptr) {
    const TRect& r = root->GetRect();
    return RECT{r.left, r.top, RoundToInt(s * float(r.right)), RoundToInt(s * float(r.bottom))};
  }
  return RECT{0, 0, display.windowRect.right - display.windowRect.left,
              display.windowRect.bottom - display.windowRect.top};
}

void TDXContext::EraseCursor() {
  TCursorLock lock(*this, true);
  if (cursorSize.cx == 0) return;
  const RECT clip = RootClipRect();
  RECT src, dst;
  if (GetCursorRects(&src, &dst, clip, cursorPosition, true)) RestoreCursorBackground(clip);
  backgroundSaved = false;
}

// Decides whether a draw should go ahead. An icon cursor is only tracked. Implicit calls do
// nothing until an explicit call has set a position, and they are limited to one every 16 timer
// ticks; the unsigned subtraction stays correct when the timer wraps. A cursor that is not wholly
// on screen, or that has no save surfaces, is left to the window manager to redraw.
bool TDXContext::ShouldDrawCursor(const RECT& windowRect, bool explicitCall) {
  if (IconInWindow()) {
    UpdateCursorPosition();
    return false;
  }
  if (!positionValid) {
    if (!explicitCall) return false;
    UpdateCursorPosition();
    positionValid = true;
  }
  if (!explicitCall && DisplayTimer() - lastCursorDraw < 16) return false;
  // The pointer's own position on the desktop, without the hot-spot offset.
  const LONG x = cursorPosition.x + windowRect.left, y = cursorPosition.y + windowRect.top;
  if (!surfacesUnavailable && x >= 0 && x + cursorSize.cx <= screenWidth && y >= 0 &&
      y + cursorSize.cy <= screenHeight) {
    // On Vista and later, explicit front-buffer draws only go ahead in the platform's full-screen
    // mode outside Pq mode.
    if (IsVistaOrLater() && explicitCall) {
      TPlatform* p = TPlatform::Get();
      return p && p->IsFullScreen() && !IsPqMode();
    }
    return true;
  }
  InvalidateWindowManager();
  return false;
}

// Returns the cursor's picture position and reports whether the pointer is at rest. At rest means
// the pointer has not moved since MarkSettled and the epochs match, so no cursor lock was taken
// after that mark.
POINT TDXContext::FollowPointer(bool* atRest) {
  // Most rounds find the pointer at rest: one pointer read and two atomic loads, no mutex.
  auto settled = [&](POINT p) {
    return settledEpoch.load(std::memory_order_acquire) == cursorEpoch.load(std::memory_order_acquire) &&
           settledPointer.load(std::memory_order_relaxed) == PackPoint(p);
  };
  POINT p{0, 0};
  *atRest = GetCursorPos(&p) && settled(p);
  if (*atRest) return UnpackPoint(settledResult.load(std::memory_order_relaxed));
  const POINT result = DrawCursor(-1, -1, false);
  // A round that ended settled recorded the epoch its own hold made.
  *atRest = settledEpoch.load(std::memory_order_acquire) == cursorEpoch.load(std::memory_order_acquire);
  return result;
}

// The epoch is stored last with release order, so a reader whose acquire load sees it also sees
// the pointer and position stored before it.
void TDXContext::MarkSettled() {
  settledPointer.store(PackPoint(lastPointer), std::memory_order_relaxed);
  settledResult.store(PackPoint(cursorPosition), std::memory_order_relaxed);
  settledEpoch.store(cursorEpoch.load(std::memory_order_acquire), std::memory_order_release);
}

// Draws the cursor at x,y given in window pixels, or at the current pointer position when x is -1.
// toBack draws into the back buffer before a present; otherwise the cursor is drawn on the front
// buffer. The background under the new place is saved into the other save surface, the image is
// composed in save surface 2, the old background is put back, and the composed cursor is copied
// onto the target. The method always returns the cursor's picture position.
POINT TDXContext::DrawCursor(int x, int y, bool toBack) {
  // The cursor thread's implicit updates wait at most 5 ms; everyone else waits.
  TCursorLock lock(*this, toBack || x != -1);
  if (!lock.Held()) return cursorPosition;
  TPlatform* platform = TPlatform::Get();
  if (surfaceLost) return cursorPosition;
  if (platform && platform->GetImpl() && platform->GetImpl()->mHidden) {
    // Nothing is drawn while another window is active, but a pointer that comes over the picture
    // then (a switcher's window gone from under it) is where the arrow shows once the game is
    // active again: no motion need follow.
    if (x != -1 && !toBack) {
      cursorPosition = ScaleFromWindow(POINT{x, y});
      positionValid = true;
    }
    return cursorPosition;
  }
  if (IconInWindow()) {
    UpdateCursorPosition();
    return cursorPosition;
  }
  if (!cursorVisible) return cursorPosition;
  if (!toBack && !ShouldDrawCursor(display.windowRect, x != -1)) {
    // Without a place (the pointer has left the window, or has not come over it yet) only a
    // pointer message brings the cursor back: nothing for the cursor thread until then.
    if (x == -1 && !positionValid) {
      if (GetCursorPos(&lastPointer)) MarkSettled();
    }
    return cursorPosition;
  }
  // Without a cursor image the requested point is returned as given, and nothing is drawn.
  if (cursorSize.cx == 0 || cursorSize.cy == 0) return POINT{x, y};
  if (x == -1) {
    UpdateCursorPosition();
  } else {
    cursorPosition = ScaleFromWindow(POINT{x, y});
    positionValid = true;
  }
  // A front-buffer draw waits until a flip has finished, because the buffer it would draw on may
  // still be changing.
  if (!IsFlipDone() && !toBack && positionValid) return cursorPosition;
  if (!saveSurfaces[0].surface || !saveSurfaces[1].surface) return cursorPosition;
  if (toBack) backgroundSaved = false;
  IDirectDrawSurface7* target = toBack ? display.backBuffer : display.frontBuffer;
  if (!target) return cursorPosition;
  // The same place with its background still saved needs no redraw. An implicit call marks the
  // pointer settled, so FollowPointer can skip the lock on later rounds.
  if (!toBack && cursorPosition.x == savedPosition.x && cursorPosition.y == savedPosition.y && backgroundSaved &&
      positionValid) {
    if (x == -1) MarkSettled();
    return cursorPosition;
  }

  const RECT& wr = display.windowRect;
  const POINT sp = ScaleToWindow(cursorPosition);
  const LONG px = sp.x + wr.left, py = sp.y + wr.top;
  // A pointer outside a windowed display takes the cursor off the picture instead of drawing it
  // clipped.
  if (!(wr.left <= px && px < wr.right && wr.top <= py && py < wr.bottom)) {
    if (display.windowed) {
      HideCursor();
      UpdateCursorPosition();
      return cursorPosition;
    }
  }
  RECT clip = wr;
  if (toBack) clip = RootClipRect();
  // The front buffer is the window's primary surface in screen coordinates; the back buffer is
  // the window's own image.
  if (!toBack && display.windowed) clip = wr;

  const bool canSave = !surfacesUnavailable && saveSurfaces[0].surface && saveSurfaces[1].surface;
  // The save surfaces alternate: next receives the background at the new place, while saveIndex
  // still holds the background at the old place, which is needed to restore it.
  const int next = 1 - saveIndex;
  RECT src, dst;
  const bool visible = GetCursorRects(&src, &dst, clip, cursorPosition, true);
  if (visible && canSave) {
    const HRESULT hr = saveSurfaces[next].surface->Blt(&src, target, &dst, DDBLT_WAIT, nullptr);
    if (hr == DDERR_SURFACELOST) {
      surfaceLost = true;
      backgroundSaved = false;
      return cursorPosition;
    }
    if (FAILED(hr)) QV_DX_REPORT(hr);
  }
  RECT oldSrc{0, 0, 0, 0}, oldDst{0, 0, 0, 0};
  const bool oldVisible = backgroundSaved && GetCursorRects(&oldSrc, &oldDst, clip, savedPosition, true);
  drawToBack = toBack;
  if (visible) {
    RECT overlap;
    // Where the old and new boxes overlap, the target shows the old cursor rather than the
    // background. That part is copied from the old save instead. Example: old box 10,10,42,42 and
    // new box 20,15,52,47 overlap in 20,15,42,42. That area is read from 10,5,32,32 in the old
    // save and written to 0,0,22,27 in the new one.
    if (oldVisible && canSave) {
      overlap.left = std::max(oldDst.left, dst.left);
      overlap.top = std::max(oldDst.top, dst.top);
      overlap.right = std::min(oldDst.right, dst.right);
      overlap.bottom = std::min(oldDst.bottom, dst.bottom);
      if (overlap.left < overlap.right && overlap.top < overlap.bottom) {
        RECT from{overlap.left + oldSrc.left - oldDst.left, overlap.top + oldSrc.top - oldDst.top, 0, 0};
        from.right = from.left + overlap.right - overlap.left;
        from.bottom = from.top + overlap.bottom - overlap.top;
        RECT to{overlap.left + src.left - dst.left, overlap.top + src.top - dst.top, 0, 0};
        to.right = to.left + overlap.right - overlap.left;
        to.bottom = to.top + overlap.bottom - overlap.top;
        const HRESULT hr = saveSurfaces[next].surface->Blt(&to, saveSurfaces[saveIndex].surface, &from, DDBLT_WAIT, nullptr);
        if (FAILED(hr)) QV_DX_REPORT(hr);
      }
    }
    // The cursor is composed off screen, on a copy of the clean background, so the target only
    // ever receives one finished blit and never shows a partly drawn cursor.
    if (saveSurfaces[2].surface && canSave) {
      HRESULT hr = saveSurfaces[2].surface->Blt(nullptr, saveSurfaces[next].surface, nullptr, DDBLT_WAIT, nullptr);
      if (FAILED(hr)) QV_DX_REPORT(hr);
      DDSURFACEDESC2 locked;
      Zero(locked);
      locked.dwSize = sizeof locked;
      hr = saveSurfaces[2].surface->Lock(nullptr, &locked, 0, nullptr);
      if (SUCCEEDED(hr)) {
        BlendCursorRuns(alphaCursor ? alphaRuns : colourKeyRuns, locked);
        saveSurfaces[2].surface->Unlock(nullptr);
      } else {
        QV_DX_REPORT(hr);
      }
    }
    // The old cursor is removed only after the new background has been saved, since the overlap
    // copy above needs the old save. If the restore fails, the window manager repaints the area.
    if (!RestoreCursorBackground(clip)) {
      InvalidateWindowManager();
      return cursorPosition;
    }
    if (saveSurfaces[2].surface && canSave) {
      const HRESULT hr = target->Blt(&dst, saveSurfaces[2].surface, &src, DDBLT_WAIT, nullptr);
      if (FAILED(hr)) QV_DX_REPORT(hr);
    }
  }
  drawToBack = toBack;
  savedPosition = cursorPosition;
  savedClip = clip;
  saveIndex = next;
  // A background counts as saved only when there were surfaces to save into and the cursor was
  // visible.
  backgroundSaved = canSave && visible;
  lastCursorDraw = DisplayTimer();
  return cursorPosition;
}

// Replaces the colour-key or alpha cursor image and rebuilds its runs and save surfaces. With the
// "activex" configuration value set, alpha images go to the system cursor instead. Once an alpha
// image is set, alpha mode stays on until an alpha call with a null texture. The size and surfaces
// are only rebuilt when the image being set is the kind currently shown. redraw is true only when
// a matching cursor was already in use, and then the cursor is drawn again at once.
bool TDXContext::SetCursorImage(const std::shared_ptr<TTexture>& texture, int hotX, int hotY, bool alpha) {
  if (!device) return false;
  TCursorLock lock(*this, true);
  HideCursor();
  if (alpha && GetConfig("activex") == "1") return SetIconCursor(texture, hotX, hotY);
  bool redraw;
  if (alpha) {
    redraw = alphaCursor || cursorTexture != nullptr;
    alphaTexture = texture;
    BuildAlphaRuns(texture, alphaRuns);
  } else {
    redraw = cursorTexture != nullptr && !alphaCursor;
    cursorTexture = texture;
    BuildColourKeyRuns(texture, colourKeyRuns);
  }
  if (texture)
    alphaCursor = alphaCursor || alpha;
  else if (alpha)
    alphaCursor = false;
  // Cleared so that the draw methods see no cursor while the image is changing. It stays 0 when
  // the other kind of image is the one in use.
  cursorSize = SIZE{0, 0};
  if (cursorTexture) {
    // The restore listener is registered once. Without a platform it is deleted straight away, and
    // its destructor clears cursorListener.
    if (!cursorListener) {
      cursorListener = new MouseTextureListener(this);
      if (TPlatform* p = TPlatform::Get())
        p->AddRestoreTask(cursorListener);
      else {
        delete cursorListener;  // clears cursorListener
      }
    }
    if (alphaCursor == alpha) {
      cursorOffset = POINT{-hotX, -hotY};
      int w = 0, h = 0;
      (alpha ? alphaTexture : cursorTexture)->GetSurfaceSize(&w, &h);
      cursorSize = SIZE{w, h};
      if (!CreateCursorSurfaces()) {
        surfaceLost = true;
        surfacesFailed = true;
        return false;
      }
      display.UpdateBounds();
      if (redraw) {
        ResetCursor();
        UpdateCursorPosition();
        DrawCursor(cursorPosition.x, cursorPosition.y, false);
      }
    }
  }
  return true;
}

// An unchanged visibility returns early, except with an icon cursor, where the system cursor is
// always refreshed. Showing draws the cursor into the back buffer so it appears with the next
// present.
void TDXContext::ShowCursor(bool show) {
  TCursorLock lock(*this, true);
  ApplySystemCursor(show);
  if (IconInWindow()) {
    if (HWND w = display.window) SetClassLongA(w, GCL_HCURSOR, show ? LONG(0) : 0);
  } else if (show == cursorVisible) {
    return;
  }
  cursorVisible = show;
  if (show)
    DrawCursor(-1, -1, true);
  else
    HideCursor();
}

// After the old background is restored, the position is forgotten and the window manager repaints,
// so the next draw starts fresh.
void TDXContext::HideCursor() {
  TCursorLock lock(*this, true);
  LiftCursor();
  if (positionValid) {
    ResetCursor();
    InvalidateWindowManager();
  }
}

void TDXContext::LiftCursor() {
  TCursorLock lock(*this, true);
  RestoreCursorBackground(display.windowRect);
  backgroundSaved = false;
}

// Puts the cursor back to having no place: -1,-1, nothing saved, and save surface 0 used first. It
// also refreshes the window bounds.
void TDXContext::ResetCursor() {
  TCursorLock lock(*this, true);
  cursorPosition = savedPosition = POINT{-1, -1};
  positionValid = backgroundSaved = false;
  saveIndex = 0;
  display.UpdateBounds();
}

POINT TDXContext::GetCursorPosition() {
  TCursorLock lock(*this, true);
  UpdateCursorPosition();
  return cursorPosition;
}

// If the window moved or changed size, the saved background belongs to the old place, so it is
// dropped and the position is read again.
void TDXContext::OnWindowMoved() {
  TCursorLock lock(*this, true);
  const RECT before = display.windowRect;
  display.UpdateBounds();
  const RECT& r = display.windowRect;
  if (r.left != before.left || r.top != before.top || r.right != before.right || r.bottom != before.bottom) {
    backgroundSaved = false;
    UpdateCursorPosition();
  }
}

// The icon cursor is set only when it is shown, exists and the display is windowed. In every other
// case no system cursor is set, which hides the system arrow over the software cursor.
bool TDXContext::ApplySystemCursor(bool show) {
  SetCursor(show && iconCursor && display.windowed ? iconCursor : nullptr);
  return true;
}

// In full screen, the back buffer starts as a copy of the visible image. The cursor is then erased
// from that copy by aiming the restore at the back buffer for a moment. The background is marked
// saved again because the front buffer still shows the cursor.
bool TDXContext::PrepareBackBuffer() {
  if (display.windowed) return true;
  TCursorLock lock(*this, true);
  if (!display.backBuffer || !display.frontBuffer) return false;
  const HRESULT hr = display.backBuffer->BltFast(0, 0, display.frontBuffer, nullptr, DDBLTFAST_WAIT);
  if (FAILED(hr)) {
    QV_DX_REPORT(hr);
    return false;
  }
  if (backgroundSaved) {
    drawToBack = true;
    EraseCursor();
    drawToBack = false;
    backgroundSaved = true;
  }
  return true;
}

HRESULT TDXContext::Present() {
  // The wait for the display's refresh comes before the cursor lock: the cursor thread gives up on
  // a lock busy for 5 ms, so held across the wait it would miss most of every frame. Full screen,
  // the flip then goes at once instead of waiting for the refresh after this one.
  bool refreshReached = false;
  if (display.directDraw && (!display.windowed || waitForVerticalBlank))
    refreshReached = SUCCEEDED(display.directDraw->WaitForVerticalBlank(DDWAITVB_BLOCKBEGIN, nullptr));
  TCursorLock lock(*this, true);
  display.UpdateBounds();
  // While surfaces are lost or failed, the frame is skipped with a success code rather than
  // presented without a cursor.
  if (surfaceLost) {
    RestoreMouseImage();
    if (surfaceLost) return 0;
  }
  if (surfacesFailed) {
    CreateCursorSurfaces();
    if (surfacesFailed) return 0;
  }
  // Full screen, the flip makes the shown image the back buffer, cursor and all; what was saved
  // under that cursor is kept (the draw below saves into the other surface) to take it out again.
  const bool frontSaved = !display.windowed && backgroundSaved;
  const int frontIndex = saveIndex;
  const POINT frontPosition = savedPosition;
  const RECT frontClip = savedClip;
  // Cleared so that DrawCursor saves afresh and does not restore an older background onto the back
  // buffer.
  backgroundSaved = false;
  DrawCursor(-1, -1, true);
  const HRESULT result = display.Present(refreshReached);
  // Windowed, the back buffer's image is copied to the front, so the front now shows the cursor.
  // The cursor is erased from the back buffer, and the saved background is kept for the front
  // buffer's next restore.
  if (display.windowed) {
    if (backgroundSaved) {
      if (drawToBack) EraseCursor();
      backgroundSaved = true;
      drawToBack = false;
    }
  } else {
    drawToBack = false;
    // A frame that leaves that place unpainted would otherwise show the old cursor again.
    if (SUCCEEDED(result) && frontSaved && display.backBuffer)
      PutBackground(display.backBuffer, frontIndex, frontPosition, frontClip);
  }
  return result;
}

// Rebuilds the cursor images after surface loss. The atomic exchange lets only one call run at a
// time, and the Clear object lowers the flag again on every return path.
void TDXContext::RestoreMouseImage() {
  if (gRestoringMouse.exchange(true)) {
    LogPrintf("Second concurrent call to RestoreMouseImage");
    return;
  }
  struct Clear {
    ~Clear() { gRestoringMouse = false; }
  } clearFlag;
  TPlatform* p = TPlatform::Get();
  // While a movie is showing, the cursor is not rebuilt. Its saved background is dropped because
  // the movie paints over that area.
  if (p && p->GetWindowManager() && p->GetWindowManager()->movieShowing) {
    backgroundSaved = false;
    return;
  }
  if (IconInWindow()) return;
  if (cursorTexture) {
    // A copy is passed because SetCursorImage assigns the member that the argument would otherwise
    // refer to. The copy also keeps the texture alive across that assignment.
    std::shared_ptr<TTexture> t = cursorTexture;
    if (SetCursorImage(t, -cursorOffset.x, -cursorOffset.y, false)) {
      surfaceLost = false;
      if (GetCursorTexture()) SetCursor(nullptr);
    }
  }
  if (alphaTexture) {
    std::shared_ptr<TTexture> t = alphaTexture;
    // The alpha image keeps the hot spot it was shown with.
    if (SetCursorImage(t, -cursorOffset.x, -cursorOffset.y, true)) {
      surfaceLost = false;
      if (GetCursorTexture()) SetCursor(nullptr);
    }
  }
}

// A texture without a size does not count as a cursor, so callers get null until SetCursorImage
// has sized it.
std::shared_ptr<TTexture> TDXContext::GetCursorTexture() {
  return cursorTexture && cursorSize.cx > 0 && cursorSize.cy > 0 ? cursorTexture : nullptr;
}
