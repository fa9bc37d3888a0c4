// The node of the 2D scene graph: an optional texture, a draw record relative to the parent, a
// layer and children kept in ascending layer order (equal layers in the order added). Children
// with negative layers are drawn behind their parent's image, the others in front of it.
#pragma once
#include <memory>
#include <vector>

#include "base/TRect.h"
#include "base/TVec.h"
#include "base/classid.h"
#include "gfx/TRenderState.h"

class TTexture;

class TSprite : public std::enable_shared_from_this<TSprite> {
 public:
  static std::shared_ptr<TSprite> Create(int layer, std::shared_ptr<TTexture> texture = nullptr);
  virtual ~TSprite();
  TSprite(const TSprite&) = delete;
  TSprite& operator=(const TSprite&) = delete;

  virtual const char* GetClassName() const { return "TSprite"; }
  virtual bool IsKindOf(TClassId id) const { return id == ClassId(); }
  static TClassId ClassId();

  // depth: 0 this sprite only, each level down depth - 1, so -1 reaches the whole subtree.
  virtual void Draw(const TRenderState& parent, int depth);
  virtual bool RemoveChild(const std::shared_ptr<TSprite>& child);
  // Without a texture the rectangle starts inverted (kNoRect), so any union replaces it.
  virtual void GetScreenRect(TRect& out, const TRenderState& parent, int depth);
  // Whether pt falls on the sprite: its rectangle when alphaThreshold < 0, else the alpha of the
  // drawn pixel under pt (opacity plays no part) compared with the threshold.
  virtual bool HitTest(const TVec2& pt, const TRenderState& parent, int alphaThreshold, int depth);
  virtual void SetTexture(std::shared_ptr<TTexture> texture);
  virtual void SortChildren();

  // Moves child here from any other parent. Adding the sprite itself or one of its ancestors is
  // refused (and logged): the tree would become a cycle.
  void AddChild(const std::shared_ptr<TSprite>& child);
  void RemoveAllChildren();
  void SetLayer(int layer);
  int GetLayer() const { return layer_; }
  void SetVisible(bool visible) { visible_ = visible; }
  bool IsVisible() const { return visible_; }
  void SetOpacity(float opacity) { state_.opacity = opacity; }
  TSprite* GetParent() const { return parent_; }
  const std::vector<std::shared_ptr<TSprite>>& GetChildren() const { return children_; }
  std::shared_ptr<TTexture> GetTexture() const { return texture_; }
  TRenderState& GetState() { return state_; }
  const TRenderState& GetState() const { return state_; }

  static TVec2 GetSpritePosition(const std::shared_ptr<TSprite>& sprite);
  static int GetLiveCount();
  static constexpr int kNoRect = 10000000;

 protected:
  explicit TSprite(int layer);

 private:
  static bool CompareLayers(const std::shared_ptr<TSprite>& a, const std::shared_ptr<TSprite>& b);

  TSprite* parent_ = nullptr;
  bool visible_ = true;
  int layer_;
  std::shared_ptr<TTexture> texture_;
  TRenderState state_;
  std::vector<std::shared_ptr<TSprite>> children_;
};
