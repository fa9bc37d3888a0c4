/*
 * Loads animations into textures that the asset table caches under name:image:mask. Get tries the
 * cache through Find, then Create makes and registers a new texture under that key.
 * LoadDescription then finds and parses the frame description and settles the sheet and mask
 * names. LoadImage reads those names, so it must run after it. Draw narrows a render state to the
 * selected frame's part of the sheet before the plain texture draw.
 */
#include "gfx/TAnimatedTexture.h"

#include <algorithm>
#include <vector>

#include "assets/TAssetMap.h"
#include "base/log.h"
#include "display/TDxDisplayHandler.h"
#include "display/TTextureData.h"
#include "files/TFile.h"
#include "files/TXmlNode.h"
#include "files/paths.h"
#include "gfx/TModel.h"

namespace {

// Only the address matters: ClassId hands it out as this type's unique tag.
const char kAnimatedTextureTag = 0;

// Descriptions are small; anything larger is not one.
constexpr int kLargestDescription = 16 << 20;

// Fills bytes with the whole file. A negative size or one above kLargestDescription fails, and an
// empty file succeeds with no bytes. The file is closed on every path once it has opened.
bool ReadWholeFile(const str& path, std::vector<uint8_t>& bytes) {
  TFile* file = FileOpen(path, 0);
  if (!file) return false;
  const int size = file->GetSize();
  bool ok = size >= 0 && size <= kLargestDescription;
  if (ok) {
    bytes.resize(size_t(size));
    ok = size == 0 || file->Read(bytes.data(), size) == size;
  }
  FileClose(file);
  return ok;
}

// The part of name up to and including its last slash or backslash, e.g. "anims/hero.xml" gives
// "anims/". Without a separator it is empty, so directory + image is the image name alone.
str DirectoryOf(const str& name) {
  const int slash = std::max(name.FindChar('/', str::kBackward), name.FindChar('\\', str::kBackward));
  return slash < 0 ? str() : name.Substr(0, slash + 1);
}

}  // namespace

TClassId TAnimatedTexture::ClassId() { return &kAnimatedTextureTag; }

TAnimatedTexture::TAnimatedTexture(TTextureData* data, const str& assetName)
    : TTexture(data), sequence_(std::make_unique<TAnimSequence>(assetName)) {}

std::shared_ptr<TAnimatedTexture> CastToAnimatedTexture(const std::shared_ptr<TTexture>& texture) {
  return AssetCast<TAnimatedTexture>(texture);
}

str TAnimatedTexture::MakeAssetKey(const str& name, const str& image, const str& mask) {
  return name + ":" + image + ":" + mask;
}

std::shared_ptr<TAnimatedTexture> TAnimatedTexture::Find(const str& key) {
  TAssetManager* manager = GetAssetManager();
  return manager ? AssetCast<TAnimatedTexture>(manager->GetAsset(key)) : nullptr;
}

// The texture enters the asset table before anything is loaded into it; null without a display
// handler.
std::shared_ptr<TAnimatedTexture> TAnimatedTexture::Create(const str& key, const str& assetName) {
  TDxDisplayHandler* handler = TDxDisplayHandler::Get();
  if (!handler) return nullptr;
  std::shared_ptr<TAnimatedTexture> texture(new TAnimatedTexture(handler->CreateTextureData(), assetName));
  if (TAssetManager* manager = GetAssetManager()) manager->SetAsset(key, texture);
  return texture;
}

std::shared_ptr<TAnimatedTexture> TAnimatedTexture::Get(const str& name, const str& image, const str& mask) {
  const str key = MakeAssetKey(name, image, mask);
  if (std::shared_ptr<TAnimatedTexture> cached = Find(key)) return cached;
  std::shared_ptr<TAnimatedTexture> texture = Create(key, name);
  if (!texture || !texture->LoadDescription(image, mask) || !texture->LoadImage()) return nullptr;
  return texture;
}

bool TAnimatedTexture::LoadDescription(const str& image, const str& mask) {
  TAnimSequence& s = *sequence_;
  str path = s.assetName;
  // The name is tried as given, then with ".xml", then with ".anm"; e.g. "hero" reads "hero.anm"
  // only when neither "hero" nor "hero.xml" exists.
  if (!FileExists(path)) {
    path = s.assetName + ".xml";
    if (!FileExists(path)) path = s.assetName + ".anm";
    if (!FileExists(path)) return false;
  }
  bool ok = false;
  // The reader is chosen by the extension appearing anywhere in the path, ignoring case. A path
  // with neither leaves ok false and the load fails.
  if (path.Find(".xml", str::kNoCase) >= 0) {
    TXmlNode document;
    document.LoadFile(path.CStr());
    ok = s.ReadXml(document);
  } else if (path.Find(".anm", str::kNoCase) >= 0) {
    std::vector<uint8_t> bytes;
    ok = ReadWholeFile(path, bytes) && s.ReadAnm(bytes);
    if (!ok) LogPrintf("Animation %s is damaged or cut short", s.assetName.CStr());
  }
  if (!ok) return false;
  // LoadImage resolves image and mask against this directory; non-empty arguments replace the
  // described names.
  s.directory = DirectoryOf(s.assetName);
  if (!image.IsEmpty()) s.image = image;
  if (!mask.IsEmpty()) s.mask = mask;
  return true;
}

