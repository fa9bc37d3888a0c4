// The two forms of an animation description: the XML document and the binary .anm file.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "base/log.h"
#include "files/TXmlNode.h"
#include "gfx/TAnimatedTexture.h"

namespace {

// Up to six floats separated by blanks; values not given stay as they are.
void ReadTransform(const str& text, float xform[6]) {
  const char* p = text.CStr();
  for (int i = 0; i < 6; ++i) {
    char* end = nullptr;
    const float v = std::strtof(p, &end);
    // Each strtof call resumes where the last stopped, skipping blanks; for "1 0 x" two values are
    // set and the loop stops at x.
    if (end == p) break;
    xform[i] = v;
    p = end;
  }
}

// Little-endian reads that never pass the end: the first short read fails every later one.
class AnmReader {
 public:
  explicit AnmReader(std::span<const uint8_t> bytes) : bytes_(bytes) {}
  size_t Left() const { return bytes_.size() - pos_; }
  bool Ok() const { return ok_; }
  bool Int(int& out) {
    if (!Take(4)) return false;
    const uint8_t* b = bytes_.data() + pos_ - 4;
    // Bytes are assembled low byte first whatever the host order: bytes 1, 0, 0, 0 give 1.
    out = static_cast<int>(uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24);
    return true;
  }
  bool Float(float& out) {
    int bits = 0;
    if (!Int(bits)) return false;
    std::memcpy(&out, &bits, 4);
    return true;
  }
  // A length n, then n bytes; n <= 0 is the empty text.
  bool String(str& out) {
    int n = 0;
    if (!Int(n)) return false;
    out = str();
    // A non-positive length has still consumed its four bytes; only the text is left empty.
    if (n <= 0) return true;
    if (!Take(size_t(n))) return false;
    out.Assign(reinterpret_cast<const char*>(bytes_.data() + pos_ - size_t(n)), n);
    return true;
  }
  bool Tag(const char* tag) {
    // A mismatched tag fails without setting the sticky error, so optional sections such as the
    // script can be probed.
    if (Left() < 4 || std::memcmp(bytes_.data() + pos_, tag, 4) != 0) return false;
    pos_ += 4;
    return true;
  }
  bool Skip(size_t n) { return Take(n); }

 private:
  bool Take(size_t n) {
    // Once a read fails, ok_ stays false and every later Take fails too, so callers chain reads
    // and test once.
    if (!ok_ || n > Left()) return ok_ = false;
    pos_ += n;
    return true;
  }
  std::span<const uint8_t> bytes_;
  size_t pos_ = 0;
  bool ok_ = true;
};

}  // namespace

// A missing img node is logged and makes the result false while parsing goes on; a missing
// sequence or framelist node, or no frames, returns false at once.
bool TAnimSequence::ReadXml(TXmlNode& document) {
  TXmlNode* sequence = document.FindChild("sequence");
  if (!sequence) {
    LogPrintf("Animation %s does not contain a sequence node", assetName.CStr());
    return false;
  }
  name = sequence->GetAttribute("name");
  source = sequence->GetAttribute("source");

  bool ok = true;
  if (TXmlNode* img = sequence->FindChild("img")) {
    // Registration is read only when regx is present; otherwise both keep their earlier values.
    if (!img->GetAttribute("regx").IsEmpty()) {
      regX = img->GetAttribute("regx").ToInt();
      regY = img->GetAttribute("regy").ToInt();
    }
    imageWidth = img->GetAttribute("w").ToInt();
    imageHeight = img->GetAttribute("h").ToInt();
    image = img->GetAttribute("name");
    mask = img->GetAttribute("mask");
  } else {
    LogPrintf("Animation %s does not contain an img node", assetName.CStr());
    ok = false;
  }

  TXmlNode* list = sequence->FindChild("framelist");
  if (!list) {
    LogPrintf("Animation %s does not contain a framelist node", assetName.CStr());
    return false;
  }
  frames.clear();
  maxFrameWidth = maxFrameHeight = 0;
  for (size_t i = 0; i < list->ChildCount(); ++i) {
    TXmlNode* node = list->ChildAt(i);
    if (!(node->GetName() == str("frame"))) continue;
    TAnimFrame f;
    f.x = node->GetAttribute("x").ToInt();
    f.y = node->GetAttribute("y").ToInt();
    f.w = node->GetAttribute("w").ToInt();
    f.h = node->GetAttribute("h").ToInt();
    f.name = node->GetAttribute("name");
    const str alphaText = node->GetAttribute("alpha");
    f.alpha = alphaText.IsEmpty() ? 1.0f : alphaText.ToFloat();
    // Taken before push_back and not used after it, so the pointer never outlives a reallocation.
    const TAnimFrame* previous = frames.empty() ? nullptr : &frames.back();
    // A frame without regx inherits the previous frame's registration; the first frame keeps the
    // value TAnimFrame starts with.
    if (!node->GetAttribute("regx").IsEmpty()) {
      f.regX = node->GetAttribute("regx").ToInt();
      f.regY = node->GetAttribute("regy").ToInt();
    } else if (previous) {
      f.regX = previous->regX;
      f.regY = previous->regY;
    }
    const str xform = node->GetAttribute("xform");
    // The first frame always parses its xform (an empty one changes nothing); later frames without
    // one copy the previous frame's six values.
    if (!xform.IsEmpty() || !previous)
      ReadTransform(xform, f.xform);
    else
      std::copy(previous->xform, previous->xform + 6, f.xform);
    for (size_t j = 0; j < node->ChildCount(); ++j) {
      TXmlNode* a = node->ChildAt(j);
      if (a->GetName() == str("anchor"))
        f.anchors.push_back(TAnimAnchor{a->GetAttribute("name"), a->GetAttribute("x").ToInt(), a->GetAttribute("y").ToInt()});
    }
    maxFrameWidth = std::max(maxFrameWidth, f.w);
    maxFrameHeight = std::max(maxFrameHeight, f.h);
    frames.push_back(std::move(f));
  }
  if (frames.empty()) {
    LogPrintf("Animation %s does not contain any frames!", assetName.CStr());
    return false;
  }

  if (TXmlNode* s = sequence->FindChild("script")) {
    script = s->GetAttribute("luascript");
    // The script comes from the luascript attribute, else from the node's own text.
    if (script.IsEmpty()) script = s->GetText();
  } else {
    MakeDefaultScript();
  }
  return ok;
}

