// Display set-up: windowed, inside a host window, or full screen, with the fallbacks between them.
#include <cstring>

#include "app/TPlatform.h"
#include "app/cmdline.h"
#include "portal/TMsnZylomHandler.h"
#include "ui/TWindowManager.h"
#include "assets/TAsset.h"
#include "base/ConfigMap.h"
#include "base/log.h"
#include "display/TDxDisplayHandler.h"
#include "display/TDxTextureData.h"
#include "display/TMutexLock.h"
#include "display/TRenderer.h"
#include "display/dxerror.h"

namespace {

// kM1 to kM4 are shown with Exclaim just before the process exits; kM5 precedes a rebuild of the
// display; kM6 precedes exit from Fallback; kM7 to kM9, kM11 and kM12 announce a retry in the
// other mode; kM10 precedes a quit after a failed fallback.
const char* const kM1 =
    "You cannot run this application at your current screen resolution or bit depth (out of memory). Change your "
    "display settings and run again. Closing other applications might also help.";
const char* const kM2 =
    "You cannot run this application when your video mode is 8 bits or less. Change your display settings and run "
    "again.";
const char* const kM3 =
    "You cannot run this application at your current screen resolution. Change your display settings and run again.";
const char* const kM4 =
    "You cannot run this application at your current screen resolution or bit depth (out of memory). Change your "
    "display settings and run again.";
const char* const kM5 =
    "Your video card doesn't have enough memory in the current mode. Changing to another mode. This setting will be "
    "saved so you won't see this box again. This will take less than a minute. Press OK to continue.";
const char* const kM6 =
    "DirectX requires that you have your screen set to 256 color mode or higher for any DirectX application to run. "
    "Please go to your control panel and select 256 color mode or install new video drivers to run this game. "
    "Exiting.";
const char* const kM7 = "Cannot run in 256 color mode or lower in a window. Switching to full screen.";
const char* const kM8 =
    "Cannot run in a window when your desktop is set to 800x600 or lower resolution. Switching to full screen.";
const char* const kM9 = "Cannot run in a window: Insufficient video memory. Switching to full screen.";
const char* const kM10 =
    "Failed to initialize window. Please try running the game again. If that doesn't help, try changing the screen "
    "resolution and color depth. If that fails, then your video card does not support this game.";
const char* const kM11 =
    "Failed to initialize full screen mode. Your video card is not supported. Trying to run in a window.";
const char* const kM12 = "Failed to initialize windowed mode. Trying full screen.";

// Both boxes have no owner window and the caption Error; Exclaim adds the exclamation icon, Plain
// shows only an OK button.
void Exclaim(const char* text) { MessageBoxA(nullptr, text, "Error", MB_ICONEXCLAMATION); }
void Plain(const char* text) { MessageBoxA(nullptr, text, "Error", MB_OK); }

// Null when no platform exists; every caller checks the result before using it.
TPlatformImpl* Impl() {
  TPlatform* p = TPlatform::Get();
  return p ? p->GetImpl() : nullptr;
}

// Set once the default cursor has been installed, so later rebuilds of the display do not install
// it again.
bool gDefaultCursorSet = false;

}  // namespace

// Ends the process without returning; callers return right after it all the same.
void SetupExitProcess(int code) { ExitProcess(UINT(code)); }

// Records the requested size, takes the context's cursor lock for the whole set-up and runs
// SetDisplayLocked under the inSetDisplay flag.
void TDxDisplayHandler::SetDisplay(int width, int height, bool fullScreen, bool force, bool quiet,
                                   bool keepPosition) {
  TPlatformData& d = *mData;
  // Remembered first, so that a restore after an early exit asks for this display, not for 0x0.
  if (width > 0 && height > 0) {
    d.requestedWidth = width;
    d.requestedHeight = height;
    d.requestedFullScreen = fullScreen;
  }
  if (width <= 0 || height <= 0) {
    LogPrintf("SetDisplay: no display of %dx%d", width, height);
    return;
  }
  TCursorLock lock(*d.context, true);
  // A nested call made while inSetDisplay is set sleeps 50 ms and changes nothing; Fallback clears
  // the flag first when its own nested call must run.
  if (d.inSetDisplay) {
    PlatformSleep(50);
    return;  // the lock's destructor gives the mutex back
  }
  d.inSetDisplay = true;
  // Fallback sets guard to false after clearing inSetDisplay and re-entering SetDisplay, so this
  // call then leaves the flag as the nested call left it.
  bool guard = true;
  SetDisplayLocked(width, height, fullScreen, force, quiet, keepPosition, &guard);
  if (guard) d.inSetDisplay = false;
}

