// The DirectX display device: frames, draw calls, blend modes, viewport and clipping, display
// set-up with its fallbacks, device loss and the low-memory mode, render targets.
#pragma once
#include <atomic>
#include <list>
#include <memory>

#include "base/TMat.h"
#include "base/TRect.h"
#include "base/TVec.h"
#include "base/str.h"
#include "display/TDXContext.h"
#include "gfx/TVertexArray.h"
#include "winshim/windows.h"

class TTexture;
class TTextureData;

struct TPlatformData {
  TPlatformData();
  ~TPlatformData();
  TPlatformData(const TPlatformData&) = delete;
  TPlatformData& operator=(const TPlatformData&) = delete;

  bool SwitchRenderTarget(IDirectDrawSurface7* from, IDirectDrawSurface7* to);

  IDirectDraw7* directDraw = nullptr;
  IDirectDrawSurface7* frontBuffer = nullptr;
  IDirect3DDevice7* device = nullptr;
  TDXContext* context = nullptr;
  IDirectDrawSurface7* renderTarget = nullptr;
  std::list<TRect> viewportStack;
  TRect viewport{0, 0, 0, 0};
  TRect screenRect{0, 0, 0, 0};
  TRect clipRect{0, 0, 0, 0};
  TRect targetRect{0, 0, 0, 0};
  IDirectDrawSurface7* screenTarget = nullptr;
  bool fullScreen = false;
  int blendMode = -1;
  int displayBits = 0;
  // read by the cursor thread while the main thread sets them
  std::atomic<bool> displayValid{false};
  std::atomic<bool> broken{false};
  bool reconfigurePending = false;
  bool zWrite = false, zEnable = false;
  int targetMode = 0;
  std::shared_ptr<TTexture> targetTexture;
  bool fallbackActive = false;
  bool fatal = false;
  bool separateTextureMemories = false, noSpecularGouraud = false, squareTexturesOnly = false;
  unsigned frameCount = 0;
  unsigned brokenTime = 0;
  // Set by a real MarkBroken: the one-second retry throttle applies only after one.
  bool everBroken = false;
  bool fullScreenDone = false;
  bool lowMemory = false;
  bool inSetDisplay = false, inRestore = false;
  bool inScene = false;
  bool projectionStale = true;
  TMat4 projection;
  float nearPlane = 0.1f, farPlane = 1000.0f;
  bool texelTestDone = false;
  float texelOffset = -0.5f;
  // The last requested display (remembered before any early exit of the set-up).
  int requestedWidth = 0, requestedHeight = 0;
  bool requestedFullScreen = false;
  // The platform's real display scale while a render-target block runs at 1.0.
  float savedScale = 1.0f;
  bool scaleSaved = false;
};

class TDxDisplayHandler {
 public:
  static TDxDisplayHandler* Create();
  static TDxDisplayHandler* Get();
  TDxDisplayHandler();
  ~TDxDisplayHandler();
  TDxDisplayHandler(const TDxDisplayHandler&) = delete;
  TDxDisplayHandler& operator=(const TDxDisplayHandler&) = delete;

  TPlatformData* GetData() const { return mData; }
  TDXContext* GetContext() const { return mData->context; }

  // A new, empty texture data object of this display's kind.
  TTextureData* CreateTextureData();

  // Frame
  bool BeginDraw(bool keepContents);
  void EndDraw(bool present);
  bool Begin2d();
  bool Begin3d();
  void End2d();
  void End3d() {}

  // Drawing
  void DrawVertices(int primitiveType, const TVertexArray& vertices);
  void DrawIndexedVertices(int primitiveType, const TVertexArray& vertices, const unsigned short* indices,
                           int indexCount);
  void FillRect(int left, int top, int right, int bottom, const TColor& colour,
                const std::shared_ptr<TTexture>& target);
  void SetTexture(const std::shared_ptr<TTexture>& texture);
  void SetBlendMode(int kind);
  void SetTextureFilter(int mode);
  void SetTextureAddress(int u, int v);
  void SetCullMode(int kind);
  void SetShadeMode(int kind);
  void SetZEnable(bool on);
  void SetZWrite(bool on);
  void SetAmbient(const TColor& colour);
  void SetMaterial(const D3DMATERIAL7& material);
  void SetWorldTransform(const TMat4& m);
  void SetViewTransform(const TMat4& m);
  void SetProjection(const TMat4& m);
  void SetPerspective(float nearPlane, float farPlane, float fieldOfView, float aspect);
  // The fill value of a colour for a pixel format.
  static DWORD FillValue(const DDPIXELFORMAT& format, const TColor& colour);

