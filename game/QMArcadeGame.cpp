// The play half of the arcade game: clicks, finds, misses and penalties, hints, the clock, the
// score display, the curtain between rounds, rounds and levels, game over and the saved game.
#include "QMArcadeGame.h"

#include <algorithm>
#include <cmath>

#include "GameMain.h"
#include "QMAmbientScroll.h"
#include "QMGameOver.h"
#include "QMUserManager.h"
#include "anim/BAnimBias.h"
#include "anim/BAnimDriver.h"
#include "anim/BAnimQueue.h"
#include "anim/BAnimSteps.h"
#include "anim/BSpriteWindow.h"
#include "anim/QMSearchableSprite.h"
#include "anim/spriteutil.h"
#include "app/TPlatform.h"
#include "app/TPlatformEvent.h"
#include "base/TClock.h"
#include "base/log.h"
#include "base/TRandom.h"
#include "display/TRenderer.h"
#include "files/TStringTable.h"
#include "gfx/TAnimatedSprite.h"
#include "gfx/TAnimatedTexture.h"
#include "gfx/TRenderState.h"
#include "gfx/TSprite.h"
#include "gfx/TTexture.h"
#include "portal/TMsnZylomHandler.h"
#include "scripting/TLuaBinding.h"
#include "scripting/TLuaObjectWrapper.h"
#include "scripting/TScript.h"
#include "sound/TSoundManager.h"
#include "ui/TImage.h"
#include "ui/TModalWindow.h"
#include "ui/TText.h"
#include "ui/TWindowManager.h"
#include "ui/TWindowScript.h"
#include "ui/TWindowStyle.h"

namespace {

// Set by the constructor and cleared by the destructor only if it still names that game; the Lua
// functions reach the game through it.
QMArcadeGame* gCurrentGame = nullptr;

const char kMusic[] = "audio/music/qmweb.ogg";
const char kStrikeOut[] = "gameobjects/strikeout";
const char kGameOverScript[] = "scripts/gameover.lua";
constexpr int kMusicGroup = 1001;
constexpr int kEffectGroup = 1000;
constexpr int kTickMs = 16;
// One sixtieth of a minute: time left is kept in minutes.
constexpr float kOneSecondInMinutes = 0.016666668f;
// The saved-item index for the list of group members still to find; the slot texts are saved at
// indices 0 to kSlots - 1.
constexpr int kMultiplesItem = 13;
constexpr int kMaxHints = 3;
constexpr float kHintRechargeSeconds = 40;
constexpr int kLastLevel = 2;  // a round start beyond it wins the game

constexpr int kKeyEscape = 27;

const TColor kRed(1, 0, 0, 1);
const TColor kYellow(1, 1, 0, 1);
const TColor kFoundColour(1, 1, 1, 0.5f);
const TColor kListColour(0.43f, 1.0f, 0.67f, 1.0f);

// Without a platform or string table the key itself is shown.
str StringText(const str& key) {
  TPlatform* platform = TPlatform::Get();
  TStringTable* strings = platform ? platform->GetStringTable() : nullptr;
  return strings ? strings->GetString(key) : key;
}

QMUserManager* Users() { return QMUserManager::Instance(); }

TSoundManager* SoundManager() {
  TPlatform* platform = TPlatform::Get();
  return platform ? platform->GetSoundManager() : nullptr;
}

// Listed singles and group members are the items that can still be hit or hinted at.
bool IsWaitingToBeFound(const ArcadeSearchItem& item) {
  return item.mState == kItemListed || item.mState == kItemGroupMember;
}

// An opacity tween of 2000 ms on the clock, eased in and out.
BAnimOpacity<BSpriteTarget>* FadeStep(const std::shared_ptr<TSprite>& sprite, float from, float to, TClock* clock) {
  auto* tween = new BAnimOpacity<BSpriteTarget>(sprite, from, to);
  tween->duration = 2000;
  BAnimBias* bias = new BEaseInEaseOutSineBias;
  tween->bias = bias;
  bias->Release();
  tween->SetClock(clock);
  return tween;
}

// Adds the process to the manager and lets go of the creator's reference.
template <class M, class P>
void AddStep(M* manager, P* process) {
  manager->Add(process);
  process->Release();
}

// The names listed in a text of "<name>," entries, compared whole.
bool ListsName(const str& list, const str& name) {
  int start = 0;
  while (start < list.Length()) {
    int end = list.FindChar(',', 0, unsigned(start));
    if (end < 0) end = list.Length();
    if (list.Substr(unsigned(start), end - start) == name) return true;
    start = end + 1;
  }
  return false;
}

// The script faces of the current game; nothing once it is gone.
void ShowArcadeHintScript() {
  // With no current game a hint does nothing and a save returns false.
  if (QMArcadeGame* game = QMArcadeGame::GetCurrent()) game->ShowArcadeHint();
}
bool SaveGameStateScript() {
  QMArcadeGame* game = QMArcadeGame::GetCurrent();
  return game && game->SaveGameState();
}

}  // namespace

// ---- timer ---------------------------------------------------------------------------------

ArcadeGameTimer::ArcadeGameTimer(QMArcadeGame* game) : game_(game) { Start(kPeriodMs, true, true, false); }

// Clears the game's pointer only while it still names this timer, so the game never tries to
// remove a deleted timer.
ArcadeGameTimer::~ArcadeGameTimer() {
  if (game_ && game_->mTimer == this) game_->mTimer = nullptr;
}

// With no game attached the tick does nothing, but the method still returns true.
bool ArcadeGameTimer::Animate() {
  if (game_) game_->TimerTick();
  return true;
}

// ---- construction --------------------------------------------------------------------------

