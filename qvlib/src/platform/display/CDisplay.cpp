/*
 * Drives DirectDraw 7: builds a full-screen flip chain or a windowed primary with an off-screen
 * back buffer, presents frames and makes extra surfaces. Both Create calls begin with
 * ReleaseObjects, so a CDisplay holds one device and its two buffers at a time, and a successful
 * create sets the window, mode and bounds that Present and UpdateBounds rely on. CreateSurface
 * hands out CDisplaySurface objects, each releasing its surface when destroyed.
 */
#include "display/CDisplay.h"

#include <cstring>

#include "base/ConfigMap.h"
#include "base/log.h"
#include "display/dxerror.h"

namespace {

// DirectDraw checks dwSize on every description it is given, so each one starts zeroed with the
// size set.
DDSURFACEDESC2 EmptyDesc() {
  DDSURFACEDESC2 d;
  std::memset(&d, 0, sizeof d);
  d.dwSize = sizeof d;
  return d;
}

// Enabling the "fpuprecision" setting asks DirectDraw to leave the FPU's precision as it is.
DWORD FpuFlag() { return IsEnabled("fpuprecision") ? DDSCL_FPUPRESERVE : 0; }

HRESULT ClearSurface(IDirectDrawSurface7* surface) {
  DDBLTFX fx;
  std::memset(&fx, 0, sizeof fx);
  fx.dwSize = sizeof fx;
  fx.dwFillColor = 0;
  return surface->Blt(nullptr, nullptr, nullptr, DDBLT_COLORFILL, &fx);
}

// Device choice by position: the count starts at the attempt and drops at every entry; the entry
// where it reaches 0 is taken if it has a GUID (the default entry has none and is never taken).
struct DeviceWalk {
  int counter;
  bool chosen = false;
  GUID guid{};
};

BOOL WalkDevices(GUID* guid, LPSTR, LPSTR, void* context, HMONITOR) {
  auto* walk = static_cast<DeviceWalk*>(context);
  // Example: at attempt 2 the count reaches 0 on the second entry, and returning FALSE stops the
  // enumeration there; once the count passes 0 no later entry is taken.
  --walk->counter;
  if (walk->counter == 0 && guid) {
    walk->chosen = true;
    walk->guid = *guid;
    return FALSE;
  }
  return TRUE;
}

struct ModeSearch {
  int wanted;
  int width, height;
  int chosen = 0;
};

// Picks a depth for the asked size: the first fitting mode's depth, replaced by a later exact
// match, which ends the search, or by a later 16-bit mode. Example: wanted 32 with fitting modes
// of 24, then 16 bits gives 16; no fitting mode leaves 0.
HRESULT FindMode(DDSURFACEDESC2* mode, void* context) {
  auto* s = static_cast<ModeSearch*>(context);
  const int bits = int(mode->ddpfPixelFormat.dwRGBBitCount);
  if (bits < 15 || int(mode->dwWidth) != s->width || int(mode->dwHeight) != s->height) return DDENUMRET_OK;
  if (s->chosen == 0) {
    s->chosen = bits;
    return bits == s->wanted ? DDENUMRET_CANCEL : DDENUMRET_OK;
  }
  if (bits == s->wanted) {
    s->chosen = bits;
    return DDENUMRET_CANCEL;
  }
  if (bits == 16) s->chosen = 16;
  return DDENUMRET_OK;
}

}  // namespace

// ---- CDisplaySurface ----

CDisplaySurface::CDisplaySurface() : desc(EmptyDesc()) {}
CDisplaySurface::~CDisplaySurface() { Destroy(); }

HRESULT CDisplaySurface::Create(IDirectDraw7* directDraw, DDSURFACEDESC2* request) {
  const HRESULT hr = directDraw->CreateSurface(request, &surface, nullptr);
  if (FAILED(hr)) return hr;
  desc = EmptyDesc();
  surface->GetSurfaceDesc(&desc);
  return hr;
}

void CDisplaySurface::Destroy() {
  if (surface) surface->Release();
  surface = nullptr;
}

// ---- CDisplay ----

CDisplay::CDisplay() = default;
CDisplay::~CDisplay() { ReleaseObjects(); }

