// The DirectDraw display: the DirectDraw object, the visible front buffer and the back buffer the
// device renders into, for a full-screen flip chain or a window with a clipped primary surface.
#pragma once
#include "winshim/windows.h"

// One extra surface with its description.
class CDisplaySurface {
 public:
  CDisplaySurface();
  ~CDisplaySurface();
  CDisplaySurface(const CDisplaySurface&) = delete;
  CDisplaySurface& operator=(const CDisplaySurface&) = delete;

  HRESULT Create(IDirectDraw7* directDraw, DDSURFACEDESC2* desc);
  void Destroy();

  IDirectDrawSurface7* surface = nullptr;
  DDSURFACEDESC2 desc;
  int reserved = 0;
};

class CDisplay {
 public:
  CDisplay();
  ~CDisplay();
  CDisplay(const CDisplay&) = delete;
  CDisplay& operator=(const CDisplay&) = delete;

  // Bits 16 and up of flags: the device attempt (0 = the default device).
  HRESULT CreateFullScreen(HWND window, int width, int height, int bitsPerPixel, unsigned flags);
  // Flag 2 keeps the window's style and size.
  HRESULT CreateWindowed(HWND window, HWND clipWindow, int width, int height, bool videoMemoryBackBuffer,
                         unsigned flags);
  // refreshReached: the caller has just waited for the display's refresh, so a flip need not.
  HRESULT Present(bool refreshReached = false);
  HRESULT UpdateBounds();
  POINT GetWindowOrigin();
  virtual HRESULT ReleaseObjects();
  void RestoreMode();
  HRESULT CreateSurface(CDisplaySurface** out, int width, int height, const DDPIXELFORMAT* format,
                        const DDSCAPS2* caps);

  IDirectDraw7* directDraw = nullptr;
  IDirectDrawSurface7* frontBuffer = nullptr;
  IDirectDrawSurface7* backBuffer = nullptr;
  HWND window = nullptr;
  RECT windowRect{0, 0, 0, 0};
  bool windowed = false;
  bool created = false;
};
