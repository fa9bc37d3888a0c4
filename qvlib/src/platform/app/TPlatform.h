// The platform facade: the one object through which the program reaches the platform. Its
// constructor initialises the engine core; its destructor is the program's shutdown sequence.
#pragma once
#include <cstdint>
#include <memory>

#include "app/TPlatformEvent.h"
#include "app/TPlatformImpl.h"
#include "ui/TTaskList.h"
#include "base/str.h"

class TPlatform {
 public:
  explicit TPlatform(TPlatformImpl* impl);
  ~TPlatform();
  TPlatform(const TPlatform&) = delete;
  TPlatform& operator=(const TPlatform&) = delete;

  // Null before the constructor finished and from the middle of the shutdown on.
  static TPlatform* Get();

  str GetProductName() const { return mImpl->mProductName; }
  str GetVersion() const { return mImpl->mVersion; }
  static void SetDataFolders(const str& user, const str& common, const str& desktop);
  void SetWindowTitle(const str& title) { mImpl->SetWindowTitle(title); }
  void CreateMainWindow() { mImpl->CreateMainWindow(); }
  bool IsForeground() { return mImpl->IsForeground(); }
  bool SetFullScreen(bool on) { return mImpl->SetFullScreen(on); }
  bool IsFullScreen() { return mImpl->IsFullScreen(); }
  void GetEvent(TPlatformEvent* out) { mImpl->GetEvent(out); }
  uint32_t GetTimer() const { return mImpl->GetTimer(); }
  void Sleep(int milliseconds);
  void OpenBrowser(const char* url) { mImpl->OpenBrowser(url); }
  TStringTable* GetStringTable() const { return mImpl->mStringTable; }
  bool InitSound();
  TSoundManager* GetSoundManager() const { return mImpl->mSoundManager; }
  void PostQuitMessage(int exitCode);
  void OnOutOfVideoMemory() { mImpl->OnOutOfVideoMemory(); }
  TWindowManager* GetWindowManager() const { return mImpl->mWindowManager; }
  void AddTask(TTask* task) { mImpl->mTaskList.Add(task); }
  void RemoveTask(TTask* task) { mImpl->mTaskList.Remove(task); }
  bool StringToClipboard(const str& text) { return mImpl->StringToClipboard(text); }
  str GetClipboardText() { return mImpl->GetClipboardText(); }
  void ShowCursor(bool visible) { mImpl->ShowCursor(visible); }
  bool IsDisplayBusy() { return mImpl->IsDisplayBusy(); }
  static void CreateGuid(uint32_t* a, uint32_t* b, uint32_t* c, uint32_t* d);
  uint32_t Random() { return mImpl->mRandom.NextUInt32(); }
  TTaskList* GetTaskList() { return &mImpl->mTaskList; }
  TAssetManager* GetAssetManager() const { return mImpl->mAssetManager; }
  void AddRestoreTask(TTask* task) { mRestoreTasks.Add(task); }
  // False when the task was not registered.
  bool RemoveRestoreTask(TTask* task) { return mRestoreTasks.Remove(task); }
  TTaskList* GetRestoreTasks() { return &mRestoreTasks; }
  int GetMouseMode() const { return mImpl->mMouseMode; }
  void SetDisplayMode(int width, int height, bool fullScreen);
  void SetCursor(const std::shared_ptr<TTexture>& image, int hotX, int hotY, bool direct) {
    mImpl->SetCursor(image, hotX, hotY, direct);
  }
  HWND GetMainWindow() const { return mImpl->mWindow; }
  TPlatformImpl* GetImpl() const { return mImpl; }

  // Observes the shutdown steps (tests): called with the number of each step before it runs.
  using ShutdownObserver = void (*)(int step);
  static void SetShutdownObserver(ShutdownObserver observer);

 private:
  void Shutdown();
  TPlatformImpl* mImpl;
  TTaskList mRestoreTasks;
};