QMArcadeGame::QMArcadeGame()
    : mScript(std::make_unique<TScript>()),
      mAmbientLayer(TSprite::Create(0)),
      mEffects(QMSearchableSprite::Create(0)) {
  mScene = TSprite::Create(0);
  mAssets.SetAutoLoad(true);  // scene and item images load when first asked for
  ResetCounters();
  mAnimWindow = new BSpriteWindow;
  mAnimWindow->SetName("QMArcadeAnimWindow");
  AddChild(mAnimWindow, false);
  AddFixedFlags(kWindowFocusable);

  mBehindAnim = TAnimatedTexture::Get("anim/behind2.xml");
  mAboveAnim = TAnimatedTexture::Get("anim/above.xml");
  mHintAnim = TAnimatedTexture::Get("anim/hint3.xml");
  mMusic = TSound::Get(kMusic, false, kMusicGroup);
  mFoundSound = TSound::Get("audio/sfx/found_object.ogg", true, kEffectGroup);
  mAllFoundSound = TSound::Get("audio/sfx/sfx_find_all_objects_alt.ogg", true, kEffectGroup);
  mMissSound = TSound::Get("audio/sfx/sfx_incorrect.ogg", true, kEffectGroup);
  mWindowLostSound = TSound::Get("audio/sfx/sfx_bonus_loss.ogg", true, kEffectGroup);
  mHintSound = TSound::Get("audio/sfx/sfx_button_hint.ogg", true, kEffectGroup);
  mGainSound = TSound::Get("audio/sfx/sfx_bonus_gain_alt_2.ogg", true, kEffectGroup);
  mSecondMissSound = TSound::Get("audio/sfx/sfx_incorrect2.ogg", true, kEffectGroup);

  LoadSceneData();

  gCurrentGame = this;
  TWindowManager* wm = GetWindowManager();
  if (TWindowScript* script = wm ? wm->GetScript() : nullptr) {
    RegisterLuaFunction(script->GetState(), "ShowArcadeHint", &ShowArcadeHintScript);
    RegisterLuaFunction(script->GetState(), "SaveGameState", &SaveGameStateScript);
  }
  // The timer exists only if the top modal is a TModalWindow; otherwise mTimer stays null,
  // TimerTick never runs and the clock never counts down.
  TWindow* top = wm ? wm->GetTopModal() : nullptr;
  if (top && top->IsKindOf(TModalWindow::ClassId())) {
    mTimer = new ArcadeGameTimer(this);
    static_cast<TModalWindow*>(top)->AddTask(mTimer);
  }
}

QMArcadeGame::~QMArcadeGame() {
  if (gCurrentGame == this) gCurrentGame = nullptr;
  if (mTimer) {
    // The timer lies in the list of the modal that was on top at construction; when that list
    // cannot give it back it deletes the timer itself later, without the game.
    ArcadeGameTimer* timer = std::exchange(mTimer, nullptr);
    TWindowManager* wm = GetWindowManager();
    TWindow* top = wm ? wm->GetTopModal() : nullptr;
    TModalWindow* own = GetParentModal();
    bool removed = false;
    // The modal on top now is tried first, then the game's own modal if that is a different one.
    if (top && top->IsKindOf(TModalWindow::ClassId())) removed = static_cast<TModalWindow*>(top)->RemoveTask(timer);
    if (!removed && own && own != top) removed = own->RemoveTask(timer);
    // Detached first, so that a timer the modal still holds does nothing on later ticks.
    timer->ReleaseGame();
    if (removed) delete timer;
  }
  mAmbientAnims.clear();
  mSceneData.clear();
}

QMArcadeGame* QMArcadeGame::GetCurrent() { return gCurrentGame; }

// The address of a function-local static is unique to this class and serves as its id.
TClassId QMArcadeGame::ClassId() {
  static const char tag = 0;
  return &tag;
}

TWindow* QMArcadeGame::Creator() { return new QMArcadeGame(); }

// The arcade game answers for its own class and the plain window only, not the puzzle base.
bool QMArcadeGame::IsKindOf(TClassId id) const { return id == ClassId() || TWindow::IsKindOf(id); }

// ---- helpers -------------------------------------------------------------------------------

TWindow* QMArcadeGame::FindUnderTopModal(const str& name) {
  // Only the top modal is searched: while a pause or game-over screen lies above the game, lookups
  // give null and label, clock and light updates are skipped.
  TWindowManager* wm = GetWindowManager();
  TWindow* top = wm ? wm->GetTopModal() : nullptr;
  return top ? top->FindChild(name, -1) : nullptr;
}

TText* QMArcadeGame::SlotLabel(int slot) { return TText::Cast(FindUnderTopModal(str::Format("SearchItem%d", slot))); }

void QMArcadeGame::SetSlotLabel(int slot, const str& key, bool) {
  // Slots are numbered from 1; a slot outside 1 to kSlots is ignored.
  if (slot < 1 || slot > kSlots) return;
  mSlotTexts[slot] = key;
  if (TText* label = SlotLabel(slot)) {
    label->DeleteChildren();  // an old strike-out
    label->SetText(StringText(key));
    label->SetColor(kListColour);
  }
}

void QMArcadeGame::PlaySound(const std::shared_ptr<TSound>& sound) {
  if (sound) sound->Play(false);
}

int QMArcadeGame::ClockTime() const { return mClock ? mClock->GetTime() : 0; }

void QMArcadeGame::ShowScore() {
  // The score is padded to six digits: 1234 shows as "001234".
  if (TText* score = TText::Cast(FindUnderTopModal("arcadescore"))) score->SetText(str::Format("%.6d", mScore));
}

void QMArcadeGame::StartTicking() { StartAnimTask(kTickMs, true, true, false); }

// Resets the curtain fields even when there is no curtain sprite.
void QMArcadeGame::HideCurtain() {
  mCurtainMode = kCurtainHidden;
  mCurtainStep = 0;
  mCurtainLevel = 0;
  if (!mCurtainSprite) return;
  mCurtainSprite->SetOpacity(0);
  mScene->RemoveChild(mCurtainSprite);
}

