// The arcade mode's window: a timed hidden-object game played scene by scene. This part holds the
// scenes and their items: where they come from (the game's own script state and the scene
// descriptions), which scene is shown, the twelve slots of the list of things to find, and how an
// item is placed as a sprite with its clickable rectangle.
#pragma once
#include <map>
#include <memory>
#include <vector>

#include "QMPuzzleWindow.h"
#include "assets/TAssetMap.h"
#include "base/TRect.h"
#include "base/TVec.h"
#include "base/str.h"

class QMAmbientAnim;
class TLuaTable;
class TScript;

// Item states.
enum : int {
  kItemListed = 0,     // on the list as a single item
  kItemIdle = 4,       // in the scene, not on the list
  kItemGroupMember = 5,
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

class QMArcadeGame : public QMPuzzleWindow {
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
};
