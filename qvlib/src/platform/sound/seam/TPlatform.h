// Stand-in for the platform facade until the application shell lands: only what sound needs
// (the facade pointer, the sound and asset managers, the main window). Replaced by the real
// TPlatform, whose construction and shutdown order this follows for these members.
#pragma once
#include "winshim/windows.h"

class TSoundManager;
class TAssetManager;

class TPlatform {
 public:
  // Publishes itself; owns an asset manager from the start.
  TPlatform();
  // Shutdown order: the sound manager goes first, then the facade pointer is cleared, then
  // the asset manager.
  ~TPlatform();
  TPlatform(const TPlatform&) = delete;
  TPlatform& operator=(const TPlatform&) = delete;

  static TPlatform* Get();

  // Creates the sound manager when there is none, then initialises it.
  bool InitSound();
  TSoundManager* GetSoundManager() const { return mSoundManager; }
  TAssetManager* GetAssetManager() const { return mAssetManager; }
  HWND GetMainWindow() const { return mWindow; }
  unsigned GetTimer() const;

 private:
  TSoundManager* mSoundManager = nullptr;
  TAssetManager* mAssetManager = nullptr;
  HWND mWindow = nullptr;
};