void QMArcadeGame::StartCurtainClose() {
  mCurtainLevel = 0;
  mCurtainMode = kCurtainClose;
  // A step of 1 makes the next OnAnimTick advance the closing curtain.
  mCurtainStep = 1;
  if (mCurtainSprite) mScene->AddChild(mCurtainSprite);
}

// A flash of the label's colour; with a strike-out name the label is struck out at the end.
void QMArcadeGame::FlashLabel(TText* label, const TColor& colour, const TColor* endColour, const str& strikeOutName) {
  BAnimBias* bias = new BEaseInEaseOutSineBias;
  BAnimQueue* queue = CreateTextColorFlash(label, colour, 3000, 1, endColour, bias, mClock);
  bias->Release();
  // A flash that cannot be built shows nothing, and its strike-out step is never queued.
  if (!queue) return;
  if (!strikeOutName.IsEmpty())
    AddStep(queue, new BAnimMessageNotifier<2020, QMArcadeGame, str>(this, strikeOutName));
  // Kept in the runner so that EndLabelFlashes can cancel it.
  mRunner.AddQueue(queue);
  queue->Start();
  queue->Release();
}

// ---- window --------------------------------------------------------------------------------

void QMArcadeGame::Init(const TWindowStyle& style) {
  // The game's own base Init is not run: the description is the animation window's.
  mAnimWindow->Init(style);
  mAnimWindow->SetSize(800, 600);
  mAnimWindow->SetZOrder(1);
  if (TSoundManager* sound = SoundManager()) sound->StopGroup(-1);
  if (TWindowManager* wm = GetWindowManager()) wm->SetFocus(this, wm->GetFocus());
  // As its screen's focus child the round gets the keys back whenever a screen above it closes:
  // Escape pauses it again after every Resume.
  if (TModalWindow* screen = GetParentModal()) screen->SetFocusChild(this);
  SetFlags(GetFlags() | kWindowCovering);
  // Clicks are ignored until PostCreate has set up the round.
  mAcceptClicks = false;
}

void QMArcadeGame::PostCreate(const TWindowStyle& style) {
  mAnimWindow->StartAnimTask(kTickMs, true, true, false);
  for (int slot = 1; slot <= kSlots; ++slot)
    if (TText* label = SlotLabel(slot)) label->SetText(str());
  if (TWindow* overlay = FindUnderTopModal("searchOverlay")) overlay->SetZOrder(1);
  TAnimTask* task = GetAnimTask();
  // Without an animation task the clock stays null; ClockTime then gives 0.
  mClock = task ? task->GetClock() : nullptr;

  // A black 800 by 520 curtain, placed at the centre of that area on layer 100.
  mCurtainTexture = TTexture::CreateBlank(800, 520, false);
  if (TRenderer* renderer = TRenderer::Peek(); renderer && mCurtainTexture)
    renderer->FillRect(TRect(0, 0, 800, 520), TColor(0, 0, 0, 1), mCurtainTexture);
  mCurtainSprite = TSprite::Create(100, mCurtainTexture);
  mCurtainSprite->SetOpacity(1);
  SetSpritePosition(mCurtainSprite, 400, 260);
  mCurtainSprite->SetVisible(true);

  // The puzzle base's reading of the description is not the arcade game's.
  TWindow::PostCreate(style);

  QMUserManager* users = Users();
  mTestMode = users && users->GetGameMode() == 2;
  // Test mode returns with clicks still refused; only keys drive it.
  if (mTestMode) {
    ResetRound();
    SelectLevel(mLevel);
    if (TText* first = SlotLabel(1)) first->SetText("TEST!");
    return;
  }
  for (const char* name : {"testingmodetext", "currentsprite"})
    if (TWindow* w = FindUnderTopModal(name)) w->SetFlags(w->GetFlags() & ~uint32_t(kWindowVisible));

  // A saved-game marker restores the saved round; otherwise play starts from level 1.
  if (users && users->GetSearchItem(QMUserManager::kArcadeSavedGameItem) == QMUserManager::kArcadeSavedGame) {
    users->ResetArcadeGame();
    RestoreSavedGame();
  } else {
    if (users) users->SetArcadeLevel(1);
    StartNextRound();
  }
  mAcceptClicks = true;
}

void QMArcadeGame::Draw() {
  TRenderer* renderer = TRenderer::Peek();
  // Begins 2D drawing only when it is not already active, and ends only what it began; the hint
  // layer is drawn last, over scene and effects.
  const bool began = renderer && !renderer->IsIn2d() && renderer->Begin2d();
  const TRenderState identity(TVec2(0, 0), 1.0f, 1.0f, 0);
  if (mScene) mScene->Draw(identity, -1);
  mEffects->Draw(identity, -1);
  if (mHintLayer) mHintLayer->Draw(identity, -1);
  if (began) renderer->End2d();
}

bool QMArcadeGame::OnMouseDown(const TPoint& p) {
  if (!mAcceptClicks) return false;
  bool hit = false;
  if (ArcadeItemList* items = GetSceneItems()) {
    for (auto& item : *items) {
      const TRect& r = item->mRect;
      // Left and top edges count as inside, right and bottom do not; every waiting item under the
      // point is hit, so overlapping items are found together.
      if (p.x < r.left || p.x >= r.right || p.y < r.top || p.y >= r.bottom) continue;
      if (item->mState == kItemListed) {
        item->mState = kItemHit;
        hit = true;
      } else if (item->mState == kItemGroupMember) {
        item->mState = kItemMemberHit;
        hit = true;
      }
    }
  }
  if (hit) {
    RebuildScene();
    return true;
  }
  PlaySound(mMissSound);
  // A first miss adds 30 penalty seconds, paid later one per timer tick, and opens a half-second
  // window for a harsher second miss.
  if (!(mMissWindow > 0)) {
    mPenaltySeconds += 30;
    mMissWindow = 0.5f;
  } else {
    mTimeLeft -= 0.5f;  // a second miss inside the window: thirty seconds at once
    PlaySound(mSecondMissSound);
  }
  return true;
}

