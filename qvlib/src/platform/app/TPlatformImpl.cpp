/*
 * Windows platform layer of the game. It prepares the process: timer resolution, a console stop
 * handler, a single-instance mutex, folders and version data. It owns the main window and its
 * procedure, and it turns Win32 messages into TPlatformEvent values that the game pulls one at a
 * time through GetEvent. WindowProc hands messages to HandleMessage, which mostly records flags
 * (close, repaint, visibility, activation, mouse left). GetEvent reports those flags in a fixed
 * order before it takes one queued message, reports idle otherwise, and sleeps in WaitWhileIdle
 * only when two idle passes come in a row. A second thread follows the pointer through the display
 * handler and dozes when the main thread idles, coordinated by mMainIdle, mMainAsleep,
 * mCursorDozing and the mCursorWake event.
 */
#include "app/TPlatformImpl.h"

#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "portal/TGameState.h"
#include "app/TPlatform.h"
#include "app/cmdline.h"
#include "display/TDXContext.h"
#include "display/TDxDisplayHandler.h"
#include "display/TRenderer.h"
#include "gfx/TTexture.h"
#include "portal/TMsnZylomHandler.h"
#include "text/TFontCache.h"
#include "text/TQvMiniVecDraw.h"
#include "ui/TModalWindow.h"
#include "ui/TWindowManager.h"
#include "ui/TWindowScript.h"
#include "app/utf16.h"
#include "base/ConfigMap.h"
#include "base/log.h"
#include "files/TStringTable.h"
#include "files/paths.h"
#include "sound/TSoundManager.h"
#include "assets/TAsset.h"

// Built in the constructor as InstanceBaseName of the process plus "_WNDCLASS". CreateMainWindow
// registers it, and a second instance uses it to find the running copy's window, so the
// constructor must run before CreateMainWindow.
str gWindowClassName;
// Parent of the game window, null when the window is top-level. It decides focus on clicks, the
// target of forwarded WM_USER + 2 and full-screen notices, and the last argument of SetDisplay.
HWND gHostWindow = nullptr;
// In PQ mode full screen is only this flag, reported to the host by message; the display itself
// stays windowed.
bool gPqFullScreen = false;

namespace {

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

// Cut after the last separator (the folder keeps its trailing separator).
str FolderOf(const str& path) {
  // Index of the last '/' or '\\'. For "C:\\games\\a.exe" it ends at 8 and the result is
  // "C:\\games\\"; with no separator the result is an empty string.
  int cut = -1;
  for (int i = 0; i < path.Length(); ++i)
    if (IsSeparator(path.CharAt(i))) cut = i;
  return cut < 0 ? str() : path.Substr(0, cut + 1);
}

void DropTrailingSeparator(str& folder) {
  // Removes at most one trailing separator, so "C:\\data\\" becomes "C:\\data". The length test
  // keeps a lone "\\" as it is.
  if (folder.Length() > 1 && IsSeparator(folder.CharAt(folder.Length() - 1))) folder = folder.Substr(0, folder.Length() - 1);
}

void GreySizeCommand(HWND window) {
  // The window has a thick frame, so the Size entry is greyed again each time the system menu
  // opens.
  if (HMENU menu = GetSystemMenu(window, FALSE)) EnableMenuItem(menu, SC_SIZE, MF_BYCOMMAND | MFS_DISABLED | MFS_GRAYED);
}

// Pump state of the process.
bool gFirstCallDone = false;
// First half of a UTF-16 pair, kept between two WM_CHAR messages; zero means none is waiting.
char16_t gPendingHighSurrogate = 0;

// Where Ctrl-C and SIGTERM are turned into a close request.
std::atomic<HWND> gStopWindow{nullptr};
// Id of the thread that built the platform and pumps its messages. WM_QUIT goes here while no
// window exists, and WakeEventPump posts here from any thread.
std::atomic<DWORD> gStopThread{0};
// Console events counted since construction; the constructor resets it to zero.
std::atomic<int> gStopRequests{0};

// Runs on the console-event thread. The first request ends the game the way closing its window
// does (an orderly shutdown that saves what the game keeps); a second one, while that is under
// way or was declined, is left to the default: the process ends at once.
BOOL WINAPI OnConsoleControl(DWORD) {
  // fetch_add returns the count before this event, so only the first event is handled. Returning
  // FALSE passes later ones on to the next handler.
  if (gStopRequests.fetch_add(1) > 0) return FALSE;
  // WM_CLOSE sets mCloseRequested, which GetEvent reports as kEventClose, just as the close box
  // does.
  if (HWND window = gStopWindow.load()) return PostMessageA(window, WM_CLOSE, 0, 0);
  // With no window yet, a posted WM_QUIT reaches GetEvent as kEventQuit.
  return PostThreadMessageA(gStopThread.load(), WM_QUIT, 0, 0);
}

}  // namespace

// Maps a virtual key to a game key code. Arrows and editing keys become kKey constants, and numpad
// and OEM punctuation keys become fixed characters whatever the keyboard layout. Every other code
// is returned unchanged, so letters and digits arrive as their VK values.
int32_t KeyDownCode(unsigned vk) {
  switch (vk) {
    case VK_UP: return kKeyUp;
    case VK_DOWN: return kKeyDown;
    case VK_LEFT: return kKeyLeft;
    case VK_RIGHT: return kKeyRight;
    case VK_INSERT: return kKeyInsert;
    case VK_PRIOR: return kKeyPageUp;
    case VK_NEXT: return kKeyPageDown;
    case VK_DELETE: return kKeyDelete;
    case VK_MULTIPLY: return '*';
    case VK_ADD: return '+';
    case VK_SEPARATOR: return 10;
    case VK_SUBTRACT: return '-';
    case VK_DECIMAL: return '.';
    case VK_DIVIDE: return '/';
    case VK_OEM_1: return ';';
    case VK_OEM_PLUS: return '+';
    case VK_OEM_COMMA: return ',';
    case VK_OEM_MINUS: return '-';
    case VK_OEM_PERIOD: return '.';
    case VK_OEM_2: return '/';
    case VK_OEM_3: return '`';
    case VK_OEM_4: return '[';
    case VK_OEM_5: return '\\';
    case VK_OEM_6: return ']';
    case VK_OEM_7: return '\'';
    default: break;
  }
  // VK_NUMPAD0 + 7 gives '0' + 7, which is '7'.
  if (vk >= VK_NUMPAD0 && vk <= VK_NUMPAD9) return static_cast<int32_t>('0' + (vk - VK_NUMPAD0));
  return static_cast<int32_t>(vk);
}

// A key up gives the same code as its key down, except that the eight navigation keys keep only
// the low 16 bits of their kKey constant.
int32_t KeyUpCode(unsigned vk) {
  const int32_t code = KeyDownCode(vk);
  switch (vk) {
    case VK_UP: case VK_DOWN: case VK_LEFT: case VK_RIGHT: case VK_INSERT: case VK_PRIOR: case VK_NEXT:
    case VK_DELETE:
      return code & 0xFFFF;
    default:
      return code;
  }
}

