// The scene half of the arcade game: scene data, scene selection, the slot choice and item placing.
#include <algorithm>
#include <cmath>
#include <utility>

#include "GameMain.h"
#include "QMAmbientScroll.h"
#include "QMArcadeGame.h"
#include "anim/spriteutil.h"
#include "app/TPlatform.h"
#include "base/TRandom.h"
#include "gfx/TAnimatedSprite.h"
#include "gfx/TAnimatedTexture.h"
#include "gfx/TRenderState.h"
#include "gfx/TSprite.h"
#include "gfx/TTexture.h"
#include "scripting/TLuaObjectWrapper.h"
#include "scripting/TScript.h"
#include "ui/TAnimTask.h"
#include "ui/TWindowManager.h"
#include "ui/TWindowScript.h"
#include "winshim/crt.h"

namespace {

const char kSearchHelper[] = "scripts/searchhelper.lua";
const char kMultiples[] = "scripts/multiples.lua";
const char kScenePrefix[] = "gameobjects/";
// Stripped again by SceneKeyFromBackground, so a background with or without this ending gives the
// same scene key.
const char kSlow[] = "?slow";
// LoadPuzzleOrder appends kSlow to these backgrounds in the scene order. SelectScene leaves the
// scene sprite's texture and anchor unchanged for scenes whose key matches one of them.
const str kPanoramas[] = {"gameobjects/2_1_gameback", "gameobjects/6_2_gameback"};
// Marks an item whose image could not be loaded. Because it is not all zero, the rectangle is
// never worked out again.
const TRect kNoImageRect(-1, -1, -1, -1);

bool IsPanorama(const str& background) {
  // Compares scene keys rather than raw strings, so "gameobjects/2_1_gameback?slow" still matches.
  const str key = QMArcadeGame::SceneKeyFromBackground(background);
  for (const str& p : kPanoramas)
    if (QMArcadeGame::SceneKeyFromBackground(p) == key) return true;
  return false;
}

bool IsChosen(const ArcadeSearchItem& item) {
  // Chosen means waiting on the list: a listed single item or an unfound group member. Found or
  // just-hit items do not count.
  return item.mState == kItemListed || item.mState == kItemGroupMember;
}

// An all-zero mRect means the rectangle has not been worked out yet.
bool IsZero(const TRect& r) { return r.left == 0 && r.top == 0 && r.right == 0 && r.bottom == 0; }

// Elements 1 and 2 of the entry's table field, truncated; false when the field is not a table.
bool ReadPair(const TLuaTable& entry, const char* key, int& x, int& y) {
  std::unique_ptr<TLuaTable> pair(entry.GetTable(key));
  if (!pair) return false;
  // A missing element reads as 0. Truncation goes toward zero: 12.7 gives 12 and -3.5 gives -3.
  x = int(std::trunc(pair->GetNumber(1.0, 0)));
  y = int(std::trunc(pair->GetNumber(2.0, 0)));
  return true;
}

// Calls f (key, value) for every entry of t; the handles live for the call only.
template <class F>
void ForEachEntry(const TLuaTable& t, F&& f) {
  // Starting from a null key begins the traversal at the table's first entry.
  TLuaObjectWrapper* key = nullptr;
  while (TLuaObjectWrapper* value = t.Next(key)) {
    // Only the value handle is owned and deleted here, after f returns.
    std::unique_ptr<TLuaObjectWrapper> held(value);
    f(*key, *value);
  }
}

// "<group>_m<count>": the count after the last "_m", -1 when the key has no such ending.
int SlotKeyCount(const str& key, str* group) {
  // Example: "shells_m3" finds "_m" at 6 and reads the digits "3", giving 3 and the group
  // "shells". "shells_m" and "shells_mx" give -1.
  const int at = key.Find("_m", str::kBackward);
  if (at < 0 || at + 2 >= key.Length()) return -1;
  const str digits = key.Substr(unsigned(at + 2));
  for (int i = 0; i < digits.Length(); ++i)
    if (digits.CStr()[i] < '0' || digits.CStr()[i] > '9') return -1;
  // The group is written only when the ending is valid.
  if (group) *group = key.Substr(0, at);
  return digits.ToInt();
}

}  // namespace