bool QMArcadeGame::OnKeyDown(uint8_t key, int) {
  // The key arrives as one byte: the arrows' negative engine codes are compared signed.
  const int code = int8_t(key);
  if (code == kKeyEscape) {
    // Once the clock has run out, Escape no longer opens the pause screen.
    if (ClockRanOut()) return true;
    if (TWindowManager* wm = GetWindowManager()) wm->RunScriptString(this, "DoModal('scripts/ui/pause.lua')");
    return true;
  }
  if (!mTestMode) return false;
  if (code == kKeyLeft || code == kKeyRight) {
    SelectScene(code == kKeyLeft ? 1 : 0);
    return true;
  }
  if (!mSceneReady || (code != kKeyUp && code != kKeyDown)) return false;
  ArcadeItemList* items = GetSceneItems();
  if (!items || items->empty()) return true;
  // A cursor left past the end of a shorter list starts again at the first item.
  if (mCurrentItem >= items->size()) mCurrentItem = 0;
  ArcadeSearchItem& item = *(*items)[mCurrentItem];
  const int full = item.mImage.Find("_full");
  // Each item is shown plain, then full; the next Up or Down strips "_full" and moves the cursor
  // with wrapping: with 5 items, Down from 0 gives 4.
  if (full >= 0) {
    item.mImage.Replace("_full", str(), str::kReplaceAll);
    const size_t n = items->size();
    mCurrentItem = code == kKeyUp ? (mCurrentItem + 1) % n : (mCurrentItem + n - 1) % n;
  } else if (!mSceneChanged) {
    item.mImage += "_full";
  }
  ShowTestItem();
  return true;
}

// Test mode: the current item alone, plain or full.
void QMArcadeGame::ShowTestItem() {
  ArcadeItemList* items = GetSceneItems();
  if (!items || mCurrentItem >= items->size()) return;
  ArcadeSearchItem& item = *(*items)[mCurrentItem];
  mSceneChanged = false;
  if (TText* first = SlotLabel(1)) first->SetText(StringText(item.mName));
  mScene->RemoveAllChildren();
  const bool full = item.mImage.Find("_full") >= 0;
  str plainName = item.mImage;
  plainName.Replace("_full", str(), str::kReplaceAll);
  auto texture = mAssets.GetTexture(item.mImage);
  // A full image is placed by the plain image's size, then shifted by the item's play offset.
  auto placeBy = full ? mAssets.GetTexture(plainName) : texture;
  auto sprite = TSprite::Create(item.mLayer + 1, texture);
  const float w = placeBy ? float(placeBy->GetWidth()) : 0.0f;
  const float h = placeBy ? float(placeBy->GetHeight()) : 0.0f;
  // The item's x and y are its top-left corner; the sprite is centred: x 100, width 60 and scale 1
  // give 130.
  float x = float(item.mX) + w * 0.5f * mScale.x;
  float y = float(item.mY) + h * 0.5f * mScale.y;
  if (full) {
    x += float(item.mPlayOffsetX);
    y += float(item.mPlayOffsetY);
  }
  SetSpritePosition(sprite, x, y);
  sprite->SetVisible(true);
  if (texture && GameSettings().searchSprites && IsWaitingToBeFound(item)) DrawWindowFrame(texture, 0xFFFF0000u, 2);
  mScene->AddChild(sprite);
  if (TWindowManager* wm = GetWindowManager()) wm->Invalidate();
}

void QMArcadeGame::OnSoundFinished(std::shared_ptr<TSoundInstance>, std::shared_ptr<TSound>) { StartCurtainClose(); }

// ---- play ----------------------------------------------------------------------------------

void QMArcadeGame::RebuildScene() {
  // The list of members left is rebuilt from scratch on every pass.
  mMultiplesLeft = str();
  mScene->RemoveAllChildren();
  // RemoveAllChildren took the curtain off, so a curtain still showing is put back.
  if (mCurtainMode != kCurtainHidden && mCurtainSprite) mScene->AddChild(mCurtainSprite);
  mScene->AddChild(mAmbientLayer);
  ArcadeItemList* items = GetSceneItems();
  if (!items) return;
  bool complete = false;
  // mCurrentItem is the loop cursor because PlaceItemSprite and ShowFoundEffect read the current
  // item through it.
  for (mCurrentItem = 0; mCurrentItem < items->size();) {
    ArcadeSearchItem& item = *(*items)[mCurrentItem];
    switch (item.mState) {
      case kItemListed:
      case kItemIdle:
      case kItemGroupMember: {
        const bool member = item.mState == kItemGroupMember;
        // Copied before placing, since placing can remove the item from the list.
        const str name = item.mName;
        // An item without an image leaves the list; the cursor then names the one after it.
        if (!PlaceItemSprite()) continue;
        if (member) mMultiplesLeft += name + ",";
        break;
      }
      case kItemMemberHit: {
        ShowFoundEffect();
        mPendingScore += mItemValue;
        PlaySound(mGainSound);
        item.mState = kItemMemberFound;
        const int slot = item.mSlot;
        if (slot >= 1 && slot <= kSlots) {
          const str& key = mSlotKeys[slot];
          // The slot key ends in the count of members still to find: "cups_m2" gives k 2 and
          // becomes "cups_m1"; at k 1, or with an empty key, the slot is struck out.
          const int k = key.IsEmpty() ? 0 : key.CStr()[key.Length() - 1] - '0';
          TText* label = SlotLabel(slot);
          if (k - 1 < 1) {
            // A "~" in a slot text marks the slot as complete; EndLabelFlashes, saves and restores
            // read it.
            mSlotTexts[slot] += "~";
            if (label) FlashLabel(label, kRed, &kFoundColour, label->GetName());
          } else {
            mSlotKeys[slot] = str::Format("%s_m%d", item.mGroup.CStr(), k - 1);
            mSlotTexts[slot] = mSlotKeys[slot];
            if (label) {
              label->SetText(StringText(mSlotKeys[slot]));
              FlashLabel(label, kRed, nullptr, str());
            }
          }
        }
        // The round is complete when the last waiting item is found.
        if (--mItemsLeft < 1) complete = true;
        break;
      }
      case kItemHit: {
        const int slot = item.mSlot;
        if (slot >= 1 && slot <= kSlots) {
          mSlotTexts[slot] += "~";
          if (TText* label = SlotLabel(slot)) FlashLabel(label, kRed, &kFoundColour, label->GetName());
        }
        ShowFoundEffect();
        item.mState = kItemFound;
        mPendingScore += mItemValue;
        PlaySound(mGainSound);
        if (--mItemsLeft < 1) complete = true;
        break;
      }
      default:
        break;
    }
    ++mCurrentItem;
  }
  // The round ends after the walk, so that the list is not changed under it.
  if (complete && !mRoundComplete) CompleteRound();
}