// The short form of the path is used when it can be had, else the path itself. Backslashes,
// slashes and colons are removed and the rest is lowercased, so "C:\\Games\\Run.exe" gives
// "cgamesrun.exe". The result names the window class and the mutex.
str TPlatformImpl::InstanceBaseName(const char* programPath) {
  char shortPath[MAX_PATH] = {};
  if (GetShortPathNameA(programPath, shortPath, sizeof shortPath) == 0 || shortPath[0] == 0)
    std::snprintf(shortPath, sizeof shortPath, "%s", programPath);
  str name;
  for (const char* p = shortPath; *p; ++p)
    if (*p != '\\' && *p != '/' && *p != ':') name += *p;
  name.ToLower();
  return name;
}

TPlatformImpl::TPlatformImpl(HINSTANCE instance, HINSTANCE, const char* commandLine, int, bool allowMultiple)
    : mInstance(instance) {
  // The window does not exist yet; CreateMainWindow reads this option again and can only turn
  // Unicode on.
  mUnicode = IsEnabled("utf8mode");
  // Raises timer resolution to 1 ms for timeGetTime and the waits; the destructor undoes it.
  timeBeginPeriod(1);
  gStopThread = GetCurrentThreadId();
  gStopRequests = 0;
  // Installed before any window exists, so Ctrl-C during start-up posts WM_QUIT to this thread.
  SetConsoleCtrlHandler(&OnConsoleControl, TRUE);
  SetCommandLine(commandLine);

  mWindowManager = new TWindowManager();
  mAssetManager = new TAssetManager();
  // Makes this asset manager the global one. The destructor removes it only if it is still the one
  // installed.
  InstallAssetManager(mAssetManager);
  mStringTable = new TStringTable();

  char path[MAX_PATH] = {};
  GetModuleFileNameA(instance, path, sizeof path);
  mModulePath = path;
  mProgramFolder = FolderOf(mModulePath);
  char cwd[MAX_PATH] = {};
  GetCurrentDirectoryA(sizeof cwd, cwd);
  char shortCwd[MAX_PATH] = {};
  // The starting folder is kept in short form before the current directory moves to the program's
  // folder, so later relative paths resolve against the executable.
  if (GetShortPathNameA(cwd, shortCwd, sizeof shortCwd) == 0) std::snprintf(shortCwd, sizeof shortCwd, "%s", cwd);
  mStartupFolder = shortCwd;
  if (!mProgramFolder.IsEmpty()) SetCurrentDirectoryA(mProgramFolder.CStr());

  char processPath[MAX_PATH] = {};
  // The mutex and the class name come from the process executable, which can differ from the
  // module that `instance` names.
  GetModuleFileNameA(nullptr, processPath, sizeof processPath);
  const str base = InstanceBaseName(processPath);
  gWindowClassName = base + "_WNDCLASS";
  if (!allowMultiple) {
    const str mutexName = base + "_MUTEX";
    // The mutex is created owned. When it already exists, the handle still comes back and
    // GetLastError tells the case apart.
    mInstanceMutex = CreateMutexA(nullptr, TRUE, mutexName.CStr());
    if (GetLastError() == ERROR_ALREADY_EXISTS) {
      const char* program = std::strrchr(processPath, '/');
      program = program ? program + 1 : processPath;
      LogPrintf("Another instance is already running; it is brought to the front.");
      std::fprintf(stderr,
                   "%s is already running: the running copy is brought to the front and this one ends "
                   "(--multiple starts another copy).\n",
                   program);
      if (HWND first = FindWindowA(gWindowClassName.CStr(), nullptr)) {
        SetForegroundWindow(first);
        ShowWindow(first, SW_SHOWNORMAL);
      }
      // Ends the process at once: no destructor runs, and the running copy keeps the mutex.
      ExitProcess(0);
    }
  }

  // Zero point of GetTimer.
  mStartTick = timeGetTime();
  // All three folders stay on the program folder until SetupFolders replaces them.
  mUserFolder = mCommonFolder = mDesktopFolder = mProgramFolder;

  DWORD handle = 0;
  const DWORD size = GetFileVersionInfoSizeA(mModulePath.CStr(), &handle);
  str productName;
  if (size > 0) {
    std::vector<char> block(size);
    if (GetFileVersionInfoA(mModulePath.CStr(), handle, size, block.data())) {
      void* value = nullptr;
      UINT length = 0;
      if (VerQueryValueA(block.data(), "\\", &value, &length) && value && length >= sizeof(VS_FIXEDFILEINFO)) {
        const auto* info = static_cast<const VS_FIXEDFILEINFO*>(value);
        mVersion = str::Format("%d.%d.%d.%d", static_cast<int>(info->dwFileVersionMS >> 16),
                               static_cast<int>(info->dwFileVersionMS & 0xFFFF),
                               static_cast<int>(info->dwFileVersionLS >> 16),
                               static_cast<int>(info->dwFileVersionLS & 0xFFFF));
      }
      if (VerQueryValueA(block.data(), "\\StringFileInfo\\040904b0\\ProductName", &value, &length) && value) {
        const char* text = static_cast<const char*>(value);
        while (*text == ' ' || *text == '\t') ++text;
        productName = text;
      }
      mProductName = GetConfig("gamename", productName);
      if (VerQueryValueA(block.data(), "\\StringFileInfo\\040904b0\\InternalName", &value, &length) && value)
        mInternalName = static_cast<const char*>(value);
    }
  }
  if (mProductName.IsEmpty()) mProductName = GetConfig("gamename", "Quillmark Application");

  // Auto-reset event, not signalled at first. Setting it ends the cursor thread's current pause
  // early.
  mCursorWake = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  mCursorThread = CreateThread(nullptr, 0, &TPlatformImpl::CursorThreadMain, this, 0, nullptr);
  if (mCursorThread) SetThreadPriority(mCursorThread, 15);
}

// The console handler goes first, so a Ctrl-C during teardown takes the default path and never
// posts to a window being destroyed.
TPlatformImpl::~TPlatformImpl() {
  SetConsoleCtrlHandler(&OnConsoleControl, FALSE);
  gStopWindow = nullptr;
  timeEndPeriod(1);
  mSystemCursorTexture.reset();
  mCursorTexture.reset();
  // The cursor thread reads mWindowManager and the display, so it is stopped before the managers
  // below are deleted.
  StopCursorThread();
  if (mCursorWake) CloseHandle(mCursorWake);
  if (mInstanceMutex) CloseHandle(mInstanceMutex);
  // The test-control window outlives the platform until the process ends; it must not keep
  // the facade pointer, or a late message would reach a deleted platform.
  if (mWindow) SetWindowLongPtrA(mWindow, 0, 0);
  // The window is not destroyed when its handle is the external parent itself.
  if (mWindow && mWindow != mExternalWindowParent) DestroyWindow(mWindow);
  // The facade's shutdown deletes these first; an implementation used on its own cleans up here.
  delete mSoundManager;
  delete mVectorDraw;
  delete mFontCache;
  delete mWindowManager;
  delete mStringTable;
  // Uninstalls only when the global still points at this manager, so a replacement installed
  // elsewhere is left alone.
  if (mAssetManager && GetAssetManager() == mAssetManager) InstallAssetManager(nullptr);
  delete mAssetManager;
}

// Does nothing when the thread was never created. Setting the flag and then the event ends the
// pause at once. The exit code is then checked every 50 ms until the thread has left its loop.
void TPlatformImpl::StopCursorThread() {
  if (!mCursorThread) return;
  mCursorThreadStop = true;
  if (mCursorWake) SetEvent(mCursorWake);
  DWORD code = STILL_ACTIVE;
  while (GetExitCodeThread(mCursorThread, &code) && code == STILL_ACTIVE) WaitForSingleObject(mCursorThread, 50);
  CloseHandle(mCursorThread);
  mCursorThread = nullptr;
}