HRESULT CDisplay::CreateFullScreen(HWND win, int width, int height, int bitsPerPixel, unsigned flags) {
  ReleaseObjects();
  // The top 16 bits of flags count attempts, the low 16 are the caller's. Attempt 0 uses the
  // default device; each failure recurses with the next attempt, which picks a device by
  // enumeration position, until the enumeration runs out and E_FAIL ends the chain.
  const unsigned attempt = flags >> 16;
  flags &= 0xFFFF;
  auto retry = [&]() { return CreateFullScreen(win, width, height, bitsPerPixel, flags | ((attempt + 1) << 16)); };

  HRESULT hr;
  if (attempt == 0) {
    hr = DirectDrawCreateEx(nullptr, reinterpret_cast<void**>(&directDraw), IID_IDirectDraw7, nullptr);
    if (FAILED(hr)) {
      QV_DX_REPORT(hr);
      return retry();
    }
  } else {
    DeviceWalk walk{int(attempt)};
    DirectDrawEnumerateExA(WalkDevices, &walk, DDENUM_ATTACHEDSECONDARYDEVICES);
    if (!walk.chosen) {
      LogPrintf("Failed to create a DirectDraw device after trying all GUIDs");
      // The message box appears only if this object never had a display; after an earlier success
      // the failure is only logged.
      if (!created)
        MessageBoxA(nullptr,
                    "Sorry, but this product isn't compatible with your display. Try using a different display, "
                    "if you have the option.",
                    "Error", MB_ICONHAND);
      return E_FAIL;
    }
    hr = DirectDrawCreateEx(&walk.guid, reinterpret_cast<void**>(&directDraw), IID_IDirectDraw7, nullptr);
    if (FAILED(hr)) {
      QV_DX_REPORT(hr);
      return retry();
    }
  }

  hr = directDraw->SetCooperativeLevel(win, DDSCL_EXCLUSIVE | DDSCL_FULLSCREEN | FpuFlag());
  if (FAILED(hr)) {
    QV_DX_REPORT(hr);
    return retry();
  }

  DDCAPS caps;
  std::memset(&caps, 0, sizeof caps);
  caps.dwSize = sizeof caps;
  directDraw->GetCaps(&caps, nullptr);
  // Under 16 MiB of free video memory the request drops to 16 bits.
  if (caps.dwVidMemFree < 16777216u && bitsPerPixel > 16) bitsPerPixel = 16;

  ModeSearch search{bitsPerPixel, width, height};
  directDraw->EnumDisplayModes(0, nullptr, &search, FindMode);
  // With no fitting mode found, the mode is asked for at the requested depth.
  const int depth = search.chosen ? search.chosen : bitsPerPixel;
  hr = directDraw->SetDisplayMode(DWORD(width), DWORD(height), DWORD(depth), 0, 0);
  if (FAILED(hr)) {
    LogPrintf("Failed to create screen at %d bpp.", bitsPerPixel);
    QV_DX_REPORT(hr);
    return retry();
  }
  LogPrintf("Created screen at %d bpp.", bitsPerPixel);

  DDSURFACEDESC2 front = EmptyDesc();
  front.dwFlags = DDSD_CAPS | DDSD_BACKBUFFERCOUNT;
  front.ddsCaps.dwCaps = DDSCAPS_PRIMARYSURFACE | DDSCAPS_FLIP | DDSCAPS_COMPLEX | DDSCAPS_3DDEVICE;
  front.dwBackBufferCount = 1;
  hr = directDraw->CreateSurface(&front, &frontBuffer, nullptr);
  if (FAILED(hr)) {
    LogPrintf("FAILED to create front buffer with DDSCAPS2_ENABLEALPHACHANNEL");
    hr = directDraw->CreateSurface(&front, &frontBuffer, nullptr);
    if (FAILED(hr)) {
      QV_DX_REPORT(hr);
      return retry();
    }
  }

  // The reference GetAttachedSurface hands out is the one ReleaseObjects gives back.
  DDSCAPS2 backCaps = {DDSCAPS_BACKBUFFER, 0, 0, 0};
  hr = frontBuffer->GetAttachedSurface(&backCaps, &backBuffer);
  if (FAILED(hr)) {
    QV_DX_REPORT(hr);
    return retry();
  }

  window = win;
  windowed = false;
  UpdateBounds();
  // Both buffers of the chain start black, so whatever the first flip shows is cleared.
  ClearSurface(backBuffer);
  ClearSurface(frontBuffer);
  created = true;
  return S_OK;
}