str QMArcadeGame::SceneKeyFromBackground(const str& background) {
  // Example: "gameobjects/1_1_gameback?slow" gives "_1_1_gameback". Without a slash, the key is
  // just "_".
  const int slash = background.FindChar('/', 0, 4);
  str key = "_" + (slash < 0 ? str() : background.Substr(unsigned(slash + 1)));
  key.Replace(kSlow, str(), str::kReplaceAll);
  return key;
}

str QMArcadeGame::ItemPrefixFromKey(const str& key) {
  const int end = key.Find("_gameback");
  return str(kScenePrefix) + key.Substr(1, end < 0 ? -1 : end - 1) + "/";
}

str QMArcadeGame::GroupOfSlotKey(const str& key) {
  str group;
  return SlotKeyCount(key, &group) < 0 ? str() : group;
}

void QMArcadeGame::LoadSceneData() {
  // The order matters. LoadScenes walks mSceneOrder, which LoadPuzzleOrder fills, and
  // LoadMultiples tags items in the lists LoadScenes built.
  mScript->DoLuaFile(kSearchHelper);
  LoadPuzzleOrder();
  LoadScenes();
  LoadMultiples();
}

void QMArcadeGame::LoadPuzzleOrder() {
  std::unique_ptr<TLuaTable> order(mScript->GetGlobalTable("PuzzleOrder"));
  if (!order) return;
  for (int i = 1;; ++i) {
    // Entries are read at 1, 2, 3 and so on. The first missing or empty string ends the order, and
    // later entries are ignored.
    const str key = order->GetString(double(i), str());
    if (key.IsEmpty()) break;
    // Substr(1) drops the key's leading underscore: "_1_1_gameback" becomes
    // "gameobjects/1_1_gameback".
    str background = str(kScenePrefix) + key.Substr(1);
    for (const str& p : kPanoramas)
      if (background == p) background += kSlow;
    mSceneOrder.push_back(background);
  }
}

void QMArcadeGame::LoadScenes() {
  std::unique_ptr<TLuaTable> puzzles(mScript->GetGlobalTable("SearchPuzzles"));
  std::unique_ptr<TLuaTable> data(mScript->GetGlobalTable("SearchPuzzleData"));
  TWindowManager* wm = GetWindowManager();
  for (const str& background : mSceneOrder) {
    const str key = SceneKeyFromBackground(background);
    // A scene with no table in SearchPuzzles gets no item list, so GetItems answers null for it.
    std::unique_ptr<TLuaTable> items(puzzles ? puzzles->GetTable(key.CStr()) : nullptr);
    if (auto list = BuildSceneItems(items.get(), ItemPrefixFromKey(key))) mItemLists[key] = std::move(*list);
    const str text = data ? data->GetString(key.CStr(), str()) : str();
    if (text.IsEmpty() || !wm || !wm->GetScript()) continue;
    // The scene's data string is run as Lua in the window manager's script state, assigning a
    // global named after the key. That global is then read back as a table.
    wm->RunScriptString(this, str::Format("%s = %s", key.CStr(), text.CStr()));
    // The owned handle replaces any table kept earlier under the same key.
    if (TLuaTable* table = wm->GetScript()->GetGlobalTable(key)) mSceneData[key].reset(table);
  }
}

std::unique_ptr<ArcadeItemList> QMArcadeGame::BuildSceneItems(const TLuaTable* table, const str& prefix) {
  if (!table) return nullptr;
  std::unique_ptr<TLuaTable> exclude(mScript->GetGlobalTable("ExcludeItems"));
  auto list = std::make_unique<ArcadeItemList>();
  int count = 0;
  ForEachEntry(*table, [&](const TLuaObjectWrapper& key, const TLuaObjectWrapper& value) {
    // Counted before the table check, so non-table entries still use up an order position. This
    // keeps each mOrder unique within one scene.
    const int order = count++;
    if (!value.IsTable()) return;  // not an item entry
    const TLuaTable entry(value);
    auto item = std::make_shared<ArcadeSearchItem>();
    item->mName = key.ToString();
    item->mImage = prefix + item->mName + "_gameobj";
    ReadPair(entry, "position", item->mX, item->mY);
    item->mLayer = int(std::trunc(entry.GetNumber("layer", -1)));
    // "playOffset" is preferred and "offset" is the fallback. With neither, both stay 0.
    if (!ReadPair(entry, "playOffset", item->mPlayOffsetX, item->mPlayOffsetY))
      ReadPair(entry, "offset", item->mPlayOffsetX, item->mPlayOffsetY);
    item->mState = kItemIdle;
    item->mOrder = order;
    // Excluded items stay in the list and are placed as sprites, but FillSlots never lists them.
    item->mExcluded = exclude && exclude->GetNumber(item->mName.CStr(), 0) != 0;
    list->push_back(std::move(item));
  });
  return list;
}