// Loops until mCursorThreadStop is set. It checks every 250 ms, or every 16 ms while the display
// is active, no movie shows, and FollowPointer reports a position other than x = -1.
DWORD WINAPI TPlatformImpl::CursorThreadMain(LPVOID param) {
  auto* self = static_cast<TPlatformImpl*>(param);
  while (!self->mCursorThreadStop) {
    DWORD pause = 250;
    bool atRest = false;
    TDxDisplayHandler* display = GetDisplayHandler();
    TWindowManager* wm = self->mWindowManager;
    if (display && wm && !wm->movieShowing && display->IsActive()) {
      if (display->FollowPointer(&atRest).x != -1) pause = 16;
    }
    // Dozing is announced before the main thread's state is read, and the main thread clears its
    // idle mark before it reads the announcement: one of the two always sees the other.
    if (((pause == 16 && atRest) || self->mMainAsleep) && self->mMainIdle) {
      self->mCursorDozing = true;
      if (self->mMainIdle) pause = kCursorDozeMs;
    }
    WaitForSingleObject(self->mCursorWake, pause);
    // Cleared after each wait, whatever ended it.
    self->mCursorDozing = false;
  }
  return 0;
}

// Runs only when not embedded, or in PQ mode. An embedded game outside PQ mode keeps every folder
// on the program folder. A lookup that returns non-zero leaves the user folder as it was, and the
// common and desktop folders fall back to the user folder.
void TPlatformImpl::SetupFolders(const str& gameName) {
  if (!mEmbedded || IsPqMode()) {
    char buffer[MAX_PATH] = {};
    if (GetAppDataFolder(false, gameName.CStr(), buffer, sizeof buffer) == 0) mUserFolder = buffer;
    if (GetAppDataFolder(true, gameName.CStr(), buffer, sizeof buffer) == 0)
      mCommonFolder = buffer;
    else
      mCommonFolder = mUserFolder;
    if (GetDesktopFolder(buffer, sizeof buffer) == 0)
      mDesktopFolder = buffer;
    else
      mDesktopFolder = mUserFolder;
  }
  // Only the user and common folders lose a trailing separator; the desktop folder keeps what the
  // lookup gave.
  DropTrailingSeparator(mUserFolder);
  DropTrailingSeparator(mCommonFolder);
  // A working folder given on the command line overrides the program-folder directory chosen in
  // the constructor.
  if (auto folder = ParseWorkingFolder(gCommandLine)) {
    LogPrintf("Switching current directory to: %s", folder->CStr());
    SetCurrentDirectoryA(folder->CStr());
  }
}

void TPlatformImpl::CreateMainWindow() {
  // Can switch Unicode on but never off. The class, window, default procedure and message peeks
  // below all follow mUnicode.
  if (IsEnabled("utf8mode")) mUnicode = true;
  const std::u16string wideClass = Utf8ToUtf16(gWindowClassName.CStr());
  if (mUnicode) {
    WNDCLASSW wc{};
    wc.style = CS_HREDRAW | CS_VREDRAW;
    wc.lpfnWndProc = &TPlatformImpl::WindowProc;
    wc.cbWndExtra = sizeof(void*);  // the facade pointer
    wc.hInstance = mInstance;
    wc.hIcon = LoadIconA(mInstance, MAKEINTRESOURCEA(99));
    wc.hCursor = LoadCursorA(nullptr, IDC_ARROW);
    // char16_t and wchar_t are both 16 bits on Windows, so the UTF-16 buffer passes as a wide
    // string.
    wc.lpszClassName = reinterpret_cast<LPCWSTR>(wideClass.c_str());
    RegisterClassW(&wc);
  } else {
    WNDCLASSA wc{};
    wc.style = CS_HREDRAW | CS_VREDRAW;
    wc.lpfnWndProc = &TPlatformImpl::WindowProc;
    wc.cbWndExtra = sizeof(void*);
    wc.hInstance = mInstance;
    wc.hIcon = LoadIconA(mInstance, MAKEINTRESOURCEA(99));
    wc.hCursor = LoadCursorA(nullptr, IDC_ARROW);
    wc.lpszClassName = gWindowClassName.CStr();
    RegisterClassA(&wc);
  }
  // Exits with -1 when the parent handle given for embedding no longer names a window.
  if (mExternalWindowParent && !IsWindow(mExternalWindowParent)) {
    LogPrintf("Error: mExternalWindowParent is lost, exiting!");
    ExitProcess(static_cast<UINT>(-1));
  }
  // Embedded, the window is a visible child; otherwise it has a caption, system menu, frame and
  // minimise box, but no maximise box.
  const DWORD style = mExternalWindowParent ? (WS_CHILD | WS_VISIBLE)
                                            : (WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_MINIMIZEBOX);
  const DWORD exStyle = mExternalWindowParent ? 0 : WS_EX_APPWINDOW;
  if (mUnicode) {
    const std::u16string title = Utf8ToUtf16("Orvandel");
    mWindow = CreateWindowExW(exStyle, reinterpret_cast<LPCWSTR>(wideClass.c_str()),
                              reinterpret_cast<LPCWSTR>(title.c_str()), style, 0, 0, 480, 360,
                              mExternalWindowParent, nullptr, mInstance, nullptr);
  } else {
    mWindow = CreateWindowExA(exStyle, gWindowClassName.CStr(), "Orvandel", style, 0, 0, 480, 360,
                              mExternalWindowParent, nullptr, mInstance, nullptr);
  }
  if (!mWindow) LogPrintf("Error: the game window could not be created");
  // gHostWindow is the real parent, or null for a top-level window.
  gHostWindow = mWindow ? GetParent(mWindow) : nullptr;
  // From here a console stop posts WM_CLOSE to this window instead of WM_QUIT to the thread.
  gStopWindow = mWindow;
  // Published as a decimal number; the handle is cut to an int first.
  SetConfig("hwnd", str::Format("%d", static_cast<int>(reinterpret_cast<intptr_t>(mWindow))));
  if (!mWindow) return;
  if (mTestControlMode) {
    RECT client{};
    GetClientRect(mWindow, &client);
    SetWindowPos(mWindow, nullptr, 0, 0, 960 - (client.right - client.left), 720 - (client.bottom - client.top),
                 SWP_NOMOVE | SWP_NOZORDER);
    ShowWindow(mWindow, SW_SHOWNORMAL);
  }
  if (HMENU menu = GetSystemMenu(mWindow, FALSE)) {
    EnableMenuItem(menu, SC_SIZE, MF_BYCOMMAND | MFS_DISABLED | MFS_GRAYED);
    // Besides Size, the first four system menu entries are greyed by position.
    for (UINT i = 0; i < 4; ++i) EnableMenuItem(menu, i, MF_BYPOSITION | MFS_DISABLED | MFS_GRAYED);
  }
  // The facade pointer, not this object, goes into the extra window bytes; WindowProc reaches this
  // object through GetImpl. Messages sent before this point go to DefWindowProcA.
  SetWindowLongPtrA(mWindow, 0, reinterpret_cast<LONG_PTR>(TPlatform::Get()));
  SetActiveWindow(mWindow);
}

