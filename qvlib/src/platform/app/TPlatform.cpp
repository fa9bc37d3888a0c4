/*
 * Runs the platform facade around a single global instance, gPlatform, through which the config
 * hook and the game timer reach back to the implementation. The constructor registers the
 * instance, wires those hooks, and seeds the random generator. It then loads "settings.xml" into
 * config, sets the data roots, scans assets and loads string tables. Shutdown tears the engine
 * down in thirteen numbered steps, telling the optional observer before each. Later steps depend
 * on earlier ones: gPlatform is cleared before the game-state store is deleted, and the impl is
 * deleted only after every subsystem it holds.
 */
#include "app/TPlatform.h"

#include "portal/TGameState.h"
#include "app/cmdline.h"
#include "app/switches.h"
#include "display/TDxDisplayHandler.h"
#include "display/TRenderer.h"
#include "text/TFontCache.h"
#include "text/TQvMiniVecDraw.h"
#include "ui/TModalWindow.h"
#include "ui/TWindowManager.h"
#include "ui/TWindowScript.h"
#include "base/ConfigMap.h"
#include "base/TClock.h"
#include "base/ids.h"
#include "base/log.h"
#include "files/TStringTable.h"
#include "files/TXmlNode.h"
#include "files/paths.h"
#include "files/scan.h"
#include "sound/TOggDataSource.h"
#include "sound/TSound.h"
#include "sound/TSoundManager.h"
#include "assets/TAsset.h"
#include "winshim/crt.h"

namespace {

TPlatform* gPlatform = nullptr;
// Tests set this to follow which shutdown step is running.
TPlatform::ShutdownObserver gShutdownObserver = nullptr;

void Step(int n) {
  if (gShutdownObserver) gShutdownObserver(n);
}

int PlatformTimer() {
  TPlatform* p = TPlatform::Get();
  // Falls back to the system clock while no platform is registered, i.e. from shutdown step 7 on.
  return p ? static_cast<int>(p->GetTimer()) : static_cast<int>(timeGetTime());
}

void PlatformConfigHook(const str& key, const str& value) {
  // Config changes reach the implementation only while a platform is registered.
  if (TPlatform* p = TPlatform::Get()) p->GetImpl()->OnSetConfig(key, value);
}

// Names under a data-folder root whose file name starts with "string" and holds ".xml".
void AddStringTables(TStringTable* table, const char* root) {
  const str prefix(root);
  str name;
  while (FileFindNext(prefix, name, false)) {
    // Strips the root, e.g. "user:strings_de.xml" becomes "strings_de.xml", which starts with
    // "string" and holds ".xml", so it is added.
    const str file = name.Substr(static_cast<unsigned>(prefix.Length()));
    if (file.Find("string") == 0 && file.Find(".xml") >= 0) table->AddFile(name);
  }
}

}  // namespace

TPlatform* TPlatform::Get() { return gPlatform; }

void TPlatform::SetShutdownObserver(ShutdownObserver observer) { gShutdownObserver = observer; }

TPlatform::TPlatform(TPlatformImpl* impl) : mImpl(nullptr) {
  // JPEG-2000 support (OpenJPEG) needs no global set-up.
  gPlatform = this;
  SetConfig("memorymax", "100000000");
  SetConfig("texturememorymax", "100000000");
  if (auto url = ParseDownloadUrl(gCommandLine)) SetConfig("downloadurl", *url);
  if (HasSwitch(gCommandLine, programswitches::kStringTest)) SetConfig("stringtest", "1");
  // Copies the starting value before settings.xml below can change it.
  SetConfig("utf8modeinit", GetConfig("utf8mode"));
  mImpl = impl;
  // Installed only once mImpl is set, so the SetConfig calls above do not reach OnSetConfig, while
  // the settings below do.
  SetConfigChangeHook(&PlatformConfigHook);
  SetGameTimerSource(&PlatformTimer);

  uint32_t key[4];
  for (uint32_t& word : key) {
    const uint32_t r1 = static_cast<uint32_t>(winshim::crt_rand());
    const uint32_t r2 = static_cast<uint32_t>(winshim::crt_rand());
    const uint32_t r3 = static_cast<uint32_t>(winshim::crt_rand());
    // Unsigned arithmetic wraps modulo 2^32; the draws come from the stream seeded in
    // CreatePlatformImpl.
    word = r1 * 8u * r2 + (r3 >> 3);
  }
  mImpl->mRandom.SeedByArray(key, 4);

  // The window script: the script state that windows, dialogs and the game share.
  mImpl->mWindowManager->SetScript(new TWindowScript());
  SetConfig("computerid", GetComputerId());

  TXmlNode settings;
  settings.LoadFile("::assets/settings.xml");
  if (TXmlNode* root = settings.FindChild("settings")) {
    for (size_t i = 0; i < root->ChildCount(); ++i) {
      TXmlNode* child = root->ChildAt(i);
      // Each child of the settings element becomes a config key named after the element, with its
      // text as the value.
      SetConfig(child->GetName(), child->GetText());
    }
  }

  // Must precede ScanAssets and the string tables, which read the "user:" and "common:" roots.
  SetDataFolders(mImpl->mUserFolder, mImpl->mCommonFolder, mImpl->mDesktopFolder);
  if (IsEnabled("firstpeek")) gFirstPeek = true;
  ScanAssets();
  // Labels are translated only if the main table loads; the extra tables are added either way.
  if (mImpl->mStringTable->Load("strings.xml")) mImpl->mWindowManager->SetTranslateLabels(true);
  AddStringTables(mImpl->mStringTable, "user:");
  AddStringTables(mImpl->mStringTable, "common:");

  mImpl->StoreBuildTag();
  LogPrintf("%s, version %s.", GetProductName().CStr(), GetVersion().CStr());
  SetConfig("gamename", GetProductName());
  SetConfig("version", GetVersion());
  TOggDataSource::Register();
  TSound::RegisterAssetLoader();
}