void QMArcadeGame::LoadMultiples() {
  // multiples.lua runs in its own state, so its globals never reach mScript.
  TScript script;
  if (!script.DoLuaFile(kMultiples)) return;
  std::unique_ptr<TLuaTable> multiples(script.GetGlobalTable("ArcadeMultiple"));
  if (!multiples) return;
  ForEachEntry(*multiples, [&](const TLuaObjectWrapper& key, const TLuaObjectWrapper& value) {
    if (!value.IsTable()) return;
    const TLuaTable names(value);
    const str group = key.ToString();
    for (int i = 1;; ++i) {
      const str name = names.GetString(double(i), str());
      if (name.IsEmpty()) break;
      // A name found under several groups keeps the group registered last.
      RegisterMultipleMember(name, group);
    }
  });
}

void QMArcadeGame::RegisterMultipleMember(const str& name, const str& group) {
  // Matching is by name across every scene, so the same name in two scenes joins the group in
  // both.
  for (const str& background : mSceneOrder)
    if (ArcadeItemList* list = GetItems(SceneKeyFromBackground(background)))
      for (auto& item : *list)
        if (item->mName == name) item->mGroup = group;
}

ArcadeItemList* QMArcadeGame::GetItems(const str& key) {
  auto it = mItemLists.find(key);
  return it == mItemLists.end() ? nullptr : &it->second;
}

// Answers null without scenes, even if mSceneKey still holds a key.
ArcadeItemList* QMArcadeGame::GetSceneItems() { return mSceneOrder.empty() ? nullptr : GetItems(mSceneKey); }

TLuaTable* QMArcadeGame::GetSceneData(const str& key) const {
  auto it = mSceneData.find(key);
  return it == mSceneData.end() ? nullptr : it->second.get();
}

void QMArcadeGame::SelectScene(int mode) {
  const int count = int(mSceneOrder.size());
  if (count == 0) return;  // nothing to show; the round code ends such a game
  switch (mode) {
    // With 5 scenes, mode 0 from 4 wraps to 0, and mode 1 from 0 goes to 4. Any other mode clamps
    // the current index.
    case 0: mCurrentScene = (mCurrentScene + 1) % count; break;
    case 1: mCurrentScene = (mCurrentScene + count - 1) % count; break;
    case 2: mCurrentScene = 0; break;
    default: mCurrentScene = std::clamp(mCurrentScene, 0, count - 1); break;
  }
  const str& background = mSceneOrder[size_t(mCurrentScene)];
  mSceneKey = SceneKeyFromBackground(background);
  // The previous scene's item sprites go. Every item is reset to idle, so no state carries over
  // from an earlier round.
  mScene->RemoveAllChildren();
  mSceneChanged = true;
  ArcadeItemList* items = GetItems(mSceneKey);
  if (items)
    for (auto& item : *items) item->mState = kItemIdle;

  if (!IsPanorama(background)) {
    mScene->SetTexture(mAssets.GetTexture(background));
    SetSpriteAnchorPoint(mScene, 0, 0);
  }

  // Ambient sprites and scrollers are rebuilt from scratch on each selection.
  mAmbientLayer->RemoveAllChildren();
  mAmbientAnims.clear();
  if (TLuaTable* data = GetSceneData(mSceneKey)) {
    if (std::unique_ptr<TLuaTable> anims{data->GetTable("ambientAnims")}) {
      ForEachEntry(*anims, [&](const TLuaObjectWrapper&, const TLuaObjectWrapper& value) {
        if (!value.IsTable()) return;
        const TLuaTable entry(value);
        const str type = entry.GetString("type", str());
        if (type == "sprite") {
          AddAmbientSprite(entry);
        } else if (type == "pano") {
          // Each "pano" entry gets its own holder sprite under the ambient layer.
          auto holder = TSprite::Create(1);
          mAmbientLayer->AddChild(holder);
          // The scroller gets a null clock when the window has no parent modal or no animation
          // task.
          TAnimTask* task = GetParentModal() ? GetAnimTask() : nullptr;
          mAmbientAnims.push_back(
              std::make_shared<QMAmbientScroll>(entry, task ? task->GetClock() : nullptr, holder));
        }
      });
      // The overlay is hidden whenever the scene data has an ambientAnims table, even an empty
      // one.
      if (TWindow* parent = GetParent())
        if (TWindow* overlay = parent->FindChild("overlaywindow", -1))
          overlay->SetFlags(overlay->GetFlags() & ~uint32_t(kWindowVisible));
    }
  }

  if (TWindowManager* wm = GetWindowManager()) wm->Invalidate();
  // Placement restarts at the first item. mSceneReady stays false for a scene with no item list.
  mCurrentItem = 0;
  mSceneReady = items != nullptr;
}

