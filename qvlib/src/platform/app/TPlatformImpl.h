// The Win32 side of the platform: folders, the single-instance lock, the game window and its
// procedure, the cursor thread, the display-mode entry point and the event pump.
#pragma once
#include <atomic>
#include <memory>

#include "app/TPlatformEvent.h"
#include "ui/TTaskList.h"
#include "base/TRandom.h"
#include "base/str.h"
#include "winshim/windows.h"

class TTexture;
class TWindowManager;
class TAssetManager;
class TSoundManager;
class TStringTable;
class TQvMiniVecDraw;
class TFontCache;

extern str gWindowClassName;
extern HWND gHostWindow;
extern bool gPqFullScreen;

// http: and https: links, the only ones the platform opens.
bool IsWebLink(const char* url);

class TPlatformImpl {
 public:
  TPlatformImpl(HINSTANCE instance, HINSTANCE previousInstance, const char* commandLine, int showCommand,
                bool allowMultiple);
  ~TPlatformImpl();
  TPlatformImpl(const TPlatformImpl&) = delete;
  TPlatformImpl& operator=(const TPlatformImpl&) = delete;

  void SetupFolders(const str& gameName);
  void CreateMainWindow();
  void SetDisplayMode(int width, int height, bool fullScreen);
  bool SetFullScreen(bool on);
  bool IsFullScreen();
  bool IsForeground();
  bool GetScale(float* scale) const;
  void StoreBuildTag();
  static bool IsDisplayReady();
  bool IsDisplayBusy();
  void OnOutOfVideoMemory();
  void BringToTop();

  // Event pump and small services. With nothing to report, GetEvent sleeps until a message, a
  // window timer, or a wake-up asked for with WakeWithin (at most kIdleWaitMs) before it answers
  // kEventIdle.
  void GetEvent(TPlatformEvent* out);
  // The next idle wait ends within this many ms (a frame or an animation step that is due).
  // Main thread; the earliest request wins until it falls due. Timed tasks of the platform's
  // list and of the top screen, and a redraw the window manager owes, end the wait by themselves.
  void WakeWithin(uint32_t milliseconds);
  // Any thread: ends the main thread's idle wait now (something there needs a look).
  static void WakeEventPump();
  // How long the next idle wait may last, in ms.
  uint32_t IdleWaitLimit();
  // Minimised or inactive, stand-alone: the game's clock stands still and its loop sleeps.
  bool IsAsleep() const;
  static constexpr uint32_t kIdleWaitMs = 250;        // the longest idle wait
  static constexpr uint32_t kFrameWaitMs = 12;        // while the window manager owes a redraw
  static constexpr uint32_t kSoundDispatchMs = 100;   // while sounds play or wait to be released
  static constexpr uint32_t kAsleepWaitMs = 100;      // minimised or inactive, whatever is due
  static constexpr uint32_t kCursorDozeMs = 250;      // the cursor thread's round while the main thread idles
  static constexpr DWORD kHostWaitMs = 50;            // while a portal host holds the game
  uint32_t GetTimer() const;
  bool StringToClipboard(const str& text);
  str GetClipboardText();
  void SetWindowTitle(const str& title);
  void OpenBrowser(const char* url);
  void OnSetConfig(const str& key, const str& value);
  void SetCursor(const std::shared_ptr<TTexture>& image, int hotX, int hotY, bool direct);
  void ShowCursor(bool visible);

  // Stops the cursor thread and waits for its end (the shutdown's first step).
  void StopCursorThread();

  // Window procedure helpers.
  void SetVisibility(bool visible);
  void ChangeActivation(bool active);
  LRESULT HandleMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
  static LRESULT CALLBACK WindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);

  // Single-instance names derived from the program's full path.
  static str InstanceBaseName(const char* programPath);
  // Builds the event for one message taken from the queue (the pump's message table).
  void TranslateEvent(const MSG& msg, TPlatformEvent* out);
  static void ResetPumpForTesting();

  bool mEmbedded = false;
  bool mTestControlMode = false;
  float mScale = 1.0f;
  bool mCursorVisible = true;
  std::shared_ptr<TTexture> mCursorTexture;
  int mCursorHotX = 0;
  int mCursorHotY = 0;
  bool mDisplayRecreated = false;
  bool mVisible = true;
  bool mVisibilityChanged = false;
  bool mCloseRequested = false;
  bool mActive = true;
  bool mActivationChanged = false;
  bool mHidden = false;
  bool mRepaintRequested = false;
  str mProgramFolder;  // with a trailing separator
  str mModulePath;
  str mUserFolder;
  str mCommonFolder;
  str mDesktopFolder;
  str mStartupFolder;
  uint32_t mStartTick = 0;
  bool mActivationClickPending = false;
  int mActivationTime = 0;
  bool mHoverTracking = false;
  bool mMouseLeft = false;
  bool mLeaveTracking = false;
  TQvMiniVecDraw* mVectorDraw = nullptr;
  TFontCache* mFontCache = nullptr;  // made on first use
  TWindowManager* mWindowManager = nullptr;
  TAssetManager* mAssetManager = nullptr;
  TSoundManager* mSoundManager = nullptr;
  TStringTable* mStringTable = nullptr;
  int mMouseMode = 0;
  TRandom mRandom;
  TTaskList mTaskList;
  HINSTANCE mInstance = nullptr;
  HWND mWindow = nullptr;
  HWND mExternalWindowParent = nullptr;
  HANDLE mCursorThread = nullptr;
  std::shared_ptr<TTexture> mSystemCursorTexture;
  str mProductName;
  str mVersion;
  str mInternalName;
  bool mUnicode = false;
  HANDLE mInstanceMutex = nullptr;

 private:
  static DWORD WINAPI CursorThreadMain(LPVOID self);
  bool ClickFiltered(UINT msg);
  int32_t KeyboardModifiers() const;
  void PointerPosition(TPlatformEvent* out) const;
  void PointerPositionAt(POINT screen, TPlatformEvent* out) const;
  void WaitWhileIdle();
  bool HostWindowLost() const;
  bool mWentOffScreen = false;
  bool mIdleReported = false;  // the last event was kEventIdle
  // A quit was reported: the program is ending, and no host pause may hold the events its
  // shutdown still pumps (each would wait for a quit that already came).
  bool mQuitSeen = false;
  bool mWakeRequested = false;
  uint32_t mWakeDue = 0;  // game time
  // Wakes the cursor thread at once when it is told to stop or when the main thread leaves its
  // idle wait while the cursor thread dozes (auto-reset).
  HANDLE mCursorWake = nullptr;
  std::atomic<bool> mCursorThreadStop{false};
  // While the main thread waits idle it redraws the cursor itself on every mouse move, so a
  // cursor thread that finds the pointer at rest may doze until the main thread gets to work.
  std::atomic<bool> mMainIdle{false};
  // The main thread's wait is that of a game away from the screen: nobody sees the cursor.
  std::atomic<bool> mMainAsleep{false};
  std::atomic<bool> mCursorDozing{false};
};