void QMArcadeGame::ShowFoundEffect() {
  ArcadeItemList* items = GetSceneItems();
  if (!items || mCurrentItem >= items->size()) return;
  const ArcadeSearchItem& item = *(*items)[mCurrentItem];
  // The "_full" image is preferred, with the plain one as fallback; the chosen name also names the
  // effect, so its notify removes the right holder.
  str name = item.mImage + "_full";
  auto texture = mAssets.GetTexture(name);
  if (!texture) {
    name = item.mImage;
    texture = mAssets.GetTexture(name);
  }
  const float w = texture ? float(texture->GetWidth()) : 0.0f;
  const float h = texture ? float(texture->GetHeight()) : 0.0f;
  auto image = TSprite::Create(item.mLayer + 1, texture);
  const float x = float(item.mX) + w * 0.5f * mScale.x;
  const float y = float(item.mY) + h * 0.5f * mScale.y;
  SetSpritePosition(image, x, y);
  TRenderState& state = image->GetState();
  state.transform[0].x *= mScale.x;
  state.transform[1].y *= mScale.y;
  image->SetVisible(true);
  mScene->AddChild(image);

  auto holder = TSprite::Create(0);
  mEffects->AddNamedChild(holder, name);
  for (auto [layer, anim] : {std::pair{-1, mBehindAnim}, std::pair{2, mAboveAnim}}) {
    auto sprite = TAnimatedSprite::Create(layer);
    sprite->SetTexture(anim);
    holder->AddChild(sprite);
    sprite->Play("DoAnim");
  }
  SetSpritePosition(holder, x + float(item.mPlayOffsetX), y + float(item.mPlayOffsetY));
  PlaySound(mFoundSound);

  // The effect fades in while the found image fades out, 2000 ms each side by side, then fades
  // out, then the 2002 notify removes it: about 4 s in all.
  auto* queue = new BAnimQueue;
  auto* both = new BAnimMultiple;
  AddStep(both, FadeStep(holder, 0, 1, mClock));
  AddStep(both, FadeStep(image, 1, 0, mClock));
  AddStep(queue, both);
  auto* out = new BAnimMultiple;
  AddStep(out, FadeStep(holder, 1, 0, mClock));
  AddStep(queue, out);
  AddStep(queue, new BAnimMessageNotifier<2002, QMArcadeGame, str>(this, name));
  mRunner.AddQueue(queue);
  queue->Start();
  queue->Release();
}

void QMArcadeGame::OnAnimNotify(std::integral_constant<int, 2002>, const str& effectName) {
  mEffects->RemoveNamedChild(effectName);
}

void QMArcadeGame::StrikeOut(const str& windowName) {
  if (TText* label = TText::Cast(FindUnderTopModal(windowName))) AddStrikeOut(label);
}

void QMArcadeGame::AddStrikeOut(TText* label) {
  TRect bounds;
  label->GetTextBounds(bounds);
  auto* image = new TImage(false);
  image->SetTexture(TTexture::Get(kStrikeOut), 1.0f);
  // The strike-out is as wide as the text plus one pixel and as high as the label; the label's
  // children are what later marks it as struck.
  image->SetSize(bounds.right - bounds.left + 1, label->GetHeight());
  label->AddChild(image, false);
}

// The flashes of a round run on the game clock, which the next round sets back to 0 and a game-over
// panel stops: left running, they would colour and strike out the next round's labels in the same
// slots, or never strike out the last find. They end here, each completed slot struck out at once.
void QMArcadeGame::EndLabelFlashes() {
  mRunner.CancelAll();
  for (int slot = 1; slot <= kSlots; ++slot) {
    TText* label = SlotLabel(slot);
    if (!label || mSlotTexts[slot].FindChar('~') < 0) continue;
    label->SetColor(kFoundColour);
    // A label that already has a child is not struck a second time.
    if (label->GetChildren().empty()) AddStrikeOut(label);
  }
}

void QMArcadeGame::RemoveHintSprite() {
  if (mHintLayer && mHintSprite) {
    mHintLayer->RemoveChild(mHintSprite);
    mHintSprite.reset();
  }
}