void QMArcadeGame::AddAmbientSprite(const TLuaTable& entry) {
  const str path = entry.GetString("path", str());
  // Entries without a path or a loadable texture are skipped. A missing x or y defaults to 0.
  if (path.IsEmpty()) return;
  auto texture = TAnimatedTexture::Get(path, str(), str());
  if (!texture) return;
  auto sprite = TAnimatedSprite::Create(1);
  SetSpritePosition(sprite, float(entry.GetNumber("x", 0)), float(entry.GetNumber("y", 0)));
  sprite->SetTexture(texture);
  mAmbientLayer->AddChild(sprite);
  sprite->Play("DoAnim");
}

void QMArcadeGame::ChooseMultipleGroups(int& members, int& groups) {
  members = 0;
  groups = 0;
  // Every slot key is cleared, including the unused slot 0.
  for (str& key : mSlotKeys) key = str();
  ArcadeItemList* items = GetSceneItems();
  if (!items) return;

  // Group keys are gathered by first appearance, so the draw below considers them in that order.
  std::vector<str> keys;  // distinct group keys in list order, compared whole
  for (const auto& item : *items)
    if (!item->mGroup.IsEmpty() && std::find(keys.begin(), keys.end(), item->mGroup) == keys.end())
      keys.push_back(item->mGroup);

  TRandom random;
  if (TPlatform* platform = TPlatform::Get()) random.Seed(platform->Random());
  for (const str& key : keys) {
    if (groups >= kMaxGroups) break;
    // Each group is taken when int(NextReal53() * 101) is below 20. For draws in [0, 1), that is
    // 20 of 101 steps. Once three groups are chosen, the rest are never tried.
    if (int(random.NextReal53() * 101) < 20) mSlotKeys[++groups] = key + "_m0";
  }

  // Every member of a chosen group is counted into its slot key. For example, three "shells"
  // members turn "shells_m0" into "shells_m3" and add 3 to members. Exclusion and overlap are not
  // checked here.
  for (auto& item : *items) {
    if (item->mGroup.IsEmpty()) continue;
    for (int slot = 1; slot <= groups; ++slot) {
      str group;
      const int n = SlotKeyCount(mSlotKeys[slot], &group);
      if (group != item->mGroup) continue;
      item->mState = kItemGroupMember;
      item->mSlot = slot;
      ++members;
      mSlotKeys[slot] = str::Format("%s_m%d", group.CStr(), n + 1);
    }
  }
  // Only group slots 1 .. groups get labels here. FillSlots numbers single items after them.
  for (int slot = 1; slot <= groups; ++slot) SetSlotLabel(slot, mSlotKeys[slot], true);
}

int QMArcadeGame::FillSlots(int needed, int first) {
  ArcadeItemList* items = GetSceneItems();
  // When needed is not below the item count, nothing is filled. For example, 12 needed with 12
  // items gives 0.
  if (!items || needed >= int(items->size())) return 0;
  ArcadeItemList& list = *items;
  int filled = 0;
  for (int attempts = 10; filled < needed;) {
    --attempts;
    // attempts runs 9 .. 0 on the first ten passes, which skip overlapping items. The eleventh
    // pass reaches -1 and takes overlaps too.
    const bool relaxed = attempts < 0;  // from the eleventh pass on overlaps are accepted
    // Reshuffles the whole list on every pass, swapping each position i with a random index from 0
    // to i.
    for (size_t i = 1; i < list.size(); ++i) std::swap(list[i], list[size_t(winshim::crt_rand()) % (i + 1)]);
    int taken = 0;
    for (auto& item : list) {
      if (filled == needed) break;
      if (IsChosen(*item) || item->mExcluded) continue;
      if (!relaxed && OverlapsChosenItem(*item)) continue;
      const int slot = first + filled + 1;
      item->mSlot = slot;
      item->mState = kItemListed;
      SetSlotLabel(slot, item->mName, false);
      ++filled;
      ++taken;
    }
    // Nothing left to take even with overlaps allowed: the other slots stay empty.
    if (relaxed && taken == 0) break;
  }
  // Restores table order, so placement by mCurrentItem follows the scene table whatever the
  // shuffle did.
  std::sort(list.begin(), list.end(), CompareItemOrder);
  return filled;
}