  // Viewport and clipping
  void GetViewport(int& left, int& top, int& right, int& bottom) const;
  void SetViewport(int left, int top, int right, int bottom);
  void PushViewport(int left, int top, int right, int bottom);
  void PopViewport();
  bool SetClipRect(const TRect& rect);
  HRESULT ApplyViewportRect(const TRect& rect, const TRect& clampTo);
  bool ApplyViewport();

  // Queries
  bool IsFullScreen() const { return mData->fullScreen; }
  void GetDisplayMode(int& width, int& height, bool& fullScreen) const;
  bool NeedsSquareTextures() const { return mData->squareTexturesOnly; }
  str GetOption(const str& name) const;
  bool IsActive() const { return mData && mData->displayValid && !mData->broken; }
  void WaitForFlip();
  void ResetFrameCount() { mData->frameCount = 0; }
  void FlipToGdi();
  void SetVSync(bool on) { mData->context->waitForVerticalBlank = on; }
  bool IsDisplayBusy() const { return mData->inSetDisplay || mData->inRestore; }
  int GetViewportWidth() const { return mData->screenRect.Width(); }
  int GetViewportHeight() const { return mData->screenRect.Height(); }

  // Set-up
  void SetDisplay(int width, int height, bool fullScreen, bool force, bool quiet, bool keepPosition);
  bool SetFullScreen(bool fullScreen);
  void UpdateDesktopInfo();

  // Loss, restore, low memory
  void MarkBroken();
  void MarkBrokenThrottled();
  bool IsReady();
  void Restore();
  void RestoreAssets();
  void OnOutOfVideoMemory();

  // Render targets
  bool BeginRenderTarget(const std::shared_ptr<TTexture>& target, int mode);
  void EndRenderTarget();
  void CopyScreenToTexture(const std::shared_ptr<TTexture>& target, const TRect& rect);
  void CopyScreenAlphaToTexture(const std::shared_ptr<TTexture>& target);
  void MakeOpaque(const std::shared_ptr<TTexture>& target);
  void TestTexelOffset();

  // Cursor forwarders
  POINT MoveCursor(int x, int y) { return mData->context->DrawCursor(x, y, false); }
  POINT FollowPointer(bool* atRest) { return mData->context->FollowPointer(atRest); }
  void OnWindowMoved() { mData->context->OnWindowMoved(); }
  POINT GetCursorPosition() { return mData->context->GetCursorPosition(); }
  POINT PictureFromScreen(POINT screen) { return mData->context->PictureFromScreen(screen); }
  void HideCursor() { mData->context->HideCursor(); }
  void LiftCursor() { mData->context->LiftCursor(); }
  void ResetCursor() { mData->context->ResetCursor(); }
  void ShowCursor(bool show) { mData->context->ShowCursor(show); }
  bool SetCursorImage(const std::shared_ptr<TTexture>& t, int x, int y, bool alpha) {
    return mData->context->SetCursorImage(t, x, y, alpha);
  }
  POINT GetWindowOrigin() { return mData->context->GetWindowOrigin(); }
  bool ApplySystemCursor();

 private:
  DWORD SetupVertexFormat(int format);
  void ApplyTextureStages();
  void SetDisplayLocked(int width, int height, bool fullScreen, bool force, bool quiet, bool keepPosition,
                        bool* setGuard);
  void Fallback(int width, int height, bool fullScreen, bool quiet, bool* setGuard);
  void SetScale(float s);
  void ReadLowMemorySetting();
  TPlatformData* mData;
};

// Player messages and process exits of the set-up go through these (tests watch them).
void SetupExitProcess(int code);

// Centring and keeping rectangles on the nearest monitor: flag 1 centres, flag 2 uses the work area.
void FitRectToMonitor(RECT& rect, unsigned flags);
void FitWindowToMonitor(HWND window, unsigned flags);
