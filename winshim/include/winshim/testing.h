// Test controls of the stand-in. Product code never includes this header.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

struct IDirectSoundBuffer;
#include <string>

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
// The display refreshes 60 times a second, at the multiples of 1000/60 ms of the millisecond
// clock; a flip with vertical sync and WaitForVerticalBlank wait for the next one. On a
// VirtualClock they return at once: this is the clock time of the refresh the last such wait
// ended at (0 before any, and after ResetDisplay).
uint32_t LastDisplayRefresh();
// Runs `observer` on the waiting thread during every wait for a refresh (an empty function ends it),
// so a test can see what the waiter holds meanwhile.
void SetDisplayRefreshObserver(std::function<void()> observer);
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

// The widest SIMD level the rasteriser may use (to cover every code path on one machine); the
// default is everything the CPU offers.
enum class RasterSimd { Scalar, Sse2, Avx2, Avx512 };
void LimitRasterSimd(RasterSimd level);
// How many threads draw one long triangle list, each its own band of rows (0: the default, the
// machine's hardware threads up to 4; 1: the caller alone).
void SetRasterThreads(int threads);
// ---- sound ----
// Which output stands behind DirectSoundCreate: Default follows WINSHIM_AUDIO (SDL, falling back
// to the null device when none opens); Null is the clock-driven null device; None means no audio
// device at all (DirectSoundCreate fails with DSERR_NODRIVER). Applies to devices opened later.
enum class AudioDevice { Default, Null, None };
void SetAudioDevice(AudioDevice device);

struct AudioOutputFormat {
  uint32_t sampleRate = 0;  // 0 while no device is open
  uint32_t channels = 0;
};
AudioOutputFormat GetAudioOutputFormat();

// Null device: mix everything that the millisecond clock says has been played by now.
void PumpAudio();
// Mix frames straight through the mixer (whatever the device), as the device would.
void RenderAudio(int16_t* out, size_t frames);

// Mixed output (interleaved 16-bit at the output format) is recorded while capturing.
void StartAudioCapture();
std::vector<int16_t> TakeCapturedAudio();  // returns what was recorded so far and clears it
void StopAudioCapture();

// Marks every existing secondary buffer as lost (it stops; Lock/Play fail until Restore).
void LoseSoundBuffers();

// Failing HTTP. The next `count` calls at the chosen point of the WinInet stand-in fail with
// `error` (0 = the point's usual code): OpenSession = InternetOpenA; Connect = InternetOpenUrlA
// and InternetConnectA (ERROR_INTERNET_CANNOT_CONNECT); InvalidSession = the same two calls
// failing with ERROR_INVALID_HANDLE; Send = HttpSendRequestA; QueryData =
// InternetQueryDataAvailable; Read = InternetReadFile (ERROR_INTERNET_CONNECTION_RESET).
enum class HttpFault { OpenSession, Connect, InvalidSession, Send, QueryData, Read };
void InjectHttpFault(HttpFault point, int count = 1, DWORD error = 0);
void ClearHttpFaults();
// Connect and stall limits of every later request, in ms (0 restores the defaults: 60 s to
// connect, 30 s without a byte).
void SetHttpTimeouts(uint32_t connectMs, uint32_t stallMs);
// Certificates (a PEM file) that later HTTPS requests trust instead of the system's; empty
// restores the system's.
void SetHttpTrustedCertificates(const std::string& pemFile);
// Handles of the WinInet stand-in that are open now (to catch leaks).
size_t OpenInternetHandleCount();
// The last request made through InternetOpenUrlA (byUrl) or HttpOpenRequestA, as the
// stand-in understood it.
struct HttpOpenRecord {
  bool byUrl = false;
  std::string url;  // the full URL (scheme, host, port, path)
  std::string verb;
  DWORD flags = 0;
  WORD port = 0;
};
HttpOpenRecord LastHttpOpen();

}  // namespace winshim::testing

// ---- Windows, messages, input, processes ----
#include "winshim/winuser.h"
#include <string>
#include <vector>