// Without a stored facade, during creation or after the destructor cleared it, messages get ANSI
// default handling.
LRESULT CALLBACK TPlatformImpl::WindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  auto* platform = reinterpret_cast<TPlatform*>(GetWindowLongPtrA(hwnd, 0));
  if (platform) return platform->GetImpl()->HandleMessage(hwnd, msg, wParam, lParam);
  return DefWindowProcA(hwnd, msg, wParam, lParam);
}

// Most cases only set flags that GetEvent turns into events later. def answers with the default
// procedure of the same character set as the class.
LRESULT TPlatformImpl::HandleMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  auto def = [&](LPARAM l) { return mUnicode ? DefWindowProcW(hwnd, msg, wParam, l) : DefWindowProcA(hwnd, msg, wParam, l); };
  TDxDisplayHandler* display = GetDisplayHandler();
  switch (msg) {
    case WM_DESTROY:
      // The resulting WM_QUIT reaches the game as kEventQuit.
      PostQuitMessage(0);
      return 0;
    case WM_SIZE:
      // Minimising hides, and restoring or maximising shows; other size kinds leave visibility
      // alone.
      if (wParam == SIZE_MINIMIZED) SetVisibility(false);
      else if (wParam == SIZE_RESTORED || wParam == SIZE_MAXIMIZED || wParam == SIZE_MAXSHOW) SetVisibility(true);
      return def(lParam);
    case WM_PAINT:
      if (mWindowManager) mWindowManager->Invalidate();
      mRepaintRequested = true;
      return def(lParam);
    case WM_CLOSE:
      // Only a flag: the window stays, and GetEvent reports kEventClose so the game decides what
      // to do.
      mCloseRequested = true;
      return 0;
    case WM_ERASEBKGND:
      // Background erasing is skipped; the display paints the whole client area.
      return 1;
    case WM_ACTIVATEAPP:
      ChangeActivation(wParam == 1);
      return def(lParam);
    case WM_SETCURSOR:
      // Inside the client area the display sets the cursor. Returning 1 stops Windows from setting
      // the class cursor.
      if (LOWORD(static_cast<DWORD_PTR>(lParam)) == HTCLIENT && display) {
        display->ApplySystemCursor();
        return 1;
      }
      return def(lParam);
    case WM_MOUSEACTIVATE:
      // The time is kept so that ClickFiltered can drop the click that activated the window.
      if (!mEmbedded) {
        mActivationClickPending = true;
        mActivationTime = static_cast<int>(GetTimer());
      }
      return def(lParam);
    case WM_WINDOWPOSCHANGING: {
      auto* pos = reinterpret_cast<WINDOWPOS*>(lParam);
      // A top-level windowed game cannot be resized: each new size becomes the viewport plus frame
      // and caption. With an 800x600 viewport, a 4-pixel frame and a 19-pixel caption, that is
      // 808x627.
      if (pos && !mEmbedded && !IsPqMode() && !(pos->flags & SWP_NOSIZE) && !IsFullScreen() && display) {
        pos->cx = display->GetViewportWidth() + 2 * GetSystemMetrics(SM_CXFRAME);
        pos->cy = display->GetViewportHeight() + 2 * GetSystemMetrics(SM_CYFRAME) + GetSystemMetrics(SM_CYCAPTION);
      }
      return def(lParam);
    }
    case WM_WINDOWPOSCHANGED: {
      auto* pos = reinterpret_cast<WINDOWPOS*>(lParam);
      if (!pos) return def(lParam);
      int cx = pos->cx, cy = pos->cy;
      if (pos->flags & SWP_NOSIZE) {
        RECT r{};
        GetWindowRect(hwnd, &r);
        cx = r.right - r.left;
        cy = r.bottom - r.top;
      }
      int x = pos->x, y = pos->y;
      if (pos->flags & SWP_NOMOVE) {
        RECT r{};
        GetWindowRect(hwnd, &r);
        x = r.left;
        y = r.top;
      }
      // A zero size, or a position beyond -10000, counts as off screen: the window is marked
      // hidden and deactivated. The first placement back on screen reactivates it once.
      if (cx != 0 && cy != 0 && x >= -10000 && y >= -10000) {
        mHidden = false;
        if (mWentOffScreen) {
          mWentOffScreen = false;
          ChangeActivation(true);
        }
      } else {
        mHidden = true;
        ChangeActivation(false);
        mWentOffScreen = true;
      }
      return def(lParam);
    }
    case WM_DISPLAYCHANGE:
      // Desktop data is refreshed only while the game is not visible.
      if (!mVisible && display) display->UpdateDesktopInfo();
      return def(lParam);
    case WM_NCHITTEST: {
      const LRESULT hit = def(lParam);
      // The maximise button, every sizing edge and the size grip answer as nowhere, so dragging
      // cannot resize the window.
      return (hit == HTSIZE || (hit >= HTMAXBUTTON && hit <= HTBORDER)) ? HTNOWHERE : hit;
    }
    case WM_TIMER:
      // The 250 ms timer from SetDisplayMode only ends idle waits; its message needs no work.
      return 0;
    case WM_INITMENUPOPUP:
      GreySizeCommand(hwnd);
      return 0;
    case WM_MOUSEMOVE:
      if (display) {
        // The display maps the pointer, and the default procedure receives the mapped coordinates.
        const POINT p = display->MoveCursor(GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam));
        return def(MAKELPARAM(static_cast<WORD>(p.x), static_cast<WORD>(p.y)));
      }
      return def(lParam);
    case WM_MOUSELEAVE:
      // Tracking is marked off, so the next move arms hover and leave tracking again; GetEvent
      // reports the leave.
      if (display) display->HideCursor();
      mHoverTracking = false;
      mMouseLeft = true;
      mLeaveTracking = false;
      return 0;
    case WM_USER:
      if (TGameState* state = TGameState::Get())
        state->SetState("windowmessage", str::Format("%llu", static_cast<unsigned long long>(wParam)));
      return 1;
    case WM_USER + 2:
      // Passed on unchanged to the host window.
      SendMessageA(gHostWindow, WM_USER + 2, wParam, lParam);
      return 1;
    case WM_USER + 100:
      return 1;
    default:
      return def(lParam);
  }
}

// mVisibilityChanged is toggled, not set. A hide followed by a show before GetEvent runs cancels
// out, and no event is reported.
void TPlatformImpl::SetVisibility(bool visible) {
  if (visible == mVisible) return;
  if (mSoundManager) mSoundManager->Enable(visible);
  mVisibilityChanged = !mVisibilityChanged;
  mVisible = visible;
}

// Activation drives visibility and sound. mActivationChanged stays set until GetEvent reports it.
void TPlatformImpl::ChangeActivation(bool active) {
  if (active == mActive) return;
  SetVisibility(active);
  mActive = active;
  mActivationChanged = true;
  if (active) {
    if (mSoundManager) mSoundManager->Enable(true);
    mHidden = false;
  } else {
    if (mSoundManager) mSoundManager->Enable(false);
    if (IsFullScreen()) {
      mHidden = true;
      // Its picture stays on the screen under the active window, and hidden it draws no cursor
      // there: the last one drawn goes too, or it would stay where the pointer left it. Set after
      // the flag, a round of the cursor thread cannot draw it again.
      if (TDxDisplayHandler* display = GetDisplayHandler()) display->LiftCursor();
    }
  }
}