bool QMArcadeGame::OnAnimTick() {
  const int now = ClockTime();
  // The ambient animations step by the time the game clock moved since the previous frame.
  const int step = mTicked ? now - mLastTickTime : kTickMs;
  mLastTickTime = now;
  mTicked = true;
  for (auto& anim : mAmbientAnims) anim->Update(step);

  // The score counts up 4 per frame: 10 pending points show as 4, 4, then 2.
  if (mPendingScore > 4) {
    mPendingScore -= 4;
    mScore += 4;
  } else if (mPendingScore > 0) {
    mScore += mPendingScore;
    mPendingScore = 0;
  }
  ShowScore();

  if (mCurtainStep > 0) {
    mCurtainStep -= 1;
    if (mCurtainStep <= 0) {
      switch (mCurtainMode) {
        case kCurtainClose:
          // Closing adds 0.03 per frame, so the curtain is opaque after about 34 frames; the next
          // round then fades it out at 0.01 per frame, about 100 frames.
          mCurtainLevel += 0.03f;
          if (mCurtainSprite) mScene->AddChild(mCurtainSprite);
          mCurtainStep = 1;
          if (mCurtainLevel >= 1) {
            mCurtainMode = kCurtainOpaque;
            mCurtainStep = 0;
            if (mCurtainSprite) mCurtainSprite->SetOpacity(1);
            StartNextRound();
          }
          break;
        case kCurtainFadeIn:
          mCurtainLevel += 0.01f;
          mCurtainStep = 1;
          if (mCurtainLevel >= 1) mCurtainMode = kCurtainOpaque;
          break;
        case kCurtainFadeOut:
          mCurtainLevel -= 0.01f;
          mCurtainStep = 1;
          if (mCurtainLevel <= 0) mCurtainMode = kCurtainHidden;
          break;
        // A hidden curtain stays at 0, an opaque one at 1.
        case kCurtainHidden: mCurtainLevel = 0; break;
        default: mCurtainLevel = 1; break;
      }
      if (mCurtainSprite) mCurtainSprite->SetOpacity(mCurtainLevel);
    }
  }

  if (TWindowManager* wm = GetWindowManager()) wm->Invalidate();

  // The level and score are sent on every frame; a request to go back to the menu or to restart
  // quits the game.
  if (GameSettings().msn) {
    MsnZoneScoreBroadcast(mScore);
    MsnZoneSetLevel(mLevel, 0);
    if (MsnZoneQueryJumpToMenu() || MsnZoneQueryRestart()) {
      QuitToMainMenu();
      return false;
    }
  }
  return true;
}

void QMArcadeGame::TimerTick() {
  if (mTestMode || !mTimerRunning) return;
  const int now = ClockTime();
  // ResetRound sets the clock and mLastTimerTime back to 0 together, so the first delta of a round
  // counts from the clock's start.
  const unsigned d = unsigned(now - mLastTimerTime);
  mLastTimerTime = now;
  const float s = float(d) / 1000.0f;
  // For example 500 ms are 0.5 s, or about 0.0083 minutes.
  const float m = s / 60.0f;
  mTimeLeft -= m;
  mMinuteClock += m;
  if (mMinuteClock > 1) {
    mMinuteClock = 0;
    // Each full minute of play lowers an item's worth by 10, from 150 down to 10 at the least.
    mItemValue = mItemValue >= 11 ? mItemValue - 10 : 10;
  }
  // Penalty seconds are paid only while the miss window is closed, one per tick.
  if (mPenaltySeconds > 0 && !(mMissWindow > 0)) {
    mTimeLeft -= kOneSecondInMinutes;
    mPenaltySeconds -= 1;
  }
  // The clock is set before a time-out: the game-over screen then lies above the game, where the
  // clock is no longer found, and its tasks stop here.
  if (TText* clock = TText::Cast(FindUnderTopModal("arcadetimer"))) clock->SetText(ClockText(mTimeLeft));
  if (mTimeLeft < 0) {
    // A resumed round can run out while its curtain still opens: it ends over its scene all the same.
    HideCurtain();
    GameOver("arcadelose");
  }
  if (mMissWindow > 0) {
    // The miss window counts in seconds; the loss sound plays when it closes.
    mMissWindow -= s;
    if (mMissWindow < 0) PlaySound(mWindowLostSound);
  }
  if (mHintRecharge > 0) {
    mHintRecharge -= s;
    // Every 40 s one hint comes back, up to three: at 1 left the count becomes 2 and "hintled1" is
    // shown; at three the recharge stops counting.
    if (mHintRecharge < 0 && mHintsLeft < kMaxHints) {
      ++mHintsLeft;
      if (TWindow* light = FindUnderTopModal(str::Format("hintled%d", mHintsLeft - 1)))
        light->SetFlags(light->GetFlags() | kWindowVisible);
      if (mHintsLeft < kMaxHints) mHintRecharge += kHintRechargeSeconds;
    }
  }
}

bool QMArcadeGame::ClockRanOut() {
  if (mTestMode || !mTimerRunning) return false;
  // Pending penalties are folded into the time only when they use it up: 0.4 minutes with 30
  // penalty seconds leaves -0.1.
  const float left = mTimeLeft - mPenaltySeconds * kOneSecondInMinutes;
  if (left > 0) return false;
  mTimeLeft = left;
  mPenaltySeconds = 0;
  return true;
}

str QMArcadeGame::ClockText(float minutes) {
  // A clock run out (a late miss can take it below zero) shows zero, not negative seconds.
  double whole = 0;
  // 2.75 minutes split into 2 and 0.75, shown as "02:45"; minutes are capped at 59.
  const double fraction = std::modf(std::max(0.0, double(minutes)), &whole);
  const int mins = std::min(59, luadispatch::SaturatingCast<int>(whole));
  const int secs = luadispatch::SaturatingCast<int>(fraction * 60);
  return str::Format("%.2d:%.2d", mins, secs);
}