TPlatform::~TPlatform() { Shutdown(); }

void TPlatform::Shutdown() {
  Step(1);
  // The cursor thread is stopped first, before anything it might use is deleted.
  mImpl->StopCursorThread();
  Step(2);
  delete mImpl->mWindowManager;
  mImpl->mWindowManager = nullptr;
  Step(3);
  mImpl->mTaskList.DeleteAll();
  Step(4);
  delete mImpl->mSoundManager;
  mImpl->mSoundManager = nullptr;
  Step(5);
  delete mImpl->mVectorDraw;
  mImpl->mVectorDraw = nullptr;
  // The font cache is only emptied, not deleted, before the renderer goes away in the next step.
  if (mImpl->mFontCache) mImpl->mFontCache->Clear();
  Step(6);
  TRenderer::Destroy();
  Step(7);
  // From here Get returns null, so the timer falls back to the system clock and config changes are
  // not forwarded.
  gPlatform = nullptr;
  SetConfigChangeHook(nullptr);
  SetGameTimerSource(nullptr);
  Step(8);
  delete TGameState::Get();
  Step(9);
  delete mImpl->mStringTable;
  mImpl->mStringTable = nullptr;
  // Uninstalled before deletion, so no lookup can reach a deleted manager.
  InstallAssetManager(nullptr);
  delete mImpl->mAssetManager;
  mImpl->mAssetManager = nullptr;
  Step(10);
  delete mImpl;
  mImpl = nullptr;
  Step(11);
  ClearConfig();
  GetPathTable().clear();
  Step(12);
  // OpenJPEG keeps no global state to release.
  Step(13);
  // Runs last, after the impl is gone; the restore list belongs to TPlatform itself.
  mRestoreTasks.DeleteAll();
}

void TPlatform::SetDataFolders(const str& user, const str& common, const str& desktop) {
  SetUserDataRoot(user);
  SetCommonDataRoot(common);
  SetDesktopRoot(desktop);
}

// Negative durations are clamped to zero.
void TPlatform::Sleep(int milliseconds) { ::Sleep(static_cast<DWORD>(milliseconds < 0 ? 0 : milliseconds)); }

void TPlatform::PostQuitMessage(int exitCode) { ::PostQuitMessage(exitCode); }

bool TPlatform::InitSound() {
  if (!mImpl->mSoundManager) mImpl->mSoundManager = new TSoundManager();
  return mImpl->mSoundManager->Init();
}

void TPlatform::CreateGuid(uint32_t* a, uint32_t* b, uint32_t* c, uint32_t* d) {
  uint8_t bytes[16];
  ::CreateGuid(bytes);
  uint32_t* out[4] = {a, b, c, d};
  for (int i = 0; i < 4; ++i) {
    // Each word is little-endian: bytes 01 02 03 04 give 0x04030201; the top byte is cast to
    // uint32_t before shifting into bit 31.
    const uint32_t w = bytes[4 * i] | (bytes[4 * i + 1] << 8) | (bytes[4 * i + 2] << 16) |
                       (static_cast<uint32_t>(bytes[4 * i + 3]) << 24);
    // Null outputs are skipped.
    if (out[i]) *out[i] = w;
  }
}

void TPlatform::SetDisplayMode(int width, int height, bool fullScreen) {
  TWindowManager* wm = mImpl->mWindowManager;
  // The root screen is created once, sized by the first call; later calls leave its size alone.
  if (wm && !wm->GetRootWindow()) {
    TScreen* screen = new TScreen();
    wm->SetRootWindow(screen);
    screen->SetSize(width, height);
  }
  mImpl->SetDisplayMode(width, height, fullScreen);
  TRenderer* renderer = TRenderer::Get();
  renderer->PopClipRect();
  // The previous top clip rect is replaced by one covering the new display size.
  renderer->PushClipRect(TRect(0, 0, width, height));
}
