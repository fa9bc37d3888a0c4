// Device loss, restore and the low-memory video mode.
#include "app/TPlatform.h"
#include "app/cmdline.h"
#include "ui/TWindowManager.h"
#include "assets/TAsset.h"
#include "base/ConfigMap.h"
#include "base/log.h"
#include "display/TDxDisplayHandler.h"
#include "display/dxerror.h"
#include "files/TFile.h"
#include "files/TXmlNode.h"

namespace {
// True only when a platform and its implementation exist and the implementation is active.
bool PlatformActive() {
  TPlatform* p = TPlatform::Get();
  return p && p->GetImpl() && p->GetImpl()->mActive;
}
// A window whose left edge is at −10000 or less counts as off screen; no window counts as on
// screen.
bool OffScreen() {
  TPlatform* p = TPlatform::Get();
  if (!p || !p->GetImpl() || !p->GetImpl()->mWindow) return false;
  RECT r{0, 0, 0, 0};
  return GetWindowRect(p->GetImpl()->mWindow, &r) && r.left <= -10000;
}
}  // namespace

// Sets broken and everBroken, records the time and publishes dxbroken=1 in the config.
void TDxDisplayHandler::MarkBroken() {
  mData->brokenTime = DisplayTimer();
  mData->broken = true;
  mData->everBroken = true;
  SetConfig("dxbroken", "1");
}

void TDxDisplayHandler::MarkBrokenThrottled() {
  const unsigned now = DisplayTimer();
  // Skips the mark while the last one is under 250 timer units old. When now is below 250, the
  // subtraction wraps and the mark always goes ahead.
  if (mData->everBroken && mData->brokenTime >= now - 250u) return;
  mData->broken = true;
  mData->everBroken = true;
  SetConfig("dxbroken", "1");
  mData->brokenTime = now;
}

bool TDxDisplayHandler::IsReady() {
  if (mData->broken) return false;
  // A missing core object marks the device broken, so later calls fail fast until Restore clears
  // the flag.
  if (mData->directDraw && mData->frontBuffer && mData->device) return true;
  MarkBroken();
  return false;
}

