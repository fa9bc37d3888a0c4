// Test controls of the stand-in. Product code never includes this header.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "winshim/windef.h"

namespace winshim::testing {

// Replaces the millisecond clock behind GetTickCount/timeGetTime; an empty function restores it.
void SetClock(std::function<uint32_t()> clock);

// A hand-driven clock: installs itself while alive.
class VirtualClock {
 public:
  explicit VirtualClock(uint32_t start = 0);
  ~VirtualClock();
  VirtualClock(const VirtualClock&) = delete;
  VirtualClock& operator=(const VirtualClock&) = delete;
  void Set(uint32_t ms);
  void Advance(uint32_t ms);
  uint32_t Now() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// ---- Display device ----

// An entry of the DirectDraw device enumeration (the default device has no GUID).
struct DisplayDevice {
  bool hasGuid = false;
  GUID guid{};
  std::string description;
  std::string name;
};

enum class DisplayFault {
  DirectDrawCreate,      // DirectDrawCreateEx
  CreateDevice,          // IDirect3D7::CreateDevice
  EndScene,              // IDirect3DDevice7::EndScene
  SetRenderTarget,       // IDirect3DDevice7::SetRenderTarget
  TestCooperativeLevel,  // IDirectDraw7::TestCooperativeLevel
};

// Makes the next `count` calls of `where` fail with `code` (0 clears).
void InjectDisplayFault(DisplayFault where, HRESULT code, int count = 1);
// The next `count` flips (and flip-status queries) answer DDERR_WASSTILLDRAWING.
void SetFlipStillDrawing(int count);
// Marks every existing surface lost, as a mode change by another program would.
void LoseAllSurfaces();
// Size of the video memory budget; surfaces beyond it fail with DDERR_OUTOFVIDEOMEMORY.
void SetVideoMemory(uint64_t totalBytes);
uint64_t GetVideoMemoryUsed();
// The devices DirectDrawEnumerateExA lists (default: one entry without a GUID).
void SetDisplayDevices(std::vector<DisplayDevice> devices);
// Bit depths offered by EnumDisplayModes for every size (default 16 and 32).
void SetDisplayModeDepths(std::vector<int> depths);
// Back to the defaults above, all faults cleared, no display mode set, presented frames forgotten.
void ResetDisplay();

// The last image presented to a window by the headless backend, as ARGB (alpha forced opaque).
struct PresentedFrame {
  int width = 0;
  int height = 0;
  std::vector<uint32_t> pixels;
  int presentCount = 0;
  uint32_t At(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
};
PresentedFrame GetPresentedFrame(HWND window);

}  // namespace winshim::testing
