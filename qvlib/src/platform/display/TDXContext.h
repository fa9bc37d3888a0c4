// The Direct3D 7 / DirectDraw 7 context behind the display device: the DirectDraw display, the
// Direct3D interface and device, the desktop metrics, the flags that steer the set-up's fallbacks,
// and the software mouse cursor drawn straight onto the visible surface with a save-under scheme.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "base/TRect.h"
#include "display/CDisplay.h"
#include "display/TMutexLock.h"
#include "ui/TTaskList.h"
#include "winshim/windows.h"

class TTexture;
class TDXContext;

// Rebuilds the cursor after the display was restored; lives on the platform's restore list.
class MouseTextureListener : public TTask {
 public:
  explicit MouseTextureListener(TDXContext* context) : context(context) {}
  ~MouseTextureListener() override;
  bool DoTask() override;
  TDXContext* context;
};

// A pixel of the cursor pre-multiplied for the display's format.
struct TCursorPixel {
  uint16_t red, green, blue;
  uint8_t inverseAlpha;
};
struct TCursorRun {
  uint16_t column, row;
  std::vector<TCursorPixel> pixels;
};
using TCursorRuns = std::vector<TCursorRun>;

class TDXContext {
 public:
  TDXContext();
  virtual ~TDXContext();
  TDXContext(const TDXContext&) = delete;
  TDXContext& operator=(const TDXContext&) = delete;

  bool Create(HWND window, bool fullScreen, int width, int height, int bitsPerPixel, unsigned flags);
  void ReleaseDisplay();
  void Clear(unsigned flags);
  void SetScreenMetrics(int colourCount, int width, int height);
  bool IsWindowTooLarge(int width, int height) const;

  IDirectDrawSurface7* GetBackBuffer() const { return display.backBuffer; }
  IDirectDrawSurface7* GetFrontBuffer() const { return display.frontBuffer; }
  IDirectDraw7* GetDirectDraw() const { return display.directDraw; }
  IDirect3DDevice7* GetDevice() const { return device; }
  IDirect3D7* GetDirect3D() const { return direct3D; }
  const DDSURFACEDESC2& GetDisplayMode() const { return displayMode; }
  bool IsWindowed() const { return display.windowed; }
  bool IsFlipDone();
  POINT GetWindowOrigin();
  HANDLE GetMouseMutex() const { return mouseMutex; }

  void SetDeviceDesc(const D3DDEVICEDESC7& desc, bool hardware);
  void SetZBufferFormat(const DDPIXELFORMAT& format);

  // ---- software cursor ----
  bool SetCursorImage(const std::shared_ptr<TTexture>& texture, int hotX, int hotY, bool alpha);
  POINT DrawCursor(int x, int y, bool toBack);
  // The cursor thread's round: DrawCursor(-1, -1, false), skipped without the mouse mutex when
  // nobody has held that mutex since a round left the cursor drawn where the pointer still is.
  // `atRest` tells whether the round found it so.
  POINT FollowPointer(bool* atRest);
  void ShowCursor(bool show);
  void HideCursor();
  // Takes the cursor out of the picture on the screen but keeps its place, from which the cursor
  // thread draws it again once the window shows itself again.
  void LiftCursor();
  void ResetCursor();
  POINT GetCursorPosition();
  // Where a point of the screen lies in the picture (as the cursor position is kept).
  POINT PictureFromScreen(POINT screen);
  void OnWindowMoved();
  bool ApplySystemCursor(bool show);
  bool PrepareBackBuffer();
  HRESULT Present();
  void RestoreMouseImage();
  std::shared_ptr<TTexture> GetCursorTexture();
  void EraseCursor();

  // Pre-multiplies an ARGB colour for the display mode's pixel format.
  TCursorPixel ConvertCursorPixel(uint32_t argb) const;
  // Blends runs into a locked surface of the given description.
  static void BlendCursorRuns(const TCursorRuns& runs, const DDSURFACEDESC2& locked);
  bool BuildColourKeyRuns(const std::shared_ptr<TTexture>& texture, TCursorRuns& runs);
  bool BuildAlphaRuns(const std::shared_ptr<TTexture>& texture, TCursorRuns& runs);