// In PQ mode full screen goes to the host and the display stays windowed. Embedded, the picture is
// scaled to the parent's client width: a 1024-pixel parent for an 800-pixel mode gives 1.28, and a
// width of 0 keeps 1.0.
void TPlatformImpl::SetDisplayMode(int width, int height, bool fullScreen) {
  if (IsPqMode()) {
    SetFullScreen(fullScreen);
    fullScreen = false;
  }
  mScale = 1.0f;
  if (mEmbedded) {
    RECT client{};
    GetClientRect(mExternalWindowParent, &client);
    const unsigned w = static_cast<unsigned>(width);
    if (w != 0) mScale = static_cast<float>(client.right - client.left) / static_cast<float>(w);
    fullScreen = false;
  }
  TRenderer* renderer = TRenderer::Get();
  TDxDisplayHandler* display = GetDisplayHandler();
  if (display)
    display->SetDisplay(width, height, fullScreen, false, false, gHostWindow != nullptr);
  else
    LogPrintf("SetDisplayMode %dx%d: display not available", width, height);
  // Every set-up calibrates: a new mode may bring another device and line rule.
  if (!mVectorDraw) mVectorDraw = new TQvMiniVecDraw();
  mVectorDraw->Calibrate();
  // The new mode starts cleared to transparent black.
  renderer->FillRect(TRect(0, 0, width, height), TColor(0, 0, 0, 0), nullptr);
  if (display) display->TestTexelOffset();
  // Timer id 0 every 250 ms; its messages end WaitWhileIdle's wait.
  if (mWindow) SetTimer(mWindow, 0, 250, nullptr);
}

// In PQ mode it records the request, tells the host with WM_USER (wParam 1 or 0), keeps the
// display windowed and always returns true.
bool TPlatformImpl::SetFullScreen(bool on) {
  TDxDisplayHandler* display = GetDisplayHandler();
  if (IsPqMode()) {
    gPqFullScreen = on;
    SendMessageA(gHostWindow, WM_USER, on ? 1 : 0, 0);
    if (display) display->SetFullScreen(false);
    return true;
  }
  return display ? display->SetFullScreen(on) : false;
}

bool TPlatformImpl::IsFullScreen() {
  if (IsPqMode()) return gPqFullScreen;
  TDxDisplayHandler* display = GetDisplayHandler();
  return display ? display->IsFullScreen() : false;
}

// In PQ mode the game counts as foreground when the foreground window is its window or any
// ancestor of it.
bool TPlatformImpl::IsForeground() {
  HWND fg = GetForegroundWindow();
  if (!fg || !mWindow) return false;
  if (!IsPqMode()) return fg == mWindow;
  for (HWND w = mWindow; w; w = GetParent(w))
    if (w == fg) return true;
  return false;
}

// Writes the scale when asked and returns whether the game is embedded; the scale applies only
// then.
bool TPlatformImpl::GetScale(float* scale) const {
  if (scale) *scale = mScale;
  return mEmbedded;
}

void TPlatformImpl::StoreBuildTag() { SetConfig("buildtag", mInternalName); }

bool TPlatformImpl::IsDisplayReady() {
  TDxDisplayHandler* display = GetDisplayHandler();
  return display && display->IsReady();
}

// True when a new frame may be drawn: the surfaces exist and the last flip or blit has completed.
bool TPlatformImpl::IsDisplayBusy() {
  TDxDisplayHandler* display = GetDisplayHandler();
  TDXContext* context = display ? display->GetContext() : nullptr;
  return context && context->IsFlipDone();
}

void TPlatformImpl::OnOutOfVideoMemory() {
  if (TDxDisplayHandler* display = GetDisplayHandler()) display->OnOutOfVideoMemory();
}

// While hidden it only sleeps 50 ms. GetEvent calls it on each full-screen idle pass, so the sleep
// also slows that loop.
void TPlatformImpl::BringToTop() {
  if (mHidden) {
    ::Sleep(50);
    return;
  }
  if (!(GetWindowLongA(mWindow, GWL_EXSTYLE) & static_cast<LONG>(WS_EX_TOPMOST)))
    LogPrintf("Window does NOT have topmost style");
  if (GetForegroundWindow() != mWindow && !SetForegroundWindow(mWindow))
    LogPrintf("Error using BringWindowToTop: %x", static_cast<unsigned>(GetLastError()));
  SetActiveWindow(mWindow);
  RECT r{};
  // A window moved from the origin is shown normal again.
  if (GetWindowRect(mWindow, &r) && (r.left != 0 || r.top != 0)) ShowWindow(mWindow, SW_SHOWNORMAL);
  HWND top = GetTopWindow(nullptr);
  TDxDisplayHandler* display = GetDisplayHandler();
  // When another visible window is first in z-order, the game window goes to the top at the
  // viewport size.
  if (top && top != mWindow && IsWindowVisible(top) && display) {
    if (!SetWindowPos(mWindow, HWND_TOP, 0, 0, display->GetViewportWidth(), display->GetViewportHeight(),
                      SWP_NOCOPYBITS | SWP_DEFERERASE))
      LogPrintf("Error using BringWindowToTop: %x", static_cast<unsigned>(GetLastError()));
  }
}

// ---- Event pump ----

void TPlatformImpl::ResetPumpForTesting() { gPendingHighSurrogate = 0; }

// Milliseconds since construction, less the time the portal reports as paused; unsigned arithmetic
// wraps rather than going negative.
uint32_t TPlatformImpl::GetTimer() const { return timeGetTime() - mStartTick - MsnZoneGetPausedTime(); }

int32_t TPlatformImpl::KeyboardModifiers() const {
  int32_t mods = 0;
  // The high bit of GetKeyState means the key is down now.
  if (GetKeyState(VK_SHIFT) & 0x8000) mods |= kModShift;
  if (GetKeyState(VK_CONTROL) & 0x8000) mods |= kModControl;
  return mods;
}

// Reads the pointer as it is now, not as it was when the message was queued. Coordinates are cut
// to 16 bits.
void TPlatformImpl::PointerPosition(TPlatformEvent* out) const {
  POINT p{0, 0};
  if (TDxDisplayHandler* display = GetDisplayHandler()) {
    p = display->GetCursorPosition();
  } else if (mWindow && GetCursorPos(&p)) {
    ScreenToClient(mWindow, &p);
  }
  out->x = static_cast<int16_t>(p.x);
  out->y = static_cast<int16_t>(p.y);
}

// A button is where the pointer was when it went down or up, not where it is when the event is
// read: a pointer moved on during a slow frame would otherwise take the click elsewhere.
void TPlatformImpl::PointerPositionAt(POINT screen, TPlatformEvent* out) const {
  POINT p = screen;
  if (TDxDisplayHandler* display = GetDisplayHandler()) {
    p = display->PictureFromScreen(screen);
  } else if (mWindow) {
    ScreenToClient(mWindow, &p);
  }
  out->x = static_cast<int16_t>(p.x);
  out->y = static_cast<int16_t>(p.y);
}

// True drops the button message. A click within 400 ms of a mouse activation is dropped:
// activation at 1000 and a press at 1150 gives 150, so it goes. The first button up clears the
// pending mark. Movies skip this test, and movieInput drops every click.
bool TPlatformImpl::ClickFiltered(UINT msg) {
  const bool buttonUp = msg == WM_LBUTTONUP || msg == WM_RBUTTONUP || msg == WM_MBUTTONUP || msg == WM_XBUTTONUP;
  if (mActivationClickPending && !(mWindowManager && mWindowManager->movieShowing)) {
    if (buttonUp) mActivationClickPending = false;
    if (GetTimer() - static_cast<uint32_t>(mActivationTime) < 400u) return true;
  }
  return mWindowManager && mWindowManager->movieInput;
}