namespace winshim::testing {

// Input for the headless window backend. Positions are client pixels of the given window as the
// window system reports them, so injected input takes the same path as a real pointer; input goes
// to the capture window when there is one. Keys go to the focus window.
// Under an emulated display mode shown scaled in a window over the whole screen the program sees
// mode pixels instead: a test that aims at something the program drew passes its position through
// ModePointToWindow first.
// `ch` is the character the key produces (0: none); TranslateMessage turns it into WM_CHAR units.
void InjectKey(UINT vk, bool down, char32_t ch = 0, bool extended = false);
// A character without a key (as an input method would give it): key down/up of VK_PACKET.
void InjectChar(char32_t ch);
void InjectMouseMove(HWND hwnd, int x, int y);
enum class MouseButton { Left, Right, Middle, X1, X2 };
void InjectMouseButton(HWND hwnd, MouseButton button, bool down, int x, int y);
void InjectWheel(HWND hwnd, int delta, int x, int y);
// The client pixel of `hwnd` where the program sees the pointer at `modePoint`, one of its own
// pixels; the point itself when no emulated mode is scaled into that window.
POINT ModePointToWindow(HWND hwnd, POINT modePoint);
// The window system moved or resized a top-level window, as a window manager does: its client
// area now lies at `clientOnScreen`.
void InjectWindowPlacement(HWND hwnd, const RECT& clientOnScreen);
// The pointer leaves every window.
void InjectMouseLeave();
// The application gains or loses activation (another program taking the foreground).
void InjectActivation(HWND hwnd, bool active);
// "x11" or "headless": the window backend in use (X11 falls back to headless without a display).
const char* WindowBackendName();
// Screen size of the headless backend (default 1280 x 1024).
void SetHeadlessScreenSize(int width, int height);

// Stand-ins for windows of other processes on the headless backend (a host page, a running first
// instance). They answer IsWindow, the geometry calls and FindWindowA, can be parents, and keep
// what the program posts or sends to them and the show and foreground requests it makes.
struct ForeignWindowInfo {
  std::string className;
  RECT client{0, 0, 0, 0};  // size of the client area
  POINT origin{0, 0};       // client origin on the screen
  HWND parent = nullptr;    // another foreign window, or null for a top-level window
};
void AddForeignWindow(HWND hwnd, const ForeignWindowInfo& info);
void RemoveForeignWindow(HWND hwnd);  // the window goes away (IsWindow answers false)
struct ForeignMessage {
  UINT msg;
  WPARAM wParam;
  LPARAM lParam;
};
std::vector<ForeignMessage> TakeForeignMessages(HWND hwnd);
std::vector<int> TakeForeignShowCommands(HWND hwnd);  // ShowWindow commands; -1 marks a foreground request

// What the headless backend was asked to do with one of the program's own windows, as a window
// manager would be asked: raise, activation and placing requests counted, the frame and
// full-screen state as last set.
struct NativeRequests {
  int raises = 0;
  int activations = 0;
  int frameChanges = 0;
  int moves = 0;    // requests that place the window (a window manager may read each its own way)
  RECT placedAt{};  // the client area the last of them asked for
  bool framed = false, sizable = false, minimizable = false, maximizable = false;
  bool fullScreen = false;
  int warps = 0;        // pointer moves the program made
  POINT warpedTo{};     // where the last of them put it, in client pixels
};
NativeRequests GetNativeRequests(HWND hwnd);
// Where the headless window system has the pointer now, in client pixels of `hwnd` (it answers for
// no other window), until it is forgotten; the program's pointer moves move it.
void SetHeadlessPointer(HWND hwnd, POINT client);
void ForgetHeadlessPointer();

struct MessageBoxRecord {
  HWND owner;
  std::string text;
  std::string caption;
  UINT type;
};
std::vector<MessageBoxRecord> GetMessageBoxes();
void ClearMessageBoxes();

// What a cursor made from pixels (CreateCursorFromArgb) holds; false for any other handle.
struct CursorImage {
  int width = 0, height = 0, hotX = 0, hotY = 0;
  std::vector<uint32_t> argb;  // rows top-down
};
bool GetCursorImage(HCURSOR cursor, CursorImage* image);

// Replaces what ExitProcess does; an empty function restores the real exit. The replacement must
// not return (a test throws from it to leave the code under test); if it does, the process exits.
void SetExitProcessHandler(std::function<void(UINT)> handler);

// Runs `observer` on a thread each time it is about to block waiting for messages with none
// there (GetMessage, WaitMessage, MsgWaitForMultipleObjects); an empty function ends it. Whatever
// is posted to the thread from then on ends that wait.
void SetMessageWaitObserver(std::function<void()> observer);

// Moves the program's folder (absolute, without a trailing '/'): GetModuleFileNameA answers a
// path inside it and LoadLibraryA looks there for bare names. Empty restores the real folder.
void SetProgramFolder(const std::string& folder);


// Makes FindResourceA answer this data for the type and name, whatever the module asked (null
// data withdraws the replacement). The data must outlive its use.
void OverrideResource(const std::string& type, const std::string& name, const void* data, size_t size);
// The next `count` calls of SHFileOperationA fail without touching anything (-1: every call, 0:
// none again).
void FailFileOperations(int count);
// The version GetVersion reports (low byte the major version); 0 restores Windows XP.
void SetReportedVersion(DWORD version);

}  // namespace winshim::testing

// ---- GDI and the registry ----
namespace winshim::testing {

// A recorded GDI call, with the clip in force when it was made.
struct GdiOp {
  enum class Kind { Clip, Rectangle, Text } kind = Kind::Text;
  HDC dc = nullptr;
  HWND hwnd = nullptr;  // the window the context paints, null for a memory context
  RECT rect{};          // Rectangle
  int x = 0, y = 0;     // Text
  UINT align = 0;
  std::string text;
  bool clipped = false;  // Clip: whether a clip is now selected
  RECT clip{};
};
// Every GDI call recorded since the last call (the record is then emptied).
std::vector<GdiOp> TakeGdiOps();

// The registry below a key ("HKEY_CLASSES_ROOT\\CLSID\\{...}"), one line per value
// ("<path> | <name or @> = <text>") and per key without values ("<path>"), keys in creation order.
std::vector<std::string> DumpRegistry(const std::string& keyPath);

}  // namespace winshim::testing