HRESULT CDisplay::CreateWindowed(HWND win, HWND clipWindow, int width, int height, bool videoMemoryBackBuffer,
                                 unsigned flags) {
  ReleaseObjects();
  HRESULT hr = DirectDrawCreateEx(nullptr, reinterpret_cast<void**>(&directDraw), IID_IDirectDraw7, nullptr);
  if (FAILED(hr)) return hr;
  if (FAILED(directDraw->SetCooperativeLevel(win, DDSCL_NORMAL | FpuFlag()))) return E_FAIL;

  // Without flag bit 2 the window becomes a captioned, resizable frame with a width by height
  // client area, loses topmost, and moves into the work area: at (-10, 5) with the work area from
  // (0, 0) it moves to (0, 5).
  if (!(flags & 2)) {
    DWORD style = DWORD(GetWindowLongA(win, GWL_STYLE));
    style = (style & ~WS_POPUP) | WS_CAPTION | WS_THICKFRAME | WS_MINIMIZEBOX;
    SetWindowLongA(win, GWL_STYLE, LONG(style));
    RECT rc{0, 0, width, height};
    AdjustWindowRectEx(&rc, style, GetMenu(win) != nullptr, DWORD(GetWindowLongA(win, GWL_EXSTYLE)));
    SetWindowPos(win, nullptr, 0, 0, rc.right - rc.left, rc.bottom - rc.top,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    SetWindowPos(win, HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE | SWP_NOACTIVATE);
    RECT work, wr;
    if (SystemParametersInfoA(SPI_GETWORKAREA, 0, &work, 0) && GetWindowRect(win, &wr) &&
        (wr.left < work.left || wr.top < work.top)) {
      SetWindowPos(win, nullptr, wr.left < work.left ? work.left : wr.left, wr.top < work.top ? work.top : wr.top, 0, 0,
                   SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
  }

  DDSURFACEDESC2 front = EmptyDesc();
  front.dwFlags = DDSD_CAPS;
  front.ddsCaps.dwCaps = DDSCAPS_PRIMARYSURFACE;
  hr = directDraw->CreateSurface(&front, &frontBuffer, nullptr);
  if (FAILED(hr)) {
    QV_DX_REPORT(hr);
    return hr;
  }
  DDSURFACEDESC2 back = EmptyDesc();
  back.dwFlags = DDSD_CAPS | DDSD_HEIGHT | DDSD_WIDTH;
  back.ddsCaps.dwCaps = DDSCAPS_OFFSCREENPLAIN | DDSCAPS_3DDEVICE | (videoMemoryBackBuffer ? DDSCAPS_VIDEOMEMORY : 0);
  back.dwWidth = DWORD(width);
  back.dwHeight = DWORD(height);
  hr = directDraw->CreateSurface(&back, &backBuffer, nullptr);
  if (FAILED(hr)) {
    QV_DX_REPORT(hr);
    return hr;
  }

  IDirectDrawClipper* clipper = nullptr;
  hr = directDraw->CreateClipper(0, &clipper, nullptr);
  if (FAILED(hr)) {
    QV_DX_REPORT(hr);
    return hr;
  }
  // The clipper follows clipWindow when given, else the game window, so blits to the shared
  // primary stay inside that window's visible area.
  hr = clipper->SetHWnd(0, clipWindow ? clipWindow : win);
  if (SUCCEEDED(hr)) hr = frontBuffer->SetClipper(clipper);
  // This drops only the local reference; a successful SetClipper gives the front buffer its own.
  clipper->Release();
  if (FAILED(hr)) {
    QV_DX_REPORT(hr);
    return hr;
  }

  window = win;
  windowed = true;
  UpdateBounds();
  // Only the back buffer is cleared: windowed, the primary is the whole desktop.
  ClearSurface(backBuffer);
  created = true;
  return S_OK;
}

// Windowed, the back buffer is blitted into windowRect, the client area in screen coordinates as
// UpdateBounds last found it; full screen, the chain flips, without waiting for vertical sync when
// refreshReached is set.
HRESULT CDisplay::Present(bool refreshReached) {
  if (!frontBuffer || !backBuffer) return E_POINTER;
  for (;;) {
    HRESULT hr;
    if (windowed) {
      DDBLTFX fx;
      std::memset(&fx, 0, sizeof fx);
      fx.dwSize = sizeof fx;
      fx.dwDDFX = DDBLTFX_NOTEARING;
      hr = frontBuffer->Blt(&windowRect, backBuffer, nullptr, DDBLT_WAIT | DDBLT_DDFX, &fx);
    } else {
      hr = frontBuffer->Flip(nullptr, refreshReached ? DDFLIP_NOVSYNC : 0);
    }
    // A busy surface is retried at once, so this loop spins until the driver accepts.
    if (hr == DDERR_WASSTILLDRAWING) continue;
    // Lost surfaces are restored for the next frame, yet the error is still returned so the caller
    // knows this frame was not shown.
    if (hr == DDERR_SURFACELOST) {
      frontBuffer->Restore();
      backBuffer->Restore();
    }
    return hr;
  }
}

HRESULT CDisplay::UpdateBounds() {
  if (windowed) {
    RECT rc{0, 0, 0, 0};
    GetClientRect(window, &rc);
    POINT tl{rc.left, rc.top}, br{rc.right, rc.bottom};
    ClientToScreen(window, &tl);
    ClientToScreen(window, &br);
    windowRect = RECT{tl.x, tl.y, br.x, br.y};
  } else {
    // Full screen, the rectangle is the flip chain's extent: the cursor's rectangles on both
    // buffers are cut to it. Where a mode change resizes the screen that is the screen's size; the
    // stand-in keeps the desktop's size and shows the mode scaled over it, so ask for the mode.
    DDSURFACEDESC2 mode = EmptyDesc();
    if (directDraw && SUCCEEDED(directDraw->GetDisplayMode(&mode)))
      windowRect = RECT{0, 0, LONG(mode.dwWidth), LONG(mode.dwHeight)};
    else
      windowRect = RECT{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
  }
  return 0;
}

POINT CDisplay::GetWindowOrigin() {
  UpdateBounds();
  return POINT{windowRect.left, windowRect.top};
}

// Buffers go before the device that made them, and the device returns to normal cooperation before
// its release so an exclusive full-screen hold ends.
HRESULT CDisplay::ReleaseObjects() {
  if (backBuffer) backBuffer->Release();
  backBuffer = nullptr;
  if (frontBuffer) frontBuffer->Release();
  frontBuffer = nullptr;
  if (directDraw) {
    directDraw->SetCooperativeLevel(window, DDSCL_NORMAL);
    directDraw->Release();
    directDraw = nullptr;
  }
  return 0;
}

void CDisplay::RestoreMode() {
  if (directDraw) directDraw->RestoreDisplayMode();
}

// The caller owns a surface handed out through out, and when Create fails out is set to null.
// Without caps the surface is off-screen plain; without format it takes DirectDraw's default, the
// display's format.
HRESULT CDisplay::CreateSurface(CDisplaySurface** out, int width, int height, const DDPIXELFORMAT* format,
                                const DDSCAPS2* caps) {
  if (!directDraw) return E_POINTER;
  if (!out) return E_INVALIDARG;
  DDSURFACEDESC2 d = EmptyDesc();
  d.dwFlags = DDSD_CAPS | DDSD_HEIGHT | DDSD_WIDTH;
  d.dwWidth = DWORD(width);
  d.dwHeight = DWORD(height);
  if (format) {
    d.dwFlags |= DDSD_PIXELFORMAT;
    d.ddpfPixelFormat = *format;
  }
  if (caps)
    d.ddsCaps = *caps;
  else
    d.ddsCaps.dwCaps = DDSCAPS_OFFSCREENPLAIN;
  auto* s = new CDisplaySurface;
  const HRESULT hr = s->Create(directDraw, &d);
  if (FAILED(hr)) {
    delete s;
    *out = nullptr;
    return hr;
  }
  *out = s;
  return 0;
}