void TPlatformImpl::TranslateEvent(const MSG& msg, TPlatformEvent* out) {
  *out = TPlatformEvent{kEventNone, 0, 0, 0, 0};
  // Focus is taken only when hosted, so a click moves the keyboard from the host into the game.
  // Capture keeps the button up coming when it is released outside the window.
  auto focusAndCapture = [&] {
    if (gHostWindow) SetFocus(mWindow);
    SetCapture(mWindow);
  };
  auto requestHover = [&] {
    TRACKMOUSEEVENT tme{sizeof(TRACKMOUSEEVENT), TME_HOVER, mWindow, HOVER_DEFAULT};
    // TrackMouseEvent fires once, so hover and leave tracking are armed again after each report.
    mHoverTracking = TrackMouseEvent(&tme) != FALSE;
  };
  const unsigned vk = static_cast<unsigned>(msg.wParam);
  const int32_t extended = (msg.lParam & KF_EXTENDED_BIT) ? kModExtended : 0;
  const bool alt = (msg.lParam & KF_ALTDOWN_BIT) != 0;
  switch (msg.message) {
    case WM_PAINT: {
      PAINTSTRUCT ps{};
      BeginPaint(mWindow, &ps);
      EndPaint(mWindow, &ps);
      mHoverTracking = false;
      out->type = kEventRepaint;
      return;
    }
    case WM_QUIT:
      out->type = kEventQuit;
      return;
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN:
      // WM_KEYDOWN, or a system key without Alt such as F10, counts as a plain key.
      if (msg.message == WM_KEYDOWN || !alt) {
        int32_t mods = KeyboardModifiers() | extended;
        // Control and Alt held for a plain key is AltGr: Alt is told too, so that AltGr+V, a letter
        // on many layouts, is not taken for Ctrl+V.
        if ((mods & kModControl) && (GetKeyState(VK_MENU) & 0x8000)) mods |= kModAlt;
        // Insert passes only with Shift alone, the extended bit aside: Shift+Insert is reported,
        // plain or Ctrl+Insert gives no event.
        if (vk == VK_INSERT && (mods & ~kModExtended) != kModShift) return;
        out->type = kEventKeyDown;
        out->key = KeyDownCode(vk);
        out->modifiers = mods;
        return;
      }
      if (vk == VK_RETURN) {
        // Alt+Enter toggles full screen, except when embedded outside PQ mode.
        if (mEmbedded && !IsPqMode()) return;
        TDxDisplayHandler* display = GetDisplayHandler();
        if (IsPqMode()) {
          SetFullScreen(!IsFullScreen());
        } else if (display) {
          display->SetFullScreen(!display->IsFullScreen());
        }
        out->type = kEventFullScreen;
        // Reports the display's own state; in PQ mode the display stays windowed, so this is 0.
        out->key = display && display->IsFullScreen() ? 1 : 0;
        return;
      }
      if (vk == VK_F1) {
        TRenderer::Get()->ToggleDebugOverlay();
        return;
      }
      // Any other Alt key comes as its raw virtual key with kModAlt.
      out->type = kEventKeyDown;
      out->key = static_cast<int32_t>(vk);
      out->modifiers = kModAlt | KeyboardModifiers() | extended;
      return;
    case WM_KEYUP:
      out->type = kEventKeyUp;
      // Key ups carry neither the extended flag nor the AltGr addition.
      out->key = KeyUpCode(vk);
      out->modifiers = KeyboardModifiers();
      return;
    case WM_CHAR:
      if (!mUnicode) {
        out->type = kEventChar;
        out->key = static_cast<int32_t>(msg.wParam);
        out->modifiers = KeyboardModifiers();
        return;
      } else {
        const auto c = static_cast<char16_t>(msg.wParam);
        // A high surrogate is held with no event. A low surrogate with nothing held is dropped.
        // U+1F600 arrives as 0xD83D then 0xDE00: 0x3D * 1024 + 0x200 + 0x10000 = 0x1F600.
        if (c >= 0xD800 && c <= 0xDBFF) {
          gPendingHighSurrogate = c;
          return;
        }
        if (c >= 0xDC00 && c <= 0xDFFF) {
          if (!gPendingHighSurrogate) return;
          out->type = kEventUnicodeChar;
          out->key = (gPendingHighSurrogate - 0xD800) * 1024 + (c - 0xDC00) + 0x10000;
          gPendingHighSurrogate = 0;
          return;
        }
        out->type = kEventUnicodeChar;
        out->key = c;
        return;
      }
    case WM_MOUSEMOVE:
      out->type = kEventMouseMove;
      PointerPosition(out);
      if (!mHoverTracking) requestHover();
      if (!mLeaveTracking) {
        TRACKMOUSEEVENT tme{sizeof(TRACKMOUSEEVENT), TME_LEAVE, mWindow, 0};
        mLeaveTracking = TrackMouseEvent(&tme) != FALSE;
      }
      return;
    case WM_MOUSEHOVER:
      requestHover();
      out->type = kEventMouseHover;
      PointerPosition(out);
      return;
    case WM_CAPTURECHANGED:
      // Capture taken by another window counts as the pointer leaving.
      if (reinterpret_cast<HWND>(msg.lParam) != mWindow) out->type = kEventMouseLeave;
      return;
    default:
      break;
  }

  // Shift and Control are read from the message, as they were when the button moved.
  const int32_t mouseMods = ((msg.wParam & MK_SHIFT) ? kModShift : 0) | ((msg.wParam & MK_CONTROL) ? kModControl : 0);
  switch (msg.message) {
    // Only these button messages go on. Every other message leaves the event at kEventNone, and so
    // does a click that ClickFiltered drops.
    case WM_LBUTTONDOWN: case WM_LBUTTONUP: case WM_RBUTTONDOWN: case WM_RBUTTONUP: case WM_MBUTTONDOWN:
    case WM_MBUTTONUP: case WM_MOUSEWHEEL: case WM_XBUTTONDOWN:
      if (ClickFiltered(msg.message)) return;
      break;
    default:
      return;
  }
  switch (msg.message) {
    case WM_LBUTTONDOWN:
      focusAndCapture();
      out->type = kEventMouseDown;
      out->modifiers = mouseMods;
      break;
    case WM_LBUTTONUP:
      ReleaseCapture();
      out->type = kEventMouseUp;
      break;
    case WM_RBUTTONDOWN:
      focusAndCapture();
      out->type = kEventMouseButton;
      out->key = kButtonRightDown;
      out->modifiers = mouseMods;
      break;
    case WM_RBUTTONUP:
      ReleaseCapture();
      out->type = kEventMouseButton;
      out->key = kButtonRightUp;
      break;
    case WM_MBUTTONDOWN:
      focusAndCapture();
      out->type = kEventMouseButton;
      out->key = kButtonMiddleDown;
      out->modifiers = mouseMods;
      break;
    case WM_MBUTTONUP:
      ReleaseCapture();
      out->type = kEventMouseButton;
      out->key = kButtonMiddleUp;
      break;
    case WM_MOUSEWHEEL:
      out->type = kEventMouseButton;
      // Only the wheel's direction is kept, not its distance.
      out->key = GET_WHEEL_DELTA_WPARAM(msg.wParam) > 0 ? kButtonWheelForward : kButtonWheelBackward;
      out->modifiers = mouseMods;
      break;
    case WM_XBUTTONDOWN:
      focusAndCapture();
      if (msg.wParam & MK_XBUTTON1) {
        out->key = kButtonX1Down;
      } else if (msg.wParam & MK_XBUTTON2) {
        out->key = kButtonX2Down;
      } else {
        // An X button press with neither flag set gives no event.
        return;
      }
      out->type = kEventMouseButton;
      break;
    default:
      return;
  }
  // msg.pt is the screen position when the message was queued.
  PointerPositionAt(msg.pt, out);
}