void QMArcadeGame::ShowArcadeHint() {
  // Only one hint shows at a time, and none after the round is complete.
  if (mHintSprite || mRoundComplete) return;
  ArcadeItemList* items = GetSceneItems();
  if (mHintsLeft == 0 || !items || items->empty()) {
    PlaySound(mWindowLostSound);
    return;
  }
  PlaySound(mHintSound);
  --mHintsLeft;
  // A hint costs 120 penalty seconds and opens the miss window as well.
  mHintRecharge += kHintRechargeSeconds;
  UpdateHintLights();
  mPenaltySeconds += 120;
  mMissWindow += 0.5f;

  TRandom random;
  if (TPlatform* platform = TPlatform::Get()) random.Seed(platform->Random());
  // k lies between 0 and mItemsLeft; 0 and 1 both choose the first waiting item.
  const int k = luadispatch::SaturatingCast<int>(random.NextReal53() * double(mItemsLeft + 1));
  // When k passes the number of waiting items, the last item of the list stays chosen.
  ArcadeSearchItem* chosen = items->back().get();
  int count = 0;
  for (auto& item : *items) {
    if (!IsWaitingToBeFound(*item)) continue;
    if (++count >= k) {
      chosen = item.get();
      break;
    }
  }

  auto texture = mAssets.GetTexture(chosen->mImage);
  const int halfW = texture ? texture->GetWidth() / 2 : 0;
  const int halfH = texture ? texture->GetHeight() / 2 : 0;
  auto marker = TAnimatedSprite::Create(-1);
  marker->SetTexture(mHintAnim);
  SetSpritePosition(marker, float(chosen->mX + int(float(halfW) * mScale.x)),
                    float(chosen->mY + int(float(halfH) * mScale.y)));
  marker->SetOpacity(0);
  marker->Play("DoAnim");
  // Created once, on the highest layer, so that hints lie over everything else.
  if (!mHintLayer) mHintLayer = TSprite::Create(2147483647);
  mHintLayer->AddChild(marker);
  // Stays set until removed, which blocks another hint meanwhile.
  mHintSprite = marker;

  auto* queue = new BAnimQueue;
  AddStep(queue, FadeStep(marker, 0, 1, mClock));
  AddStep(queue, FadeStep(marker, 1, 0, mClock));
  AddStep(queue, new BAnimMessageNotifier<2013, QMArcadeGame, str>(this, str("hintSprite")));
  mRunner.AddQueue(queue);
  queue->Start();
  queue->Release();

  if (TText* label = SlotLabel(chosen->mSlot)) FlashLabel(label, kYellow, nullptr, str());
}

void QMArcadeGame::UpdateHintLights() {
  for (int i = 0; i < kMaxHints; ++i) {
    TWindow* light = FindUnderTopModal(str::Format("hintled%d", i));
    if (!light) continue;
    const uint32_t flags = light->GetFlags();
    // Lights hintled0 to hintled2 show one per hint left.
    light->SetFlags(i < mHintsLeft ? flags | kWindowVisible : flags & ~uint32_t(kWindowVisible));
  }
}

// ---- rounds --------------------------------------------------------------------------------

void QMArcadeGame::ResetCounters() {
  mTimeLeft = 0;
  mScore = 0;
  mPendingScore = 0;
  mPenaltySeconds = 0;
  mMissWindow = 0;
  mMinuteClock = 0;
  mItemsLeft = 0;
  mLevel = 0;
  mHintRecharge = kHintRechargeSeconds;
  mTestMode = false;
  mTimerRunning = false;
  // A game starts with one hint, and items worth 150.
  mHintsLeft = 1;
  mItemValue = 150;
  mRoundComplete = false;
}

void QMArcadeGame::ResetRound() {
  SetGameCursor(&kGameCursor);
  if (mClock) {
    mClock->Reset();
    mClock->Start();
  }
  mMinuteClock = 0;
  mLastTimerTime = 0;
  mItemValue = 150;
  if (mMusic) mMusic->Stop();
  mMusic = TSound::Get(kMusic, false, kMusicGroup);
  if (mMusic) mMusic->Play(true);
  mTimerRunning = true;
  // Each round opens on an opaque curtain that fades out.
  mCurtainLevel = 1;
  mCurtainMode = kCurtainFadeOut;
  mCurtainStep = 1;
  QMUserManager* users = Users();
  // The level comes from the user manager, or 1 without it.
  mLevel = users ? users->GetArcadeLevel() : 1;
  mRoundComplete = false;
  UpdateHintLights();
}

float QMArcadeGame::RoundMinutes(int level) {
  static const float kMinutes[] = {12, 10, 6, 3, 1, 0};
  // Six levels share each time bonus: levels 0 to 5 give 12 minutes, 6 to 11 give 10, and from 36
  // on there is nothing.
  const int index = level / 6;
  return index >= 0 && index < 6 ? kMinutes[index] : 0.0f;
}

bool QMArcadeGame::EndWithoutScene() {
  if (GetSceneItems()) return false;
  LogPrintf("ERROR: the arcade game has no scene for level %d", mLevel);
  GameOver("arcadelose");
  return true;
}

void QMArcadeGame::StartNextRound() {
  // Flashes end before ResetRound sets the clock back, so that none of them runs on into the new
  // round.
  EndLabelFlashes();
  ResetRound();
  mEffects->RemoveAllChildren();
  mScene->RemoveAllChildren();
  // Level 1 starts with 24 minutes; later levels add their bonus to what is left, up to 40: 5
  // minutes left at level 2 become 17.
  if (mLevel == 1) {
    mTimeLeft = 24;
  } else {
    const int index = mLevel / 6;
    if (index >= 0 && index <= 5) mTimeLeft = std::min(40.0f, mTimeLeft + RoundMinutes(mLevel));
  }
  if (mLevel > kLastLevel) {
    GameOver("arcadewin");
    return;
  }
  SelectLevel(mLevel);
  if (EndWithoutScene()) return;
  int members = 0, groups = 0;
  ChooseMultipleGroups(members, groups);
  // The groups take one slot each, and the rest of the slots get single items.
  const int singles = FillSlots(kSlots - groups, groups);
  RebuildScene();
  // Only what the list really holds can be found.
  mItemsLeft = members + singles;
  if (mItemsLeft < 1) {
    LogPrintf("ERROR: the arcade scene %s has nothing to find", mSceneKey.CStr());
    GameOver("arcadelose");
    return;
  }
  StartTicking();
  if (GameSettings().msn) MsnZoneGameBreak();
}

void QMArcadeGame::SelectLevel(int level) {
  if (mSceneOrder.empty()) return;
  const int count = int(mSceneOrder.size());
  // The first scene, stepped forward level - 1 times with wrapping.
  mCurrentScene = ((std::max(level, 1) - 1) % count + count) % count;
  SelectScene(3);
}