bool TAnimatedTexture::LoadImage() {
  TTextureData* data = GetTextureData();
  if (!data) return false;
  const TAnimSequence& s = *sequence_;
  data->flags = uint8_t((data->flags | TTextureData::kAlpha) & ~TTextureData::kAlphaFromImage);
  const str mask = s.mask.IsEmpty() ? str() : s.directory + s.mask;
  // First the names under the description's directory (the mask only when one is named), then the
  // names as given. E.g. "hero.png" described by "anims/hero.xml" is tried as "anims/hero.png" and
  // then "hero.png".
  return data->LoadFile(s.directory + s.image, mask) || data->LoadFile(s.image, s.mask);
}

void TAnimatedTexture::SetFrame(int frame) {
  if (frame < -1 || frame >= GetFrameCount()) return;
  sequence_->currentFrame = frame;
}

const TAnimFrame* TAnimatedTexture::Selected() const {
  const int f = sequence_->currentFrame;
  // Null for -1 or any index outside the frame table, which Draw and the size getters treat as
  // nothing selected.
  return f >= 0 && f < GetFrameCount() ? &sequence_->frames[size_t(f)] : nullptr;
}

int TAnimatedTexture::GetWidth() const {
  const TAnimFrame* f = Selected();
  return f ? f->w : 0;
}

int TAnimatedTexture::GetHeight() const {
  const TAnimFrame* f = Selected();
  return f ? f->h : 0;
}

TVec2 TAnimatedTexture::GetFrameAnchor(int frame) const {
  if (frame < 0 || frame >= GetFrameCount()) return TVec2();
  const TAnimFrame& f = sequence_->frames[size_t(frame)];
  return TVec2(float(f.regX), float(f.regY));
}

TRect TAnimatedTexture::GetFrameRect(int frame) const {
  if (frame < 0 || frame >= GetFrameCount()) return TRect();
  const TAnimFrame& f = sequence_->frames[size_t(frame)];
  return TRect(f.x, f.y, f.x + f.w, f.y + f.h);
}

void TAnimatedTexture::Draw(const TRenderState& s) {
  const TAnimFrame* f = Selected();
  if (!f) return;
  TRenderState c(s);
  // With no anchor from the caller, the frame's registration point is used, mirrored inside the
  // frame for flips: regX 10 in a 40-wide frame becomes 30 under kFlipX.
  if (!(s.flags & TRenderState::kAnchorSet)) {
    c.flags |= TRenderState::kAnchorSet;
    c.anchor = TVec2(float(f->regX), float(f->regY));
    if (s.flags & TRenderState::kFlipX) c.anchor.x = float(f->w) - c.anchor.x;
    if (s.flags & TRenderState::kFlipY) c.anchor.y = float(f->h) - c.anchor.y;
  }
  if (f->xform[0] != TAnimFrame::kNoTransform) {
    // The frame's own transform acts first, in the frame's space.
    const TMat3 frame(f->xform[0], f->xform[1], 0, f->xform[2], f->xform[3], 0, f->xform[4], f->xform[5], 1);
    c.transform = frame * c.transform;
  }
  if (f->w == 0) return;
  const TRect whole(f->x, f->y, f->x + f->w, f->y + f->h);
  // A caller's source rectangle is in frame-local pixels: it is moved by the frame's origin and
  // clipped to the frame. E.g. a 40 x 40 frame at (100, 0) and a request of (10, 10, 60, 30) give
  // (110, 10, 140, 30).
  if (c.flags & TRenderState::kSourceRect) {
    const TRect& r = c.sourceRect;
    c.sourceRect.SetIntersection(TRect(r.left + f->x, r.top + f->y, r.right + f->x, r.bottom + f->y), whole);
    // Nothing of the requested part lies on this frame (an inverted rectangle would draw mirrored).
    if (c.sourceRect.right <= c.sourceRect.left || c.sourceRect.bottom <= c.sourceRect.top) return;
  } else {
    c.flags |= TRenderState::kSourceRect;
    c.sourceRect = whole;
  }
  c.opacity *= f->alpha;
  TTexture::Draw(c);
}

namespace {
// Animations found through the asset table are keyed as Get keys a name with no image or mask.
str AnimationAssetKey(const str& givenName, const str&) { return TAnimatedTexture::MakeAssetKey(givenName, str(), str()); }
std::shared_ptr<TAsset> LoadAnimationAsset(const str& loadName) { return TAnimatedTexture::Get(loadName); }
str ModelAssetKey(const str& givenName, const str&) { return givenName; }
std::shared_ptr<TAsset> LoadModelAsset(const str& loadName) { return TModel::Get(loadName); }
}  // namespace

void RegisterAnimationAssetLoaders() {
  for (const char* extension : {"xml", "anm"})
    RegisterAssetLoader(extension, TAssetLoader{TAnimatedTexture::ClassId(), AnimationAssetKey, LoadAnimationAsset});
  RegisterAssetLoader("mesh", TAssetLoader{TModel::ClassId(), ModelAssetKey, LoadModelAsset});
}