// The checks run in a fixed order and each one returns: host lost, first-call state, host wait,
// visibility, quit while the display is lost, display restore, display recreated, repaint,
// activation, close, mouse left, one queued message, then idle.
void TPlatformImpl::GetEvent(TPlatformEvent* out) {
  *out = TPlatformEvent{kEventNone, 0, 0, 0, 0};
  // Only an idle that follows an idle waits: after anything else the game gets its idle pass
  // (and draws what changed) at once.
  const bool quiet = mIdleReported;
  mIdleReported = false;
  auto dispatch = [&](const MSG& m) {
    TranslateMessage(&m);
    if (mUnicode)
      DispatchMessageW(&m);
    else
      DispatchMessageA(&m);
  };
  if (HostWindowLost()) {
    out->type = kEventQuit;
    return;
  }
  if (!gFirstCallDone) {
    gFirstCallDone = true;
    // The first call publishes "loadbroadcast" and then "sessionready". Portal modes space the two
    // by 500 ms.
    if (TGameState* state = TGameState::Get()) state->SetStateInt("loadbroadcast", 0);
    // The pause only spaces the portal host's LoadBroadcast and SessionReady; without a portal
    // nobody hears them and start-up does not wait.
    if (IsMsnMode() || IsZylomMode()) ::Sleep(500);
    if (TGameState* state = TGameState::Get()) state->SetStateInt("sessionready", 0);
  }
  // While the game state asks to wait, host messages are pumped one per wake, and no game event is
  // produced. A quit ends the loop and, through mQuitSeen, all later waits.
  for (TGameState* state = TGameState::Get(); !mQuitSeen && state && state->QueryWait(); state = TGameState::Get()) {
    // Host commands arrive as messages: sleep until one does (or a while has passed).
    MsgWaitForMultipleObjects(0, nullptr, FALSE, kHostWaitMs, QS_ALLINPUT);
    if (HostWindowLost()) {
      mQuitSeen = true;
      out->type = kEventQuit;
      return;
    }
    MSG m{};
    if (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
      if (m.message == WM_QUIT) {
        mQuitSeen = true;
        out->type = kEventQuit;
        return;
      }
      dispatch(m);
    }
  }
  TDxDisplayHandler* display = GetDisplayHandler();
  // notReady is false when there is no display at all.
  const bool notReady = display && !display->IsReady();
  if (mVisibilityChanged) {
    mVisibilityChanged = false;
    // A hide resets the display's frame count.
    if (!mVisible && display) display->ResetFrameCount();
    out->type = kEventActivate;
    out->key = mVisible ? 1 : 0;
    return;
  }
  MSG m{};
  // While the display is lost only WM_QUIT is taken, so a quit is not held up behind restores.
  if (notReady && PeekMessageA(&m, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) {
    mQuitSeen = true;
    out->type = kEventQuit;
    return;
  }
  if (!mHidden && mVisible && notReady) {
    // Returns kEventNone after the restore attempt; the next call checks again.
    display->Restore();
    return;
  }
  if (mDisplayRecreated) {
    mDisplayRecreated = false;
    out->type = kEventDisplayRecreated;
    return;
  }
  if (mRepaintRequested) {
    mRepaintRequested = false;
    out->type = kEventRepaint;
    if (notReady && !mHidden) display->Restore();
    return;
  }
  if (mActivationChanged) {
    mActivationChanged = false;
    out->type = kEventActivate;
    out->key = mActive ? 1 : 0;
    return;
  }
  if (mCloseRequested) {
    mCloseRequested = false;
    // A close first finishes any running movie script.
    if (mWindowManager && mWindowManager->GetScript()) mWindowManager->GetScript()->FinishMovie();
    out->type = kEventClose;
    return;
  }
  if (mMouseLeft) {
    mMouseLeft = false;
    out->type = kEventMouseLeave;
    PointerPosition(out);
    return;
  }
  if (mUnicode ? PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE) : PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
    TranslateEvent(m, out);
    // mQuitSeen stops the host-wait loop in later calls.
    if (m.message == WM_QUIT) mQuitSeen = true;
    // Embedded, right clicks stay with the game so the host shows no menu of its own.
    const bool right = m.message == WM_RBUTTONDOWN || m.message == WM_RBUTTONUP;
    if (!(mEmbedded && m.hwnd == mWindow && right)) dispatch(m);
    return;
  }
  // A visible full-screen game is pushed to the top on each idle pass.
  if (display && display->IsFullScreen() && mVisible && !mVisibilityChanged) BringToTop();
  if (mSoundManager) mSoundManager->DispatchFinished();
  mTaskList.Update(0);
  out->type = kEventIdle;
  mIdleReported = true;
  if (quiet) WaitWhileIdle();
}

// Any page's game ends with its page, in it or full screen outside it: a host killed outright
// takes the game's window with it only while the game is in the page. The window layer wakes the
// pump as the host window goes.
bool TPlatformImpl::HostWindowLost() const {
  // Only hosted modes check this. With no external parent the host is never treated as lost.
  return (mEmbedded || IsZylomMode() || IsPqMode()) && mExternalWindowParent && !IsWindow(mExternalWindowParent);
}

// Keeps the earliest wake asked for. The signed difference survives wrap: due 100 against mWakeDue
// 200 gives -100, so 100 replaces 200.
void TPlatformImpl::WakeWithin(uint32_t milliseconds) {
  const uint32_t due = GetTimer() + milliseconds;
  if (!mWakeRequested || static_cast<int32_t>(due - mWakeDue) < 0) mWakeDue = due;
  mWakeRequested = true;
}

// Usable from any thread: the posted WM_NULL ends the pump's MsgWaitForMultipleObjects, and the
// message does nothing.
void TPlatformImpl::WakeEventPump() {
  if (const DWORD thread = gStopThread.load()) PostThreadMessageA(thread, WM_NULL, 0, 0);
}

