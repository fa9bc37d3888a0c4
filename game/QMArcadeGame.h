// The arcade mode's window: a timed hidden-object game played scene by scene, in rounds on a
// running clock. The scene half (QMArcadeGameScenes.cpp) holds the scenes and their items: where
// they come from, which scene is shown, the twelve slots of the list of things to find, and how an
// item is placed as a sprite with its clickable rectangle. The play half (QMArcadeGame.cpp) holds
// clicks, finds, misses, hints, the clock, the curtain between rounds, levels, game over and the
// saved game.
#pragma once
#include <map>
#include <memory>
#include <type_traits>
#include <vector>

#include "QMPuzzleWindow.h"
#include "anim/QMAnimationRunner.h"
#include "assets/TAssetMap.h"
#include "base/TRect.h"
#include "base/TVec.h"
#include "base/str.h"
#include "sound/TSound.h"
#include "ui/TAnimTask.h"

class BSpriteWindow;
class QMAmbientAnim;
class QMArcadeGame;
class QMSearchableSprite;
class TAnimatedSprite;
class TAnimatedTexture;
class TClock;
class TLuaTable;
class TScript;
class TText;

// Item states.
enum : int {
  kItemListed = 0,       // on the list as a single item
  kItemFound = 2,        // a single item found
  kItemHit = 3,          // a single item hit by the last click, not yet processed
  kItemIdle = 4,         // in the scene, not on the list
  kItemGroupMember = 5,  // a member of a chosen group, not found
  kItemMemberHit = 6,    // a member hit by the last click, not yet processed
  kItemMemberFound = 7,
};

// Curtain modes: fade in then start the next round, fade in, fade out, hidden, opaque.
enum : int { kCurtainClose = 0, kCurtainFadeIn = 1, kCurtainFadeOut = 2, kCurtainHidden = 3, kCurtainOpaque = 4 };

// The game clock's ticker: runs the game's timer tick every 16 ms until it is deleted.
class ArcadeGameTimer : public TAnimTask {
 public:
  static constexpr int kPeriodMs = 16;
  // Runs from now on, without catching up on ticks the main loop came too late for.
  explicit ArcadeGameTimer(QMArcadeGame* game);
  ~ArcadeGameTimer() override;
  bool Animate() override;
  // The game is going: the list that holds the timer deletes it later.
  void ReleaseGame() { game_ = nullptr; }

 private:
  QMArcadeGame* game_;  // not owned
};

struct ArcadeSearchItem {
  str mName;   // key of its entry in the scene's item table; also its label key
  str mImage;  // scene prefix + name + "_gameobj"
  int mX = 0, mY = 0;  // top-left corner in scene pixels
  TRect mRect;         // clickable rectangle; all zero until computed
  bool mExcluded = false;
  str mGroup;  // multiple group key; empty for none
  int mLayer = -1;
  int mPlayOffsetX = 0, mPlayOffsetY = 0;
  int mSlot = 0;
  int mState = kItemIdle;
  int mOrder = 0;  // position of the entry in the scene's item table
};

using ArcadeItemList = std::vector<std::shared_ptr<ArcadeSearchItem>>;

class QMArcadeGame : public QMPuzzleWindow, public TSoundCallBack {
 public:
  static constexpr int kSlots = 12;
  static constexpr int kMaxGroups = 3;

  QMArcadeGame();
  ~QMArcadeGame() override;

  const char* GetClassName() const override { return "QMArcadeGame"; }
  bool IsKindOf(TClassId id) const override;
  static TClassId ClassId();
  static TWindow* Creator();
  static TWindowCreator GetCreator() { return &Creator; }
  // The game the script functions ShowArcadeHint and SaveGameState act on: the one made last,
  // null once it is gone.
  static QMArcadeGame* GetCurrent();

  // ---- window ----
  void Init(const TWindowStyle& style) override;
  void PostCreate(const TWindowStyle& style) override;
  void Draw() override;
  bool OnAnimTick() override;
  bool OnMouseDown(const TPoint& p) override;
  bool OnMouseMove(const TPoint&) override { return false; }
  bool OnMouseLeave() override { return false; }
  bool OnKeyDown(uint8_t key, int modifiers) override;
  // Runs from the sound service with the sound manager's lock held: only curtain fields and the
  // curtain sprite change here, and the sound manager is not called.
  void OnSoundFinished(std::shared_ptr<TSoundInstance> instance, std::shared_ptr<TSound> nextSound) override;

