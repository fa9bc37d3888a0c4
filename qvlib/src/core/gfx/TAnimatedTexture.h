// Animations: one sheet image (with an optional mask) plus a description of its frames (where
// each lies on the sheet, its registration point, an optional transform and alpha, named anchors)
// and a script that plays them. The description comes from an XML document or a binary .anm file;
// without a script a DoAnim that shows every frame at 60 ms each is made. The texture draws the
// frame currently selected; every user selects its own frame right before each use.
#pragma once
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "base/TRect.h"
#include "base/TVec.h"
#include "base/str.h"
#include "gfx/TTexture.h"

class TXmlNode;

struct TAnimAnchor {
  str name;
  int x = 0, y = 0;
};

struct TAnimFrame {
  static constexpr float kNoTransform = -10000000.0f;

  str name;
  int x = 0, y = 0, w = 0, h = 0;
  int regX = 0, regY = 0;
  std::vector<TAnimAnchor> anchors;  // kept for the content; the engine reads none
  float xform[6] = {kNoTransform, 0, 0, 0, 0, 0};  // a, b, c, d, tx, ty
  float alpha = 1.0f;
};

struct TAnimSequence {
  explicit TAnimSequence(const str& asset) : assetName(asset) {}

  str name;
  str source;  // kept, not interpreted
  str assetName;
  str image;
  str mask;
  str directory;  // of assetName, with its trailing separator
  str script;
  int maxFrameWidth = 0, maxFrameHeight = 0;
  int currentFrame = 0;  // -1: none
  int regX = 0, regY = 0;
  int imageWidth = 0, imageHeight = 0;
  std::vector<TAnimFrame> frames;

  int FrameCount() const { return static_cast<int>(frames.size()); }
  // Readers: true when the description is complete. Each replaces the frame table.
  bool ReadXml(TXmlNode& document);
  bool ReadAnm(std::span<const uint8_t> bytes);
  void MakeDefaultScript();
};

class TAnimatedTexture : public TTexture {
 public:
  const char* GetClassName() const override { return "TAnimatedTexture"; }
  bool IsKindOf(TClassId id) const override { return id == ClassId() || TTexture::IsKindOf(id); }
  static TClassId ClassId();

  void Draw(const TRenderState& state) override;
  // Width and height of the selected frame; 0 without one.
  int GetWidth() const override;
  int GetHeight() const override;

  // The cached animation under name, image and mask, or a newly loaded one; null when the
  // description or its sheet cannot be loaded. Non-empty image and mask replace the described ones.
  static std::shared_ptr<TAnimatedTexture> Get(const str& name, const str& image = str(), const str& mask = str());
  static std::shared_ptr<TAnimatedTexture> Find(const str& key);
  static str MakeAssetKey(const str& name, const str& image, const str& mask);

  // Ignored below -1 and at or beyond the frame count; -1 selects none.
  void SetFrame(int frame);
  int GetFrame() const { return sequence_->currentFrame; }
  int GetFrameCount() const { return sequence_->FrameCount(); }
  const str& GetScript() const { return sequence_->script; }
  const str& GetDirectory() const { return sequence_->directory; }
  // (0, 0) and an empty rectangle outside the frame table.
  TVec2 GetFrameAnchor(int frame) const;
  TRect GetFrameRect(int frame) const;
  const TAnimSequence& GetSequence() const { return *sequence_; }

  bool LoadDescription(const str& image, const str& mask);
  bool LoadImage();

 private:
  TAnimatedTexture(TTextureData* data, const str& assetName);
  static std::shared_ptr<TAnimatedTexture> Create(const str& key, const str& assetName);
  const TAnimFrame* Selected() const;

  std::unique_ptr<TAnimSequence> sequence_;
};

// Null unless texture is an animated texture.
std::shared_ptr<TAnimatedTexture> CastToAnimatedTexture(const std::shared_ptr<TTexture>& texture);
// The asset table's loaders for "xml", "anm" and "mesh"; the texture area calls this once.
void RegisterAnimationAssetLoaders();
