// Internal objects of the software display: the DirectDraw object, surfaces, clippers and the shared
// state that fault injection and the presenters reach.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "display/pixelformat.h"
#include "winshim/d3d.h"
#include "winshim/ddraw.h"

namespace winshim::display {

class Surface;
class DirectDraw;

// One pixel buffer; Flip swaps these between surfaces.
struct PixelBuffer {
  std::vector<uint8_t> bytes;
  int width = 0;
  int height = 0;
  int pitch = 0;
};

struct DeviceEntry {
  bool hasGuid = false;
  GUID guid{};
  std::string description;
  std::string name;
};

struct Faults {
  HRESULT directDrawCreate = 0;
  int directDrawCreateCount = 0;
  HRESULT createDevice = 0;
  int createDeviceCount = 0;
  HRESULT endScene = 0;
  int endSceneCount = 0;
  HRESULT setRenderTarget = 0;
  int setRenderTargetCount = 0;
  HRESULT testCooperativeLevel = 0;
  int testCooperativeLevelCount = 0;
  int flipStillDrawing = 0;
};

// Everything shared by the display objects. One lock guards it and all pixel traffic, because the
// cursor thread draws onto the primary surface while the main thread renders.
struct Shared {
  std::recursive_mutex mutex;
  std::set<Surface*> surfaces;
  uint64_t videoMemoryTotal = 256ull << 20;
  uint64_t videoMemoryUsed = 0;
  std::vector<DeviceEntry> devices;
  std::vector<int> modeDepths{16, 32};
  Faults faults;
  // Display mode set through SetDisplayMode (0 when the desktop mode is in use).
  int modeWidth = 0, modeHeight = 0, modeBpp = 0;
  HWND cooperativeWindow = nullptr;
  DWORD cooperativeFlags = 0;
  int liveDirectDraws = 0;
};
Shared& GetShared();

// Consumes one injected failure: returns the code when one is pending.
HRESULT TakeFault(HRESULT& code, int& count);

class Clipper final : public IDirectDrawClipper {
 public:
  HRESULT QueryInterface(REFIID riid, void** object) override;
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override;
  HRESULT GetHWnd(HWND* window) override;
  HRESULT SetHWnd(DWORD flags, HWND window) override;
  HWND window() const { return window_; }

 private:
  std::atomic<ULONG> refs_{1};
  HWND window_ = nullptr;
};

class Surface final : public IDirectDrawSurface7 {
 public:
  Surface(Format format, int width, int height, DWORD caps, DWORD caps2);
  ~Surface();

  HRESULT QueryInterface(REFIID riid, void** object) override;
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override;
  HRESULT AddAttachedSurface(IDirectDrawSurface7* surface) override;
  HRESULT Blt(LPRECT destRect, IDirectDrawSurface7* source, LPRECT sourceRect, DWORD flags, LPDDBLTFX fx) override;
  HRESULT BltFast(DWORD x, DWORD y, IDirectDrawSurface7* source, LPRECT sourceRect, DWORD flags) override;
  HRESULT DeleteAttachedSurface(DWORD flags, IDirectDrawSurface7* surface) override;
  HRESULT Flip(IDirectDrawSurface7* target, DWORD flags) override;
  HRESULT GetAttachedSurface(LPDDSCAPS2 caps, IDirectDrawSurface7** surface) override;
  HRESULT GetBltStatus(DWORD flags) override;
  HRESULT GetCaps(LPDDSCAPS2 caps) override;
  HRESULT GetClipper(IDirectDrawClipper** clipper) override;
  HRESULT GetDC(HDC* dc) override;
  HRESULT ReleaseDC(HDC dc) override;
  HRESULT GetFlipStatus(DWORD flags) override;
  HRESULT GetPixelFormat(LPDDPIXELFORMAT format) override;
  HRESULT GetSurfaceDesc(LPDDSURFACEDESC2 desc) override;
  HRESULT IsLost() override;
  HRESULT Lock(LPRECT rect, LPDDSURFACEDESC2 desc, DWORD flags, HANDLE event) override;
  HRESULT Unlock(LPRECT rect) override;
  HRESULT Restore() override;
  HRESULT SetClipper(IDirectDrawClipper* clipper) override;
  HRESULT SetColorKey(DWORD flags, DDCOLORKEY* key) override;
  HRESULT GetColorKey(DWORD flags, DDCOLORKEY* key) override;