  // ---- play ----
  void RebuildScene();
  void ShowFoundEffect();
  void StrikeOut(const str& windowName);
  void TimerTick();
  void ShowArcadeHint();
  void UpdateHintLights();
  void RemoveHintSprite();
  void OnAnimNotify(std::integral_constant<int, 2020>, const str& windowName) { StrikeOut(windowName); }
  void OnAnimNotify(std::integral_constant<int, 2002>, const str& effectName);
  void OnAnimNotify(std::integral_constant<int, 2013>, const str&) { RemoveHintSprite(); }

  // ---- rounds, levels, game over, saved games ----
  void ResetCounters();
  void ResetRound();
  void StartNextRound();
  void SelectLevel(int level);
  void CompleteRound();
  void GameOver(const str& reason);
  void RestoreSavedGame();
  // Saves the round for Play to resume. A round whose clock has run out is not saved (it ends at
  // the next tick): the answer is then false, and the round must not be paused either.
  bool SaveGameState();
  // Minutes a round at this level adds to the clock (the first round sets 24 instead).
  static float RoundMinutes(int level);
  // The clock text of a time left in minutes: "mm:ss", minutes capped at 59, below zero "00:00".
  static str ClockText(float minutes);

  // ---- scenes and items ----
  // Runs "scripts/searchhelper.lua" in the game's own state, then the three loads below.
  void LoadSceneData();
  void LoadPuzzleOrder();
  void LoadScenes();
  void LoadMultiples();
  static str SceneKeyFromBackground(const str& background);
  // "_1_1_gameback" -> "gameobjects/1_1/".
  static str ItemPrefixFromKey(const str& key);
  // Null for a null table.
  std::unique_ptr<ArcadeItemList> BuildSceneItems(const TLuaTable* table, const str& prefix);
  void RegisterMultipleMember(const str& name, const str& group);
  // 0 next, 1 previous, 2 first, 3 current. Nothing changes without scenes.
  void SelectScene(int mode);
  void AddAmbientSprite(const TLuaTable& entry);
  void ChooseMultipleGroups(int& members, int& groups);
  // Fills slots first + 1 .. first + needed with single items; answers how many it placed.
  int FillSlots(int needed, int first);
  bool OverlapsChosenItem(ArcadeSearchItem& item);
  static bool CompareItemOrder(const std::shared_ptr<ArcadeSearchItem>& a,
                               const std::shared_ptr<ArcadeSearchItem>& b);
  // Places the item under mCurrentItem. Answers false when the item had no image and was removed
  // from the list: mCurrentItem then already names the entry that followed it.
  bool PlaceItemSprite();

  // The group a slot key names: the key without its "_m<count>" ending; empty for a single item.
  static str GroupOfSlotKey(const str& key);

  // ---- state read by the rest of the game and by tests ----
  const std::vector<str>& GetSceneOrder() const { return mSceneOrder; }
  int GetCurrentScene() const { return mCurrentScene; }
  const str& GetSceneKey() const { return mSceneKey; }
  // The current scene's items; null when it has none.
  ArcadeItemList* GetSceneItems();
  ArcadeItemList* GetItems(const str& key);
  TLuaTable* GetSceneData(const str& key) const;
  bool IsSceneReady() const { return mSceneReady; }
  bool IsSceneChanged() const { return mSceneChanged; }
  const str& GetSlotKey(int slot) const { return mSlotKeys[slot]; }
  const str& GetSlotText(int slot) const { return mSlotTexts[slot]; }
  const std::shared_ptr<TSprite>& GetAmbientLayer() const { return mAmbientLayer; }
  const std::vector<std::shared_ptr<QMAmbientAnim>>& GetAmbientAnims() const { return mAmbientAnims; }
  TAssetMap& GetAssets() { return mAssets; }
  TScript* GetScript() const { return mScript.get(); }
  int GetLevel() const { return mLevel; }
  int GetItemsLeft() const { return mItemsLeft; }
  int GetScore() const { return mScore; }
  int GetPendingScore() const { return mPendingScore; }
  float GetTimeLeft() const { return mTimeLeft; }
  float GetPenaltySeconds() const { return mPenaltySeconds; }
  float GetMissWindow() const { return mMissWindow; }
  int GetItemValue() const { return mItemValue; }
  bool IsTimerRunning() const { return mTimerRunning; }
  int GetHintsLeft() const { return mHintsLeft; }
  float GetHintRecharge() const { return mHintRecharge; }
  bool IsRoundComplete() const { return mRoundComplete; }
  bool IsTestMode() const { return mTestMode; }
  bool AcceptsClicks() const { return mAcceptClicks; }
  int GetCurtainMode() const { return mCurtainMode; }
  float GetCurtainLevel() const { return mCurtainLevel; }
  const std::shared_ptr<TSprite>& GetCurtainSprite() const { return mCurtainSprite; }
  const str& GetMultiplesLeft() const { return mMultiplesLeft; }
  const std::shared_ptr<TAnimatedSprite>& GetHintSprite() const { return mHintSprite; }
  const std::shared_ptr<QMSearchableSprite>& GetEffects() const { return mEffects; }
  const QMAnimationRunner& GetRunner() const { return mRunner; }
  BSpriteWindow* GetAnimWindow() const { return mAnimWindow; }
  // Test hooks on the play state.
  void SetTimeLeft(float minutes) { mTimeLeft = minutes; }
  void SetHintsLeft(int hints) { mHintsLeft = hints; }
  void SetPendingScore(int points) { mPendingScore = points; }
  size_t mCurrentItem = 0;  // index into the current scene's items