void QMArcadeGame::CompleteRound() {
  ++mLevel;
  if (QMUserManager* users = Users()) {
    users->SetArcadeLevel(mLevel);
    // The saved score includes points not yet counted up on screen.
    users->SetArcadeScore(mScore + mPendingScore);
  }
  mTimerRunning = false;
  mRoundComplete = true;
  std::shared_ptr<TSoundInstance> jingle = mAllFoundSound ? mAllFoundSound->Play(false) : nullptr;
  // The jingle's end calls OnSoundFinished, which closes the curtain and so starts the next round.
  if (jingle)
    jingle->SetCallBack(this, nullptr);
  else
    StartCurtainClose();  // no jingle to wait for
}

void QMArcadeGame::GameOver(const str& reason) {
  EndLabelFlashes();
  // Points still counting up are added at once.
  mScore += mPendingScore;
  mPendingScore = 0;
  // The score display under the panel reads as the panel does, also when no frame counted it up.
  ShowScore();
  QMUserManager* users = Users();
  if (users) {
    users->SetArcadeScore(mScore);
    users->SetLastArcadeLevel(mLevel);
  }
  if (TWindowManager* wm = GetWindowManager()) {
    auto* modal = new TModalWindow;
    wm->PushModal(modal);
    // The game-over modal is named after its script.
    if (TWindow* top = wm->GetTopModal()) top->SetName(kGameOverScript);
    wm->RunScriptFile(modal, kGameOverScript);
    // A missing or different "gameoverwin" shows no statistics; the rest still runs.
    if (TWindow* panel = modal->FindChild("gameoverwin", -1); panel && panel->IsKindOf(QMGameOver::ClassId()))
      static_cast<QMGameOver*>(panel)->SetGameOverStats(reason, str::Format("%d", mScore), str::Format("%d", mLevel - 1));
  }
  if (users) {
    // The saved progress goes back to level 1 and the saved game is cleared.
    users->SetArcadeLevel(1);
    users->ResetArcadeGame();
  }
  if (GameSettings().msn) {
    MsnZoneScoreSubmit(mScore);
    MsnZoneMaxLevelReached();
  }
  if (mMusic) mMusic->Stop();
}

// ---- saved game ----------------------------------------------------------------------------

void QMArcadeGame::RestoreSavedGame() {
  ResetRound();
  QMUserManager* users = Users();
  if (users) {
    mScore = users->GetArcadeScore();
    // These values replace the level ResetRound read and the round's counters.
    mLevel = users->GetArcadeLevel();
    mTimeLeft = users->GetArcadeTime();
    mHintsLeft = users->GetArcadeHintsLeft();
  }
  UpdateHintLights();
  SelectLevel(mLevel);
  if (EndWithoutScene()) return;
  ArcadeItemList& items = *GetSceneItems();
  // Items the saved slots do not name stay idle: placed, but not there to be found.
  for (auto& item : items) item->mState = kItemIdle;
  StartTicking();
  mItemsLeft = 0;
  mMultiplesLeft = users ? users->GetSearchItem(kMultiplesItem) : str();
  for (int slot = 1; slot <= kSlots; ++slot) {
    mSlotKeys[slot] = str();
    mSlotTexts[slot] = users ? users->GetSearchItem(slot - 1) : str();
    TText* label = SlotLabel(slot);
    const str& text = mSlotTexts[slot];
    // A slot text with "~" is a completed slot: its items are marked found and its label is struck
    // out.
    if (text.FindChar('~') >= 0) {
      str name = text;
      name.Replace("~", str());
      for (auto& item : items)
        if (item->mName == name) {
          item->mSlot = slot;
          item->mState = kItemFound;
        }
      if (label) {
        label->SetColor(kFoundColour);
        label->SetText(StringText(name));
        AddStrikeOut(label);
      }
    } else {
      // Each item matching a slot text is listed again and counted.
      for (auto& item : items)
        if (item->mName == text) {
          item->mSlot = slot;
          item->mState = kItemListed;
          ++mItemsLeft;
        }
      if (label) {
        label->DeleteChildren();
        label->SetText(StringText(text));
      }
    }
  }
  // Members still to find, named whole in the saved list; their slot is the one of their group.
  for (auto& item : items) {
    if (item->mName.IsEmpty() || !ListsName(mMultiplesLeft, item->mName)) continue;
    for (int slot = 1; slot <= kSlots; ++slot)
      if (!item->mGroup.IsEmpty() && GroupOfSlotKey(mSlotTexts[slot]) == item->mGroup) {
        item->mSlot = slot;
        mSlotKeys[slot] = mSlotTexts[slot];
        break;
      }
    // A listed member becomes findable even when no slot of its group is found.
    item->mState = kItemGroupMember;
    ++mItemsLeft;
  }
  RebuildScene();
  if (mItemsLeft <= 0) StartCurtainClose();  // the saved round was already complete
}

bool QMArcadeGame::SaveGameState() {
  // Nothing is saved once the clock has run out.
  if (ClockRanOut()) return false;
  QMUserManager* users = Users();
  // Without a user manager there is nothing to save; the call still succeeds.
  if (!users) return true;
  if (mScore + mPendingScore != users->GetArcadeScore()) users->SetArcadeScore(mScore + mPendingScore);
  // The time is saved with penalties paid: 5 minutes with 30 penalty seconds are saved as 4.5.
  users->SetArcadeTime(mTimeLeft - mPenaltySeconds * kOneSecondInMinutes);
  users->SetArcadeLevel(mLevel);
  users->SetLastArcadeLevel(mLevel);
  users->SetArcadeHintsLeft(mHintsLeft);
  for (int slot = 1; slot <= kSlots; ++slot) users->SetSearchItem(slot - 1, mSlotTexts[slot]);
  users->SetSearchItem(kMultiplesItem, mMultiplesLeft);
  // The marker is written last; PostCreate restores a saved round only when it finds it.
  users->SetSearchItem(QMUserManager::kArcadeSavedGameItem, QMUserManager::kArcadeSavedGame);
  return true;
}