  // ---- internal ----
  static Surface* From(IDirectDrawSurface7* s) { return static_cast<Surface*>(s); }
  Format format() const { return format_; }
  int width() const { return buffer_->width; }
  int height() const { return buffer_->height; }
  int pitch() const { return buffer_->pitch; }
  uint8_t* pixels() { return buffer_->bytes.data(); }
  uint8_t* row(int y) { return buffer_->bytes.data() + static_cast<size_t>(y) * buffer_->pitch; }
  DWORD caps() const { return caps_; }
  bool lost() const { return lost_; }
  void MarkLost() { lost_ = true; }
  bool isPrimary() const { return (caps_ & DDSCAPS_PRIMARYSURFACE) != 0; }
  // Bumped on every change of the pixels; texture samplers cache conversions by it.
  uint32_t version() const { return version_; }
  void Touch() { ++version_; }
  Surface* AttachedWithCaps(DWORD caps) const;
  Surface* nextMip() const { return nextMip_; }
  void SetNextMip(Surface* s) { nextMip_ = s; }
  // Takes over the caller's reference.
  void AttachBackBuffer(Surface* s) { attached_.push_back(s); }
  void SetBudgetBytes(uint64_t b) { budgetBytes_ = b; }
  // ARGB copy of the whole surface for sampling formats other than 32-bit.
  const uint32_t* ArgbCopy();
  // True when every pixel is opaque (cached until the pixels change).
  bool AllOpaque();
  // The window whose client area a primary surface shows.
  HWND PrimaryWindow() const;
  // Pushes the changed rectangle (storage coordinates) of a primary surface to the screen.
  void PresentDamage(const RECT& r);

 private:
  // Storage rectangle of a primary: screen origin of the window and client size; other surfaces 0,0.
  void SyncPrimaryGeometry();
  HRESULT BltInternal(RECT dr, Surface* src, RECT sr, DWORD flags, const DDBLTFX* fx, bool stretchAllowed);

  std::atomic<ULONG> refs_{1};
  Format format_;
  DWORD caps_, caps2_;
  std::shared_ptr<PixelBuffer> buffer_;
  bool lost_ = false;
  bool locked_ = false;
  RECT lockRect_{0, 0, 0, 0};
  uint32_t version_ = 0;
  uint64_t budgetBytes_ = 0;
  std::vector<Surface*> attached_;  // each holds one reference
  Surface* nextMip_ = nullptr;      // holds one reference
  Clipper* clipper_ = nullptr;      // holds one reference
  int originX_ = 0, originY_ = 0;   // screen position of pixel (0,0) for a windowed primary
  DDCOLORKEY srcKey_{0, 0};
  bool hasSrcKey_ = false;
  std::vector<uint32_t> argb_;
  uint32_t argbVersion_ = ~0u;
  uint32_t opaqueVersion_ = ~0u;
  bool opaque_ = false;
};

class DirectDraw final : public IDirectDraw7 {
 public:
  DirectDraw();
  ~DirectDraw();
  HRESULT QueryInterface(REFIID riid, void** object) override;
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override;
  HRESULT CreateClipper(DWORD flags, IDirectDrawClipper** clipper, IUnknown* outer) override;
  HRESULT CreateSurface(LPDDSURFACEDESC2 desc, IDirectDrawSurface7** surface, IUnknown* outer) override;
  HRESULT EnumDisplayModes(DWORD flags, LPDDSURFACEDESC2 filter, void* context, LPDDENUMMODESCALLBACK2 callback) override;
  HRESULT FlipToGDISurface() override;
  HRESULT GetCaps(LPDDCAPS driverCaps, LPDDCAPS emulationCaps) override;
  HRESULT GetDisplayMode(LPDDSURFACEDESC2 desc) override;
  HRESULT GetMonitorFrequency(LPDWORD frequency) override;
  HRESULT RestoreDisplayMode() override;
  HRESULT SetCooperativeLevel(HWND window, DWORD flags) override;
  HRESULT SetDisplayMode(DWORD width, DWORD height, DWORD bitsPerPixel, DWORD refreshRate, DWORD flags) override;
  HRESULT WaitForVerticalBlank(DWORD flags, HANDLE event) override;
  HRESULT GetAvailableVidMem(LPDDSCAPS2 caps, LPDWORD total, LPDWORD free) override;
  HRESULT RestoreAllSurfaces() override;
  HRESULT TestCooperativeLevel() override;
  HRESULT GetDeviceIdentifier(DDDEVICEIDENTIFIER2* identifier, DWORD flags) override;

 private:
  std::atomic<ULONG> refs_{1};
  bool setMode_ = false;
};

// Format of the current display (the set mode, else the desktop's 32-bit format).
Format DisplayFormat();
// Creates a surface within the video-memory budget. Returns the code on failure.
HRESULT NewSurface(Format format, int width, int height, DWORD caps, DWORD caps2, Surface** out);
// IDirectDraw7::CreateSurface; surfaces do not depend on the DirectDraw object that made them.
HRESULT CreateSurfaceFromDesc(LPDDSURFACEDESC2 desc, IDirectDrawSurface7** surface);

// Window geometry and presentation, implemented by the backend in use.
struct FrameView {
  const uint8_t* pixels;
  int pitch;
  Format format;
  int width;
  int height;
};

class Presenter {
 public:
  virtual ~Presenter() = default;
  // Shows the damaged rectangle of a frame in the window's client area. When the frame size differs
  // from the client size (an emulated full-screen mode), the whole frame is scaled into it.
  virtual void Present(HWND window, const FrameView& frame, const RECT& damage) = 0;
};
Presenter& GetPresenter();
Presenter* CreateX11Presenter();
Presenter* CreateHeadlessPresenter();
void ResetPresentedFrames();

}  // namespace winshim::display