// The shortest of kIdleWaitMs and every pending need. Tasks ready in 30 ms with a wake due in 12
// ms give 12. A need already due gives 0, and then no wait happens.
uint32_t TPlatformImpl::IdleWaitLimit() {
  uint32_t limit = kIdleWaitMs;
  // Per-frame tasks (the platform's and the top screen's) run on every idle pass, and so does a
  // redraw the window manager still owes; finished sounds are handed over on one.
  auto until = [&limit](int ms) { limit = std::min(limit, static_cast<uint32_t>(std::max(ms, 0))); };
  if (IsAsleep()) {
    // Minimised or behind another program, the screen's clock stands still and nothing is drawn:
    // the tasks get a look now and then. Input, a restore or an activation wakes the loop at once.
    limit = kAsleepWaitMs;
  } else {
    until(mTaskList.MsUntilReady());
    TWindow* top = mWindowManager ? mWindowManager->GetTopModal() : nullptr;
    if (top && top->IsKindOf(TModalWindow::ClassId())) until(static_cast<TModalWindow*>(top)->GetTaskList()->MsUntilReady());
    // A redraw the window manager owes, on a screen that can show it (not minimised, display up).
    if (mWindowManager && mWindowManager->IsRedrawNeeded() && mVisible && !mHidden && IsDisplayReady())
      limit = std::min(limit, kFrameWaitMs);
  }
  if (mSoundManager && (mSoundManager->GetActiveCount() > 0 || mSoundManager->GetFinishedCount() > 0))
    limit = std::min(limit, kSoundDispatchMs);
  // A wake already overdue gives 0.
  if (mWakeRequested) {
    const int32_t left = static_cast<int32_t>(mWakeDue - GetTimer());
    limit = std::min(limit, static_cast<uint32_t>(std::max(left, 0)));
  }
  return limit;
}

// Hosted-page mode is never asleep, even when not visible.
bool TPlatformImpl::IsAsleep() const {
  // A host page's game keeps its pace when the page has the focus rather than the game.
  return !mVisible && !RunsForHostPage(gCommandLine);
}

void TPlatformImpl::WaitWhileIdle() {
  const uint32_t limit = IdleWaitLimit();
  // A message, a window timer or the limit ends the wait; nothing polls meanwhile.
  if (limit > 0) {
    // The marks are set before the wait and cleared after it, so the cursor thread can doze only
    // during the wait itself.
    mMainAsleep = IsAsleep();
    mMainIdle = true;
    const DWORD woken = MsgWaitForMultipleObjects(0, nullptr, FALSE, limit, QS_ALLINPUT);
    mMainIdle = false;
    // Input may start work that keeps this thread from the pointer: the cursor thread takes over.
    if (woken != WAIT_TIMEOUT && mCursorDozing.exchange(false) && mCursorWake) SetEvent(mCursorWake);
  }
  // The wake request ends once its time has passed; an earlier wake keeps it.
  if (mWakeRequested && static_cast<int32_t>(GetTimer() - mWakeDue) >= 0) mWakeRequested = false;
}

// ---- Small services ----

bool TPlatformImpl::StringToClipboard(const str& text) {
  // Copies the text with its terminator as CF_TEXT, in either character mode. The clipboard owns
  // the block once SetClipboardData has it.
  if (!OpenClipboard(mWindow)) return false;
  EmptyClipboard();
  const SIZE_T size = static_cast<SIZE_T>(text.Length()) + 1;
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, size);
  if (!block) {
    CloseClipboard();
    return false;
  }
  if (void* p = GlobalLock(block)) {
    std::memcpy(p, text.CStr(), size);
    GlobalUnlock(block);
  }
  SetClipboardData(CF_TEXT, block);
  CloseClipboard();
  return true;
}

str TPlatformImpl::GetClipboardText() {
  // Requires CF_TEXT, which Windows supplies from Unicode text too. In Unicode mode the Unicode
  // form is read and converted to UTF-8.
  if (!IsClipboardFormatAvailable(CF_TEXT)) return str();
  if (!OpenClipboard(mWindow)) return str();
  str result;
  if (mUnicode && IsClipboardFormatAvailable(CF_UNICODETEXT)) {
    if (HANDLE h = GetClipboardData(CF_UNICODETEXT)) {
      if (const auto* p = static_cast<const char16_t*>(GlobalLock(h))) {
        result = Utf16ToUtf8(p);
        GlobalUnlock(h);
      }
    }
  } else if (HANDLE h = GetClipboardData(CF_TEXT)) {
    if (const auto* p = static_cast<const char*>(GlobalLock(h))) {
      result = p;
      GlobalUnlock(h);
    }
  }
  CloseClipboard();
  return result;
}

void TPlatformImpl::SetWindowTitle(const str& title) {
  if (!mWindow) return;
  if (mUnicode) {
    const std::u16string wide = Utf8ToUtf16(title.CStr());
    SetWindowTextW(mWindow, reinterpret_cast<LPCWSTR>(wide.c_str()));
  } else {
    SetWindowTextA(mWindow, title.CStr());
  }
}

// Case-insensitive prefix test; null is never a web link.
bool IsWebLink(const char* url) {
  if (!url) return false;
  return strncasecmp(url, "http://", 7) == 0 || strncasecmp(url, "https://", 8) == 0;
}

void TPlatformImpl::OpenBrowser(const char* url) {
  // In PQ full screen the host's top-level window is minimised first so the browser can be seen.
  if (IsPqMode() && gPqFullScreen && mExternalWindowParent) {
    HWND top = mExternalWindowParent;
    while (HWND parent = GetParent(top)) top = parent;
    ShowWindow(top, SW_MINIMIZE);
  }
  // Only web links are opened, always by the desktop's own handler: the command line can carry
  // page data, so it never chooses the program that runs.
  if (!IsWebLink(url)) {
    LogPrintf("OpenBrowser: refused a link that is not http: or https:");
    return;
  }
  ShellExecuteA(mWindow, "open", url, nullptr, nullptr, SW_SHOWNORMAL);
}

// Reacts to three keys and ignores the rest. "viewportscale" sets mScale only until SetDisplayMode
// resets it.
void TPlatformImpl::OnSetConfig(const str& key, const str& value) {
  if (key == str("vsync")) {
    if (TDxDisplayHandler* display = GetDisplayHandler()) display->SetVSync(value.ToInt() != 0);
  } else if (key == str("memorymax")) {
    // The maximum is passed to SetLogDirectory as the text "__MEMORYMAX__=" followed by the
    // number.
    SetLogDirectory(str::Format("__MEMORYMAX__=%d", value.ToInt()).CStr());
  } else if (key == str("viewportscale")) {
    mScale = value.ToFloat();
  }
}

// Non-direct calls store the image and hotspot as the game's cursor, even while it is hidden, and
// do nothing more then. A null image means the built-in arrow. Direct calls go straight to the
// display and store nothing.
void TPlatformImpl::SetCursor(const std::shared_ptr<TTexture>& image, int hotX, int hotY, bool direct) {
  std::shared_ptr<TTexture> use = image;
  if (!direct) {
    mCursorTexture = image;
    mCursorHotX = hotX;
    mCursorHotY = hotY;
    if (!mCursorVisible) return;
    if (!use) {
      // The built-in arrow, made once a display exists to hold its surface: the memory file
      // "__systemcursor__.png", loaded with TTexture::GetSimple.
      if (!mSystemCursorTexture && GetDisplayHandler()) mSystemCursorTexture = MakeArrowCursorTexture();
      use = mSystemCursorTexture;
    }
  }
  if (TDxDisplayHandler* display = GetDisplayHandler()) display->SetCursorImage(use, hotX, hotY, direct);
  // The class cursor is cleared, so Windows does not draw its arrow over the display's cursor.
  if (mWindow) SetClassLongA(mWindow, GCL_HCURSOR, 0);
}

// A repeated state does nothing; otherwise the display is told when one exists.
void TPlatformImpl::ShowCursor(bool visible) {
  if (visible == mCursorVisible) return;
  mCursorVisible = visible;
  if (TDxDisplayHandler* display = GetDisplayHandler()) display->ShowCursor(visible);
}