void TDxDisplayHandler::SetDisplayLocked(int width, int height, bool fullScreen, bool force, bool quiet,
                                         bool keepPosition, bool* guard) {
  TPlatformData& d = *mData;
  TDXContext* ctx = d.context;
  // Zylom mode never goes full screen, and Fallback shows no boxes for it.
  if (IsZylomMode()) {
    fullScreen = false;
    quiet = true;
  }
  TPlatformImpl* impl = Impl();
  if (!impl) return;
  RECT wr{0, 0, 0, 0};
  // A window whose left edge is at -10000 or further is not rebuilt; the call waits 100 ms and
  // returns.
  if (impl->mWindow && GetWindowRect(impl->mWindow, &wr) && wr.left <= -10000) {
    PlatformSleep(100);
    return;
  }
  // Low memory: Pq mode cannot continue and exits; otherwise only full screen is attempted, with
  // the 16-bit depth chosen further down.
  if (d.lowMemory) {
    if (IsPqMode()) {
      Exclaim(kM1);
      SetupExitProcess(-1);
      return;
    }
    LogPrintf("SetDisplay Forcing Fullscreen (MEMORY)");
    fullScreen = true;
  }
  const bool active = impl->mActive;
  // An inactive application only rebuilds its display when force is set.
  if (!active && !force) return;
  // control is true for an embedded window outside test control mode; only then is the host window
  // relationship managed here.
  const bool control = impl->mEmbedded && !impl->mTestControlMode;
  HWND parent = impl->mExternalWindowParent;
  HWND window = impl->mWindow;
  if (control) {
    if (parent) {
      if (!IsWindow(parent)) {
        LogPrintf("Error: mExternalWindowParent is lost, exiting!");
        SetupExitProcess(-1);
        return;
      }
      // For full screen the game window is detached from the host and becomes top level; its
      // styles are set below.
      if (fullScreen) {
        if (window) SetParent(window, nullptr);
      } else {
        // Inside the host the window is sized to the host's client area here, so keepPosition
        // stops the later fitting and showing after Create.
        keepPosition = true;
        if (window) {
          // The player's full-screen game goes back into the page with the keyboard: the page
          // becomes the active window again, not whatever a window manager picks as the game's
          // window leaves the screen. Asked first, so that no other program has the keyboard
          // in between.
          const bool hadKeyboard = GetActiveWindow() == window;
          if (hadKeyboard) SetForegroundWindow(GetAncestor(parent, GA_ROOT));
          SetParent(window, parent);
          // Its host gives it the keyboard with the page's, asked for as the window goes in and
          // focused at once: a key pressed while it is restyled and resized is already its own.
          if (hadKeyboard) SetFocus(window);
          SetWindowLongA(window, GWL_EXSTYLE, 0);
          SetWindowLongA(window, GWL_STYLE, LONG(WS_CHILD | WS_VISIBLE));
          RECT client{0, 0, 0, 0};
          GetClientRect(parent, &client);
          MoveWindow(window, 0, 0, client.right - client.left, client.bottom - client.top, TRUE);
        }
      }
      // The hosted game window becomes the clip window; embedded without a host, no clip window is
      // set.
      ctx->clipWindow = window;
      if (window) {
        SetWindowLongA(window, GWL_EXSTYLE, LONG(fullScreen ? WS_EX_TOPMOST : 0));
        SetWindowLongA(window, GWL_STYLE, LONG(fullScreen ? WS_POPUP : (WS_CHILD | WS_VISIBLE)));
      }
    } else {
      ctx->clipWindow = nullptr;
    }
  }
  // After a fatal fallback every later call ends the process.
  if (d.fatal) {
    SetupExitProcess(-1);
    return;
  }
  // While hosted, a display that broke less than 1000 DisplayTimer units ago is not retried.
  if (parent && d.everBroken && DisplayTimer() - d.brokenTime < 1000) return;
  d.frameCount = 0;
  // Any colourCount other than -1 rules out windowed mode: hosted, the process exits; otherwise
  // full screen is forced.
  if (!fullScreen && ctx->colourCount != -1) {
    if (parent) {
      Exclaim(kM2);
      SetupExitProcess(-1);
      return;
    }
    LogPrintf("SetDisplay Forcing Fullscreen (PALLETTED)");
    fullScreen = true;
  }
  if (fullScreen == d.fullScreen && width == d.screenRect.Width() && height == d.screenRect.Height() && !force)
    return;  // nothing to change: the display stays valid
  if (!fullScreen) {
    // The window size is checked after scaling: 800x600 at a scale of 1.5 is tested as 1200x900.
    // Pq mode skips this size test.
    const float s = GetDisplayScale();
    if (!IsPqMode() && ctx->IsWindowTooLarge(int(float(width) * s), int(float(height) * s))) {
      if (parent) {
        Exclaim(kM3);
        SetupExitProcess(-1);
        return;
      }
      LogPrintf("SetDisplay Forcing Fullscreen (SMALL)");
      fullScreen = true;
    } else if (ctx->windowedUnavailable) {
      if (parent) {
        Exclaim(kM4);
        SetupExitProcess(-1);
        return;
      }
      LogPrintf("SetDisplay Forcing Fullscreen (MEMORY)");
      fullScreen = true;
    }
  }
  // From here the display is torn down and rebuilt.
  d.displayValid = false;
  // Assets are released before the context drops its display, and RestoreAssets reloads them once
  // the new device is ready; mDisplayRecreated records the rebuild on the platform object.
  if (TAssetManager* am = GetAssetManager()) am->ReleaseAll();
  impl->mDisplayRecreated = true;
  // Only a top-level window is restyled here: full screen makes it a top-most popup, windowed uses
  // the numeric style value.
  if (!parent && window) {
    SetWindowLongA(window, GWL_EXSTYLE, LONG(WS_EX_APPWINDOW | (fullScreen ? WS_EX_TOPMOST : 0)));
    SetWindowLongA(window, GWL_STYLE, LONG(fullScreen ? WS_POPUP : 0x00CE0000u));
  }
  d.fullScreen = fullScreen;
  // Every rectangle starts as the whole new surface, for example 0,0 to 1024,768.
  d.viewport = d.screenRect = d.targetRect = d.clipRect = TRect(0, 0, width, height);
  // Cached interface pointers are cleared before ReleaseDisplay so none points at the old device;
  // they are read back from the context after Create.
  d.directDraw = nullptr;
  d.frontBuffer = nullptr;
  d.device = nullptr;
  d.renderTarget = d.screenTarget = nullptr;
  d.broken = false;
  // TFlashMovie reads dxbroken and will not start while it is non-zero.
  SetConfig("dxbroken", "0");
  ctx->ReleaseDisplay();
  if (d.reconfigurePending) {
    MessageBoxA(window, kM5, "Reconfiguring", MB_ICONEXCLAMATION);
    d.reconfigurePending = false;
  }
  // Low memory asks for 16 bits per pixel, otherwise 32. flags always has bit 1 and adds bit 2 for
  // keepPosition, so keepPosition gives 3.
  const int bits = d.lowMemory ? 16 : 32;
  const unsigned flags = 1u | (keepPosition ? 2u : 0u);
  // On failure Fallback decides between marking the display broken, retrying in the other mode, or
  // giving up.
  if (!ctx->Create(window, fullScreen, width, height, bits, flags)) {
    Fallback(width, height, fullScreen, quiet, guard);
    return;
  }
  // A success clears fallbackActive, so a later failure gets one fresh fallback attempt.
  d.fallbackActive = false;
  if (!keepPosition && window) {
    RECT r{0, 0, 0, 0};
    GetWindowRect(window, &r);
    // A windowed top-level window still at 0,0 is centred on the monitor (flag 1).
    if (r.left == 0 && r.top == 0 && !fullScreen) FitWindowToMonitor(window, 1);
    ShowWindow(window, SW_SHOW);
    if (fullScreen) SetActiveWindow(window);
  }
  d.directDraw = ctx->GetDirectDraw();
  d.frontBuffer = ctx->GetFrontBuffer();
  d.device = ctx->GetDevice();
  D3DDEVICEDESC7 caps;
  std::memset(&caps, 0, sizeof caps);
  d.device->GetCaps(&caps);
  // Capability bits are stored per device; square-only textures are also assumed when the device
  // allows an aspect ratio below 64.
  d.separateTextureMemories = (caps.dwDevCaps & D3DDEVCAPS_SEPARATETEXTUREMEMORIES) != 0;
  d.noSpecularGouraud = (caps.dpcTriCaps.dwShadeCaps & D3DPSHADECAPS_SPECULARGOURAUDRGB) == 0;
  d.squareTexturesOnly =
      (caps.dpcTriCaps.dwTextureCaps & D3DPTEXTURECAPS_SQUAREONLY) != 0 || caps.dwMaxTextureAspectRatio < 64;
  IDirectDrawSurface7* rt = nullptr;
  if (SUCCEEDED(d.device->GetRenderTarget(&rt)) && rt) rt->Release();  // the context keeps it alive
  d.renderTarget = d.screenTarget = rt;

  IDirect3DDevice7* dev = d.device;
  // Default state for every new device: vertex colour and lighting on, all material sources from
  // the material, standard alpha blending and linear filtering; stage 0 multiplies texture colour
  // and alpha by the incoming values.
  dev->SetRenderState(D3DRENDERSTATE_AMBIENT, 0xFFFFFFFFu);
  SetZEnable(true);
  SetZWrite(true);
  dev->SetRenderState(D3DRENDERSTATE_COLORVERTEX, TRUE);
  dev->SetRenderState(D3DRENDERSTATE_LIGHTING, TRUE);
  dev->SetRenderState(D3DRENDERSTATE_NORMALIZENORMALS, TRUE);
  dev->SetRenderState(D3DRENDERSTATE_DIFFUSEMATERIALSOURCE, D3DMCS_MATERIAL);
  dev->SetRenderState(D3DRENDERSTATE_AMBIENTMATERIALSOURCE, D3DMCS_MATERIAL);
  dev->SetRenderState(D3DRENDERSTATE_SPECULARMATERIALSOURCE, D3DMCS_MATERIAL);
  dev->SetRenderState(D3DRENDERSTATE_EMISSIVEMATERIALSOURCE, D3DMCS_MATERIAL);
  dev->SetRenderState(D3DRENDERSTATE_SRCBLEND, D3DBLEND_SRCALPHA);
  dev->SetRenderState(D3DRENDERSTATE_DESTBLEND, D3DBLEND_INVSRCALPHA);
  dev->SetRenderState(D3DRENDERSTATE_ALPHABLENDENABLE, TRUE);
  dev->SetRenderState(D3DRENDERSTATE_WRAP0, 0);
  dev->SetTextureStageState(0, D3DTSS_MAGFILTER, D3DTFG_LINEAR);
  dev->SetTextureStageState(0, D3DTSS_MINFILTER, D3DTFN_LINEAR);
  dev->SetTextureStageState(0, D3DTSS_MIPFILTER, D3DTFP_LINEAR);
  dev->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
  dev->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_CURRENT);
  dev->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
  dev->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
  dev->SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_CURRENT);
  dev->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
  // With reference 1 and greater-or-equal, pixels of alpha 0 are discarded and alpha 1 and above
  // are kept.
  dev->SetRenderState(D3DRENDERSTATE_ALPHATESTENABLE, TRUE);
  dev->SetRenderState(D3DRENDERSTATE_ALPHAREF, 1);
  dev->SetRenderState(D3DRENDERSTATE_ALPHAFUNC, D3DCMP_GREATEREQUAL);
  dev->SetRenderState(D3DRENDERSTATE_SHADEMODE, D3DSHADE_GOURAUD);

  // The new device may offer other formats than the one the cache was filled from.
  ClearAlphaFormatCache();
  TAssetManager* am = GetAssetManager();
  TPlatform* p = TPlatform::Get();
  const bool movie = p && p->GetWindowManager() && p->GetWindowManager()->movieShowing;
  // One frame is presented only when assets exist and no movie is showing.
  if (am && am->GetEntryCount() > 0 && !movie) ctx->Present();

  // Only a ready handler gets transforms, material and restored assets; otherwise displayValid
  // stays false.
  if (IsReady()) {
    SetWorldTransform(TMat4());
    SetViewTransform(TMat4());
    SetPerspective(0.1f, 1000.0f, 0.7853982f, 0.0f);
    SetAmbient(TColor(1, 1, 1, 1));
    D3DMATERIAL7 m;
    std::memset(&m, 0, sizeof m);
    m.diffuse = D3DCOLORVALUE{1, 1, 1, 1};
    m.ambient = D3DCOLORVALUE{0.5f, 0.5f, 0.5f, 1};
    m.specular = D3DCOLORVALUE{1, 1, 1, 1};
    m.emissive = D3DCOLORVALUE{0, 0, 0, 1};
    m.power = 1;
    SetMaterial(m);
    // The default cursor is installed once per process, and only when the context has no cursor
    // texture of its own.
    if (!gDefaultCursorSet && !ctx->GetCursorTexture()) {
      gDefaultCursorSet = true;
      if (p) p->SetCursor(nullptr, 2, 2, false);
    }
    RestoreAssets();
    InvalidateWindowManager();
    if (fullScreen) d.fullScreenDone = true;
    DWORD freq = 0;
    // A failed query stores 0 as the monitor frequency.
    if (FAILED(d.directDraw->GetMonitorFrequency(&freq))) freq = 0;
    SetConfig("monitorfrequency", str::Format("%d", int(freq)));
    DDSURFACEDESC2 mode;
    std::memset(&mode, 0, sizeof mode);
    mode.dwSize = sizeof mode;
    d.directDraw->GetDisplayMode(&mode);
    // displayBits is read from the current display mode, not from the bits requested above.
    d.displayBits = int(mode.ddpfPixelFormat.dwRGBBitCount);
    d.displayValid = true;
  }
}