bool QMArcadeGame::CompareItemOrder(const std::shared_ptr<ArcadeSearchItem>& a,
                                    const std::shared_ptr<ArcadeSearchItem>& b) {
  return a->mOrder < b->mOrder;
}

bool QMArcadeGame::OverlapsChosenItem(ArcadeSearchItem& item) {
  // Each rectangle is worked out once, from the image size, and kept.
  auto ensureRect = [this](ArcadeSearchItem& i) {
    // Any non-zero rectangle is kept, including the screen rectangle PlaceItemSprite writes.
    if (!IsZero(i.mRect)) return;
    auto texture = mAssets.GetTexture(i.mImage);
    i.mRect = texture ? TRect(i.mX, i.mY, i.mX + texture->GetWidth(), i.mY + texture->GetHeight()) : kNoImageRect;
  };
  ensureRect(item);
  // An item without an image counts as overlapping, so strict passes never list it.
  if (item.mRect == kNoImageRect) return true;
  if (ArcadeItemList* items = GetSceneItems()) {
    for (auto& c : *items) {
      // Only chosen items are compared. The item itself is not chosen yet, so it is never compared
      // with itself.
      if (!IsChosen(*c)) continue;
      ensureRect(*c);
      const TRect& a = item.mRect;
      const TRect& b = c->mRect;
      // Touching edges count as overlap: a right edge of 100 against a left edge of 100 returns
      // true.
      if (a.right >= b.left && a.bottom >= b.top && b.right >= a.left && b.bottom >= a.top) return true;
    }
  }
  return false;
}

bool QMArcadeGame::PlaceItemSprite() {
  ArcadeItemList* items = GetSceneItems();
  // Nothing is placed and the answer is true when the scene is not ready or every item has been
  // placed.
  if (!mSceneReady || !items || mCurrentItem >= items->size()) return true;
  mSceneChanged = false;
  ArcadeSearchItem& item = *(*items)[mCurrentItem];
  auto texture = mAssets.GetTexture(item.mImage);
  if (!texture) {
    // After the erase, the same index names the next entry, so mCurrentItem is left unchanged.
    items->erase(items->begin() + std::ptrdiff_t(mCurrentItem));
    return false;
  }
  // Layer -1, the default, gives sprite layer 0.
  auto sprite = TSprite::Create(item.mLayer + 1, texture);
  // Images whose source name contains "_full" are centred at 400,250 whatever their position.
  // Other sprites are centred on the item, for example x 100, width 60 and scale 1 give 130.
  if (texture->GetSourceName().Find("_full") >= 0)
    SetSpritePosition(sprite, 400, 250);
  else
    SetSpritePosition(sprite, float(item.mX) + float(texture->GetWidth()) * 0.5f * mScale.x,
                      float(item.mY) + float(texture->GetHeight()) * 0.5f * mScale.y);
  // With the searchSprites setting, chosen items' textures get a red frame 2 pixels wide.
  if (GameSettings().searchSprites && IsChosen(item)) DrawWindowFrame(texture, 0xFFFF0000u, 2);
  mScene->AddChild(sprite);
  TRenderState& state = sprite->GetState();
  // Scaling is applied to the sprite's own transform after it joins the scene.
  state.transform[0].x *= mScale.x;
  state.transform[1].y *= mScale.y;
  state.blendMode = 0;
  // The item's rectangle becomes the sprite's screen rectangle, replacing the one worked out from
  // the image size.
  sprite->GetScreenRect(item.mRect, TRenderState(), 0);
  return true;
}