void TDxDisplayHandler::Restore() {
  TPlatformData& d = *mData;
  // Re-entry marks the device broken and sleeps instead of recursing; the guard clears inRestore
  // on every return.
  if (d.inRestore) {
    MarkBroken();
    PlatformSleep(50);
    return;
  }
  d.inRestore = true;
  struct Guard {
    bool& flag;
    ~Guard() { flag = false; }
  } guard{d.inRestore};
  if (OffScreen()) {
    PlatformSleep(100);
    return;
  }
  // Every path past the off-screen check starts by releasing all assets.
  if (TAssetManager* am = GetAssetManager()) am->ReleaseAll();
  // The last requested display, also when the first set-up returned before storing its size.
  const int w = d.screenRect.Width() > 0 ? d.screenRect.Width() : d.requestedWidth;
  const int h = d.screenRect.Height() > 0 ? d.screenRect.Height() : d.requestedHeight;
  const bool fs = d.screenRect.Width() > 0 ? d.fullScreen : d.requestedFullScreen;
  // A missing DirectDraw object or a pending low-memory reconfiguration rebuilds the whole
  // display.
  if (!d.directDraw || d.reconfigurePending) {
    LogPrintf("TPlatformData::Restore: mDirectDraw NULL. Calling SetDisplay()");
    if (w > 0 && h > 0) SetDisplay(w, h, fs, true, true, false);
    return;
  }
  HRESULT r = d.directDraw->TestCooperativeLevel();
  if (FAILED(r)) {
    // Runs up to five passes. A wrong mode rebuilds the display at once. An inactive platform, or
    // exclusive mode already held, gives up. A lost exclusive mode is taken again. Any other
    // failure only sleeps through the passes and then returns.
    for (int pass = 0; pass < 5; ++pass) {
      if (r == DDERR_WRONGMODE) {
        SetDisplay(w, h, fs, true, false, false);
        return;
      }
      if (!PlatformActive()) return;
      PlatformSleep(100);
      if (r == DDERR_EXCLUSIVEMODEALREADYSET) return;
      if (r == DDERR_NOEXCLUSIVEMODE) {
        TPlatform* p = TPlatform::Get();
        r = d.directDraw->SetCooperativeLevel(p ? p->GetMainWindow() : nullptr, DDSCL_FULLSCREEN | DDSCL_EXCLUSIVE);
      }
      if (pass == 4) return;
      if (FAILED(r)) continue;
      // A success code other than 0 is still reported.
      if (r != 0) QV_DX_REPORT(r);
      LogPrintf("Restore: Test Cooperative level failed. Calling SetDisplay");
      SetDisplay(w, h, fs, true, false, false);
      return;
    }
    return;
  }
  // With fewer than 3 counted frames the display is rebuilt instead of restoring its surfaces, or
  // only stays broken while inactive; passing this check resets the count to 0.
  if (d.frameCount < 3) {
    if (!PlatformActive()) {
      MarkBroken();
      return;
    }
    LogPrintf("TPlatformData::Restore: Working count too small (%d). Calling SetDisplay()", int(d.frameCount));
    SetDisplay(w, h, fs, true, false, false);
    return;
  }
  d.frameCount = 0;
  d.broken = false;
  SetConfig("dxbroken", "0");
  r = d.directDraw->RestoreAllSurfaces();
  if (SUCCEEDED(r)) {
    RestoreAssets();
    InvalidateWindowManager();
    return;
  }
  if (r == DDERR_WRONGMODE) {
    LogPrintf("Restore: RestoreAllSurfaces resulted in DDERR_WRONGMODE. Calling SetDisplay.");
  } else {
    LogPrintf("RestoreAllSurfaces failed!\n");
    QV_DX_REPORT(r);
  }
  SetDisplay(w, h, fs, true, false, false);
}

void TDxDisplayHandler::RestoreAssets() {
  // Only when IsReady holds, the method reloads every asset, runs the restore tasks once and
  // invalidates the window manager.
  if (!IsReady()) {
    LogPrintf("RestoreAssets: DX broken");
    return;
  }
  if (TAssetManager* am = GetAssetManager()) am->RestoreAll();
  if (TPlatform* p = TPlatform::Get()) p->GetRestoreTasks()->Update(0);
  InvalidateWindowManager();
}

void TDxDisplayHandler::OnOutOfVideoMemory() {
  TPlatformData& d = *mData;
  // Runs only once, because lowMemory latches, and only when a front buffer exists.
  // reconfigurePending makes the next Restore call SetDisplay. LowMemoryVideo=1 is saved to
  // display.xml so ReadLowMemorySetting picks it up later.
  if (d.lowMemory || !d.frontBuffer) return;
  LogPrintf("OutOfVideoMemory triggered!");
  d.lowMemory = true;
  MarkBroken();
  d.reconfigurePending = true;
  TXmlNode node("Settings");
  node.SetAttribute("LowMemoryVideo", "1");
  const str text = node.ToString();
  if (TFile* f = FileOpen("common:display.xml", 3)) {
    FileWrite(f, text.CStr(), text.Length());
    FileClose(f);
  }
}

void TDxDisplayHandler::ReadLowMemorySetting() {
  // Returns at once when IsPqMode holds. When a Settings node exists, lowMemory takes its
  // LowMemoryVideo value, and the log line is written whatever that value is.
  if (IsPqMode()) return;
  TXmlNode root;
  root.LoadFile("common:display.xml");
  if (TXmlNode* s = root.FindChild("Settings")) {
    mData->lowMemory = s->GetAttribute("LowMemoryVideo").ToInt() != 0;
    LogPrintf("Low memory video card setting enabled!");
  }
}