  // Members (public: the display state and the tests read them).
  HWND clipWindow = nullptr;
  CDisplay display;
  IDirect3D7* direct3D = nullptr;
  IDirect3DDevice7* device = nullptr;
  D3DDEVICEDESC7 deviceDesc{};
  DDSURFACEDESC2 displayMode{};
  DDPIXELFORMAT zBufferFormat{};
  bool hardwareDevice = false;
  bool palettised = false;
  bool windowedUnavailable = false;
  bool videoMemoryBackBuffer = false;
  bool renderTarget16Failed = false;
  int colourCount = -1;
  int screenWidth = 0;
  int screenHeight = 0;
  bool waitForVerticalBlank = false;

  // Cursor state: read and written only under mouseMutex.
  MouseTextureListener* cursorListener = nullptr;
  int saveIndex = 0;
  unsigned lastCursorDraw = 0;
  bool drawToBack = false;
  CDisplaySurface saveSurfaces[3];
  bool backgroundSaved = false;
  bool surfacesUnavailable = false;
  bool surfaceLost = false;
  bool surfacesFailed = false;
  POINT cursorPosition{-1, -1};
  POINT savedPosition{-1, -1};
  RECT savedClip{0, 0, 0, 0};  // the clip rectangle the background was saved against
  POINT cursorOffset{0, 0};
  SIZE cursorSize{0, 0};
  bool positionValid = false;
  std::shared_ptr<TTexture> cursorTexture;
  std::shared_ptr<TTexture> alphaTexture;
  TCursorRuns colourKeyRuns;
  TCursorRuns alphaRuns;
  bool alphaCursor = false;
  bool cursorVisible = true;
  HCURSOR iconCursor = nullptr;
  POINT iconHotSpot{0, 0};
  HANDLE mouseMutex = nullptr;
  // Counts the holds of mouseMutex (see TCursorLock); what the last settled implicit round saw.
  std::atomic<uint32_t> cursorEpoch{0};
  std::atomic<uint32_t> settledEpoch{UINT32_MAX};
  std::atomic<uint64_t> settledPointer{0};  // the raw pointer position, packed
  std::atomic<uint64_t> settledResult{0};   // the position that round returned, packed
  POINT lastPointer{0, 0};                  // the raw pointer position UpdateCursorPosition read

 private:
  bool CreateLocked(HWND window, bool fullScreen, int width, int height, int bitsPerPixel, unsigned flags);
  bool ShouldDrawCursor(const RECT& windowRect, bool explicitCall);
  bool GetCursorRects(RECT* src, RECT* dst, const RECT& clip, POINT position, bool scale);
  bool RestoreCursorBackground(const RECT& clip);
  // Blits save surface `index`, saved under the cursor at `position`, back onto `target`.
  bool PutBackground(IDirectDrawSurface7* target, int index, POINT position, const RECT& clip);
  bool CreateCursorSurfaces();
  void ReleaseCursorSurfaces();
  void UpdateCursorPosition();
  // The cursor thread's rounds rest from here until the pointer moves or the cursor state changes.
  void MarkSettled();
  bool SetIconCursor(const std::shared_ptr<TTexture>& texture, int hotX, int hotY);
  bool BuildRuns(const std::shared_ptr<TTexture>& texture, TCursorRuns& runs, bool alpha);
  bool IconInWindow() const { return iconCursor && display.windowed; }
  RECT RootClipRect() const;
};

// Clips a destination rectangle and its source together; false when nothing is visible.
bool ClipBlitRects(TRect& src, const TRect& clip, TRect& dst, float scale);
POINT ScaleToWindow(POINT p);
POINT ScaleFromWindow(POINT p);
bool IsXPOrLater();
bool IsVistaOrLater();

// Desktop metrics as the display code reads them: colours (-1 above 8 bits per pixel), size.
void ReadDesktopMetrics(int* colourCount, int* width, int* height);
// Tests pretend another desktop (colourCount -1 = true colour; width 0 = the real metrics).
void SetDesktopForTesting(int colourCount, int width, int height);

// What the display code reads of the platform (defaults without one).
float GetDisplayScale();
bool IsControlMode();
HWND GetExternalParent();
// The game runs inside a host window (its frame is scaled by the display scale).
bool IsEmbedded();
unsigned DisplayTimer();
void PlatformSleep(int ms);
void InvalidateWindowManager();

// Holds the mouse mutex and counts the hold, so that the cursor thread's idle rounds can tell
// that the cursor state is as they left it without taking the mutex themselves.
class TCursorLock : public TMutexLock {
 public:
  TCursorLock(TDXContext& context, bool waitForever) : TMutexLock(context.mouseMutex, waitForever) {
    if (Held()) context.cursorEpoch.fetch_add(1, std::memory_order_acq_rel);
  }
};