// Handles a failed Create, in this order: a palettised context ends the process; a hosted window,
// or a full-screen failure after full screen once worked, only marks the display broken; an
// inactive or background application marks it broken unless a fallback is under way; a windowed
// request that cannot work retries full screen; a failure during a fallback quits; otherwise the
// other mode is tried once.
void TDxDisplayHandler::Fallback(int width, int height, bool fullScreen, bool quiet, bool* guard) {
  TPlatformData& d = *mData;
  TDXContext* ctx = d.context;
  TPlatformImpl* impl = Impl();
  HWND window = impl ? impl->mWindow : nullptr;
  if (ctx->palettised) {
    if (!quiet) Plain(kM6);
    d.fatal = true;
    SetupExitProcess(-1);
    return;
  }
  if (impl && impl->mExternalWindowParent) {
    MarkBroken();
    return;
  }
  if (d.fullScreenDone && fullScreen) {
    MarkBroken();
    PlatformSleep(150);
    return;
  }
  const bool active = impl && impl->mActive;
  const bool foreground = window && GetForegroundWindow() == window;
  if (!d.fallbackActive && !(active && foreground)) {
    LogPrintf("SetDisplay marking DirectX Broken: %s, %s", active ? "ACTIVE" : "INACTIVE",
              foreground ? "BACKGROUND" : "FOREGROUND");
    MarkBroken();
    return;
  }
  if (!fullScreen && (ctx->colourCount != -1 || ctx->IsWindowTooLarge(width, height) || ctx->windowedUnavailable)) {
    if (!quiet) Plain(ctx->colourCount != -1 ? kM7 : ctx->IsWindowTooLarge(width, height) ? kM8 : kM9);
    // fallbackActive is set before the nested call, so if that one fails too it reaches the fatal
    // branch below.
    d.fallbackActive = true;
    d.inSetDisplay = false;
    *guard = false;
    SetDisplay(width, height, true, true, false, false);
    return;
  }
  // The quit is posted and fatal set; the next SetDisplay then ends the process.
  if (d.fallbackActive) {
    LogPrintf("ERROR FALLBACK FAILED");
    MessageBoxA(window, kM10, "Error", MB_ICONHAND);
    PostQuitMessage(0);
    d.fatal = true;
    return;
  }
  d.fallbackActive = true;
  d.inSetDisplay = false;
  *guard = false;
  // After a full-screen failure the box follows the windowed attempt; after a windowed failure it
  // comes before the full-screen one.
  if (fullScreen) {
    SetDisplay(width, height, false, true, false, false);
    if (!quiet) Plain(kM11);
  } else {
    if (!quiet) Plain(kM12);
    SetDisplay(width, height, true, true, false, false);
  }
}

