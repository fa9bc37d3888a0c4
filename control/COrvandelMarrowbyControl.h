// The browser control: the one creatable class of MarrowbyWeb. It draws a status text; the game
// runs in a process of its own whose window is a child of the control window.
#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>

#include "GameLauncher.h"
#include "IOrvandelMarrowbyControl.h"
#include "winshim/atl.h"

class COrvandelMarrowbyControl;

// What the launcher thread is started with; it owns and frees the request.
struct LaunchRequest {
  COrvandelMarrowbyControl* control;
  HWND window;
  marrowbyweb::PageParameters parameters;
};

class COrvandelMarrowbyControl final : public winshim::atl::ControlBase,
                                       public IOrvandelMarrowbyControl,
                                       public IObjectSafety,
                                       public ISupportErrorInfo {
 public:
  explicit COrvandelMarrowbyControl(winshim::atl::Module& module);
  ~COrvandelMarrowbyControl() override;

  // IUnknown, for every interface of the object.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override;
  ULONG STDMETHODCALLTYPE AddRef() override { return InternalAddRef(); }
  ULONG STDMETHODCALLTYPE Release() override { return InternalRelease(); }

  // IDispatch, from a fixed table of names.
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override;
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, LCID locale, ITypeInfo** info) override;
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID locale,
                                          DISPID* ids) override;
  HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID riid, LCID locale, WORD flags, DISPPARAMS* params,
                                   VARIANT* result, EXCEPINFO* exception, UINT* argError) override;

  // IOrvandelMarrowbyControl
  HRESULT STDMETHODCALLTYPE GameContinue(BSTR xml) override;
  HRESULT STDMETHODCALLTYPE GameMenu() override;
  HRESULT STDMETHODCALLTYPE MuteOn() override;
  HRESULT STDMETHODCALLTYPE MuteOff() override;
  HRESULT STDMETHODCALLTYPE PauseOn() override;
  HRESULT STDMETHODCALLTYPE PauseOff() override;
  HRESULT STDMETHODCALLTYPE GameStart() override;
  HRESULT STDMETHODCALLTYPE RestartGame() override;
  HRESULT STDMETHODCALLTYPE SessionStart() override;
  HRESULT STDMETHODCALLTYPE LoadGame() override;
  HRESULT STDMETHODCALLTYPE CustomReturn(BSTR xml) override;

  // IObjectSafety
  HRESULT STDMETHODCALLTYPE GetInterfaceSafetyOptions(REFIID riid, DWORD* supported, DWORD* enabled) override;
  HRESULT STDMETHODCALLTYPE SetInterfaceSafetyOptions(REFIID riid, DWORD mask, DWORD enabled) override;

  // ISupportErrorInfo
  HRESULT STDMETHODCALLTYPE InterfaceSupportsErrorInfo(REFIID riid) override;

  // IPersistPropertyBag::Load: the page parameters.
  using ControlBase::Load;
  HRESULT STDMETHODCALLTYPE Load(IPropertyBag* bag, IErrorLog* errorLog) override;

  // The control base's hooks.
  HWND CreateControlWindow(HWND parent, RECT& pos) override;
  HRESULT OnDraw(winshim::atl::DrawInfo& di) override;
  bool ProcessWindowMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result) override;
  std::vector<winshim::atl::PersistedProperty> PropertyMap() override;
  const winshim::TypeLibrary* TypeTable() const override;
  void FinalRelease() override;

  // The game side of the control: runs detached, started once per object, with a launch
  // request (the window and the page parameters as they were when the window was made).
  static DWORD WINAPI LauncherThread(LPVOID request);
  // The launcher thread's start: it holds the library and counts in the server's lock (taken by
  // CreateControlWindow) until it has returned out of the library's code.
  static DWORD WINAPI LauncherThreadStart(LPVOID request);
  LRESULT OnGameMessage(UINT msg, WPARAM wParam, LPARAM lParam);
  // Appends the word's bytes, lowest first; true when the text is complete (its NUL came).
  bool AppendScriptBytes(uint32_t word);
  // Runs the text as script in the hosting page; dropped when the page has no script window.
  void RunPageScript(const char* text);

  // The status text OnDraw shows for the current state.
  const char* StatusText() const;

  // Shared with the launcher thread: each flag is written by one thread and read by the other.
  std::atomic<bool> launcherStarted{false};
  std::atomic<bool> launcherEnded{false};
  std::atomic<bool> gameStarted{false};
  // Teardown's request that a launcher which has not started the game yet never starts it, and
  // the running game's process; both under processMutex.
  bool stopRequested = false;
  HANDLE gameProcess = nullptr;
  std::mutex processMutex;
  // The game's window as the launcher first saw it inside the control: teardown still reaches a
  // game that has left the control for full screen.
  std::atomic<HWND> gameWindowSeen{nullptr};

  // The page parameters; replaced under parametersMutex, which the launcher takes to copy them.
  BSTR DownloadUrl = nullptr;
  BSTR Options = nullptr;
  BSTR MSN = nullptr;
  BSTR AnonymousScores = nullptr;
  BSTR HideLogos = nullptr;
  BSTR GameData = nullptr;
  std::mutex parametersMutex;

  // Event texts from the game, collected until their NUL.
  char scriptBuffer[1024];
  int32_t scriptLength = 0;

 private:
  void PostCommand(WPARAM code);
  void QuitGame();

  HWND gameWindow_ = nullptr;  // the game's window when last seen (page thread only)
};

// Posted by the launcher to the control window once the game's window is there inside it.
inline constexpr UINT kGameWindowShown = WM_APP + 1;

// Teardown asks the game to quit this often, and ends it after this long.
inline constexpr DWORD kQuitRepostMs = 100;
inline constexpr DWORD kGameTerminateMs = 5000;