 protected:
  // Shows a slot's label: the key in mSlotTexts and its text in the window "SearchItem<slot>".
  void SetSlotLabel(int slot, const str& key, bool group);

  std::unique_ptr<TScript> mScript;
  TAssetMap mAssets;
  std::vector<str> mSceneOrder;
  int mCurrentScene = 0;
  str mSceneKey;
  std::map<str, ArcadeItemList> mItemLists;
  std::map<str, std::unique_ptr<TLuaTable>> mSceneData;
  bool mSceneReady = false;
  bool mSceneChanged = false;
  std::shared_ptr<TSprite> mAmbientLayer;
  std::vector<std::shared_ptr<QMAmbientAnim>> mAmbientAnims;
  str mSlotKeys[kSlots + 1];   // group slot keys "<group>_m<count>", by slot (1 based)
  str mSlotTexts[kSlots + 1];  // label key shown in each slot
  TVec2 mScale{1, 1};

 private:
  friend class ArcadeGameTimer;
  // The label window of a slot ("SearchItem<slot>" under the top modal), null when it is missing.
  static TText* SlotLabel(int slot);
  // A window under the top modal by name, null when there is none.
  static TWindow* FindUnderTopModal(const str& name);
  // The strike-out image over a label, as wide as its text.
  static void AddStrikeOut(TText* label);
  void EndLabelFlashes();
  void FlashLabel(TText* label, const TColor& colour, const TColor* endColour, const str& strikeOutName);
  void PlaySound(const std::shared_ptr<TSound>& sound);
  void StartCurtainClose();
  void HideCurtain();
  void StartTicking();
  // The score display shows the score counted so far.
  void ShowScore();
  // The clock has run out when the seconds still owed for misses and hints take it to zero, though
  // no tick has ended the round yet (a miss and a pause in one frame). They are then charged at
  // once, so that the next tick ends the round; answers whether it ran out.
  bool ClockRanOut();
  // The current scene has no items: the game cannot be played.
  bool EndWithoutScene();
  void ShowTestItem();
  int ClockTime() const;

  bool mTestMode = false;
  int mLevel = 0;
  int mItemsLeft = 0;
  int mScore = 0;
  int mPendingScore = 0;
  float mTimeLeft = 0;        // minutes
  float mPenaltySeconds = 0;  // charged one second per timer tick while the miss window is shut
  float mMissWindow = 0;      // seconds
  float mMinuteClock = 0;     // minutes since the item value last dropped
  int mItemValue = 150;
  bool mTimerRunning = false;
  int mHintsLeft = 1;
  float mHintRecharge = 40;  // seconds; inactive when not above 0
  bool mRoundComplete = false;
  std::shared_ptr<TAnimatedTexture> mBehindAnim, mAboveAnim, mHintAnim;
  str mMultiplesLeft;  // "<name>," for every group member still to find
  std::shared_ptr<QMSearchableSprite> mEffects;
  int mLastTickTime = 0;
  bool mTicked = false;
  bool mAcceptClicks = false;
  std::shared_ptr<TSound> mMusic;
  std::shared_ptr<TSound> mFoundSound, mAllFoundSound, mMissSound, mWindowLostSound, mHintSound, mGainSound,
      mSecondMissSound;
  QMAnimationRunner mRunner;
  std::shared_ptr<TAnimatedSprite> mHintSprite;
  std::shared_ptr<TSprite> mHintLayer;
  int mCurtainMode = kCurtainHidden;
  float mCurtainLevel = 0;
  std::shared_ptr<TTexture> mCurtainTexture;
  std::shared_ptr<TSprite> mCurtainSprite;
  float mCurtainStep = 0;
  TClock* mClock = nullptr;  // the game window's animation clock; not owned
  ArcadeGameTimer* mTimer = nullptr;
  int mLastTimerTime = 0;
  BSpriteWindow* mAnimWindow = nullptr;
};