// Switches mode at the current size without forcing. Returns false before the first set-up or when
// windowed mode is ruled out by colourCount, size, windowedUnavailable or low memory, and true
// once SetDisplay has run, whether or not the switch worked.
bool TDxDisplayHandler::SetFullScreen(bool fullScreen) {
  TPlatformData& d = *mData;
  // Before the first set-up there is no size to switch with.
  if (d.screenRect.Width() <= 0 || d.screenRect.Height() <= 0) return false;
  if (!fullScreen) {
    if (d.context->colourCount != -1 || d.context->IsWindowTooLarge(d.screenRect.Width(), d.screenRect.Height()) ||
        d.context->windowedUnavailable || d.lowMemory)
      return false;
  }
  SetDisplay(d.screenRect.Width(), d.screenRect.Height(), fullScreen, false, false, false);
  return true;
}

void TDxDisplayHandler::UpdateDesktopInfo() {
  int colours, w, h;
  ReadDesktopMetrics(&colours, &w, &h);
  mData->context->SetScreenMetrics(colours, w, h);
}

// Flag bit 1 centres the rectangle, otherwise it is clamped inside; bit 2 uses the work area
// instead of the whole monitor. Without monitor information the primary screen size is used, and a
// rectangle larger than the area is left unchanged. Example: 800x600 centred in 0,0 to 1920,1080
// gets left 560, top 240.
void FitRectToMonitor(RECT& rect, unsigned flags) {
  MONITORINFO info;
  std::memset(&info, 0, sizeof info);
  info.cbSize = 40;
  RECT area{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
  if (GetMonitorInfoA(MonitorFromWindow(nullptr, MONITOR_DEFAULTTONEAREST), &info))
    area = (flags & 2) ? info.rcWork : info.rcMonitor;
  const LONG w = rect.right - rect.left, h = rect.bottom - rect.top;
  if (area.right - area.left < w || area.bottom - area.top < h) return;
  if (flags & 1) {
    rect.left = area.left + (area.right - area.left - w) / 2;
    rect.top = area.top + (area.bottom - area.top - h) / 2;
  } else {
    // Clamping: left 1500 and width 800 in an area 1920 wide moves to left 1120.
    rect.left = std::max(area.left, std::min(area.right - w, rect.left));
    rect.top = std::max(area.top, std::min(area.bottom - h, rect.top));
  }
  rect.right = rect.left + w;
  rect.bottom = rect.top + h;
}

// Moves the window only: size, z-order and activation are unchanged.
void FitWindowToMonitor(HWND window, unsigned flags) {
  RECT r{0, 0, 0, 0};
  GetWindowRect(window, &r);
  FitRectToMonitor(r, flags);
  SetWindowPos(window, nullptr, r.left, r.top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}