bool TAnimSequence::ReadAnm(std::span<const uint8_t> bytes) {
  AnmReader in(bytes);
  // Cleared first, so a failed read never leaves frames of an earlier load; fields read before the
  // failure stay overwritten.
  frames.clear();
  maxFrameWidth = maxFrameHeight = 0;
  int version = 0;
  // Four bytes after the ANIM tag are skipped unread.
  if (!in.Tag("ANIM") || !in.Skip(4) || !in.Int(version) || !in.String(name) || !in.String(source)) return false;
  if (!in.Tag("IMGN") || !in.Int(regX) || !in.Int(regY) || !in.Int(imageWidth) || !in.Int(imageHeight)) return false;
  // Version 1 files carry 16 more bytes in the image block, skipped unread.
  if (version == 1 && !in.Skip(16)) return false;
  if (!in.String(image) || !in.String(mask)) return false;

  int count = 0;
  if (!in.Tag("FRMS") || !in.Int(count) || count <= 0) return false;
  // The smallest frame record bounds the count by the bytes left before anything is allocated.
  const size_t smallest = 6 * 4 + (version > 1 ? 4 : 0) + 6 * 4 + 4 + 4;
  // For version 2 a record is at least 24 + 4 + 24 + 4 + 4 = 60 bytes, so 600 bytes left allow at
  // most 10 frames.
  if (size_t(count) > in.Left() / smallest) return false;
  frames.resize(size_t(count));
  for (TAnimFrame& f : frames) {
    if (!in.Int(f.regX) || !in.Int(f.regY) || !in.Int(f.x) || !in.Int(f.y) || !in.Int(f.w) || !in.Int(f.h)) break;
    if (version > 1 && !in.Float(f.alpha)) break;
    for (float& v : f.xform)
      if (!in.Float(v)) break;
    int anchors = 0;
    if (!in.String(f.name) || !in.Int(anchors)) break;
    // Each anchor needs at least 12 bytes (x, y and a name length), so the count is bounded before
    // resizing.
    if (anchors < 0 || size_t(anchors) > in.Left() / 12) return false;
    f.anchors.resize(size_t(anchors));
    for (TAnimAnchor& a : f.anchors)
      if (!in.Int(a.x) || !in.Int(a.y) || !in.String(a.name)) break;
    // A break inside the xform or anchor loop leaves only that loop; the reader's failed state
    // stops the frame loop here.
    if (!in.Ok()) break;
    maxFrameWidth = std::max(maxFrameWidth, f.w);
    maxFrameHeight = std::max(maxFrameHeight, f.h);
  }
  if (!in.Ok()) return false;

  // A file ending after the frames, or going on with another tag, gets the default script.
  if (in.Tag("SCRP")) {
    if (!in.String(script)) return false;
  } else {
    MakeDefaultScript();
  }
  return true;
}

void TAnimSequence::MakeDefaultScript() {
  script = "function DoAnim()\n    delay(60);\n";
  if (!frames.empty()) {
    script += "    frames{";
    // For three frames the script reads function DoAnim(), delay(60);, frames{1,2,3};, end, with
    // frame numbers starting at 1.
    for (int i = 1; i <= FrameCount(); ++i) script += str::Format(i == 1 ? "%d" : ",%d", i);
    script += "};\n";
  }
  script += "end\n";
}
