// Animated textures: the XML and .anm descriptions, their failures, lookup and caching, and the
// frame drawn with registration point, flips, frame transform, source rectangle and alpha.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "anim_fixture.h"
#include "gfx/TAnimatedSprite.h"
#include "gfx/TAnimatedTexture.h"

namespace {

using animtest::AnimFixture;
using animtest::Bytes;

class AnimTexture : public AnimFixture {
 protected:
  void SetUp() override {
    AnimFixture::SetUp();
    WriteSheet("sheet.png", 64, 32, {0xFFFF0000u, 0xFF0000FFu, 0xFF00FF00u}, 20);
  }
  // An .anm description of version v with the given frames (x, w) on sheet.png.
  Bytes Anm(int version, const std::vector<std::pair<int, int>>& frames, const char* script = nullptr) {
    Bytes b;
    b.Tag("ANIM").I32(0).I32(version).Str("seq").Str("src");
    b.Tag("IMGN").I32(3).I32(4).I32(64).I32(32);
    if (version == 1) b.F32(1).F32(2).F32(3).F32(4);
    b.Str("sheet.png").Str("");
    b.Tag("FRMS").I32(int32_t(frames.size()));
    for (size_t i = 0; i < frames.size(); ++i) {
      b.I32(7).I32(8).I32(frames[i].first).I32(0).I32(frames[i].second).I32(32);
      if (version > 1) b.F32(0.5f);
      b.F32(2).F32(0).F32(0).F32(2).F32(1).F32(1);
      b.Str("f" + std::to_string(i)).I32(1).I32(5).I32(6).Str("tip");
    }
    if (script) b.Tag("SCRP").Str(script);
    return b;
  }
};

TEST_F(AnimTexture, XmlFramesInheritRegistrationAndTransform) {
  WriteText("a.xml",
            "<sequence name=\"walk\" source=\"walk.fla\"><img name=\"sheet.png\" w=\"64\" h=\"32\" regx=\"2\" regy=\"3\"/>"
            "<framelist>"
            "<frame name=\"one\" x=\"0\" y=\"0\" w=\"20\" h=\"32\" regx=\"10\" regy=\"5\" xform=\"1 0 0 1 4\"><anchor name=\"hand\" x=\"3\" y=\"4\"/></frame>"
            "<note/>"
            "<frame name=\"two\" x=\"20\" y=\"0\" w=\"30\" h=\"16\" alpha=\"0.25\"/>"
            "<frame name=\"three\" x=\"40\" y=\"0\" w=\"20\" h=\"32\" regx=\"1\" regy=\"2\" xform=\"2 0 0 2 0 0\" alpha=\"\"/>"
            "</framelist></sequence>");
  auto t = TAnimatedTexture::Get(Name("a.xml").c_str());
  ASSERT_TRUE(t);
  const TAnimSequence& s = t->GetSequence();
  EXPECT_EQ(std::string(s.name.CStr()), "walk");
  EXPECT_EQ(std::string(s.source.CStr()), "walk.fla");
  EXPECT_EQ(s.regX, 2);
  EXPECT_EQ(s.imageWidth, 64);
  ASSERT_EQ(t->GetFrameCount(), 3);
  EXPECT_EQ(s.maxFrameWidth, 30);
  EXPECT_EQ(s.maxFrameHeight, 32);
  const TAnimFrame& one = s.frames[0];
  const TAnimFrame& two = s.frames[1];
  const TAnimFrame& three = s.frames[2];
  const float firstXform[6] = {1, 0, 0, 1, 4, 0};
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(one.xform[i], firstXform[i]) << i;
    EXPECT_EQ(two.xform[i], firstXform[i]) << i;  // copied from the previous frame
  }
  EXPECT_EQ(three.xform[0], 2);
  EXPECT_EQ(two.regX, 10);  // inherited
  EXPECT_EQ(two.regY, 5);
  EXPECT_EQ(three.regX, 1);
  EXPECT_EQ(one.alpha, 1.0f);
  EXPECT_EQ(two.alpha, 0.25f);
  EXPECT_EQ(three.alpha, 1.0f);
  ASSERT_EQ(one.anchors.size(), 1u);
  EXPECT_EQ(std::string(one.anchors[0].name.CStr()), "hand");
  EXPECT_EQ(one.anchors[0].y, 4);
  EXPECT_EQ(t->GetFrameRect(1), TRect(20, 0, 50, 16));
  EXPECT_EQ(t->GetFrameRect(3), TRect());
  EXPECT_EQ(t->GetFrameAnchor(-1), TVec2());
  EXPECT_EQ(std::string(t->GetScript().CStr()), "function DoAnim()\n    delay(60);\n    frames{1,2,3};\nend\n");
  EXPECT_EQ(std::string(t->GetDirectory().CStr()), Name(""));
}

TEST_F(AnimTexture, XmlFirstFrameWithoutTransformHasNone) {
  WriteText("b.xml",
            "<sequence><img name=\"sheet.png\"/><framelist><frame w=\"4\" h=\"4\"/></framelist>"
            "<script luascript=\"function DoAnim() end\"/></sequence>");
  auto t = TAnimatedTexture::Get(Name("b.xml").c_str());
  ASSERT_TRUE(t);
  EXPECT_EQ(t->GetSequence().frames[0].xform[0], TAnimFrame::kNoTransform);
  EXPECT_EQ(std::string(t->GetScript().CStr()), "function DoAnim() end");
}

struct BrokenXml {
  const char* name;
  const char* text;
  const char* logLine;  // %s: the asset name
};

const BrokenXml kBrokenXml[] = {
    {"NoSequence", "<anim><img name=\"sheet.png\"/></anim>", "Animation %s does not contain a sequence node"},
    {"NoImg", "<sequence><framelist><frame w=\"4\" h=\"4\"/></framelist></sequence>",
     "Animation %s does not contain an img node"},
    {"NoFramelist", "<sequence><img name=\"sheet.png\"/></sequence>",
     "Animation %s does not contain a framelist node"},
    {"NoFrames", "<sequence><img name=\"sheet.png\"/><framelist><other/></framelist></sequence>",
     "Animation %s does not contain any frames!"},
};

class AnimXmlFailures : public AnimTexture, public ::testing::WithParamInterface<BrokenXml> {};

TEST_P(AnimXmlFailures, FailWithTheirLogLine) {
  WriteText("bad.xml", GetParam().text);
  const std::string name = Name("bad.xml");
  EXPECT_FALSE(TAnimatedTexture::Get(name.c_str()));
  EXPECT_TRUE(Logged(str::Format(GetParam().logLine, name.c_str()).CStr())) << GetParam().logLine;
}

INSTANTIATE_TEST_SUITE_P(Animations, AnimXmlFailures, ::testing::ValuesIn(kBrokenXml),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(AnimTexture, AnmVersionsOneAndTwo) {
  for (int version : {1, 2}) {
    SCOPED_TRACE(version);
    const std::string file = "v" + std::to_string(version) + ".anm";
    WriteBytes(file, Anm(version, {{0, 20}, {20, 40}}, version == 2 ? "function DoAnim() frames{2} end" : nullptr));
    auto t = TAnimatedTexture::Get(Name(file).c_str());
    ASSERT_TRUE(t);
    const TAnimSequence& s = t->GetSequence();
    EXPECT_EQ(std::string(s.name.CStr()), "seq");
    EXPECT_EQ(s.regY, 4);
    EXPECT_EQ(std::string(s.image.CStr()), "sheet.png");
    ASSERT_EQ(t->GetFrameCount(), 2);
    EXPECT_EQ(s.frames[1].w, 40);
    EXPECT_EQ(s.frames[1].regX, 7);
    EXPECT_EQ(s.frames[1].alpha, version == 1 ? 1.0f : 0.5f);
    EXPECT_EQ(s.frames[1].xform[3], 2.0f);
    EXPECT_EQ(std::string(s.frames[1].name.CStr()), "f1");
    ASSERT_EQ(s.frames[1].anchors.size(), 1u);
    EXPECT_EQ(s.frames[1].anchors[0].x, 5);
    EXPECT_EQ(std::string(s.frames[1].anchors[0].name.CStr()), "tip");
    EXPECT_EQ(s.maxFrameWidth, 40);
    EXPECT_EQ(std::string(t->GetScript().CStr()), version == 2 ? "function DoAnim() frames{2} end"
                                                                : "function DoAnim()\n    delay(60);\n    frames{1,2};\nend\n");
  }
}

TEST_F(AnimTexture, AnmDamageFailsEveryWay) {
  const Bytes good = Anm(2, {{0, 20}, {20, 20}}, "x=1");
  // Every cut-short file fails (all cuts inside the frames; a cut inside SCRP fails too).
  const size_t framesEnd = good.b.size() - (4 + 4 + 3);
  for (size_t n = 0; n < good.b.size(); ++n) {
    // Fewer than four bytes after the frames hold no script tag: a valid file without a script.
    if (n >= framesEnd && n < framesEnd + 4) continue;
    Bytes cut;
    cut.b.assign(good.b.begin(), good.b.begin() + std::ptrdiff_t(n));
    WriteBytes("cut.anm", cut);
    EXPECT_FALSE(TAnimatedTexture::Get(Name("cut.anm").c_str())) << n;
  }
  struct Patch {
    const char* name;
    size_t at;
    int32_t value;
  };
  // Offsets: ANIM 0, version 8, name 12 (+3), source 19 (+3), IMGN 26, image length 46.
  const size_t framesCount = 26 + 4 + 16 + 4 + 9 + 4 + 4;
  const Patch patches[] = {
      {"HugeNameLength", 12, 0x7FFFFFF0},    {"HugeImageLength", 46, 0x40000000},
      {"HugeFrameCount", framesCount, 1 << 28}, {"NegativeFrameCount", framesCount, -3},
      {"ZeroFrameCount", framesCount, 0},
  };
  for (const Patch& p : patches) {
    SCOPED_TRACE(p.name);
    Bytes b = good;
    for (int i = 0; i < 4; ++i) b.b[p.at + size_t(i)] = uint8_t(uint32_t(p.value) >> (8 * i));
    WriteBytes("patched.anm", b);
    EXPECT_FALSE(TAnimatedTexture::Get(Name("patched.anm").c_str()));
  }
  // Tags out of order.
  Bytes swapped = good;
  std::memcpy(swapped.b.data(), "IMGN", 4);
  WriteBytes("swapped.anm", swapped);
  EXPECT_FALSE(TAnimatedTexture::Get(Name("swapped.anm").c_str()));
  // A negative anchor count, and one larger than the bytes left.
  for (int32_t anchors : {-1, 100000}) {
    Bytes b;
    b.Tag("ANIM").I32(0).I32(2).Str("").Str("");
    b.Tag("IMGN").I32(0).I32(0).I32(0).I32(0).Str("sheet.png").Str("");
    b.Tag("FRMS").I32(1).I32(0).I32(0).I32(0).I32(0).I32(4).I32(4).F32(1);
    for (int i = 0; i < 6; ++i) b.F32(0);
    b.Str("f").I32(anchors);
    WriteBytes("anchors.anm", b);
    EXPECT_FALSE(TAnimatedTexture::Get(Name("anchors.anm").c_str())) << anchors;
  }
}

TEST_F(AnimTexture, FolderNameFindsAnmAndItsImage) {
  // Only anim/spark.anm exists; its sheet is found in the same folder first.
  WriteSheet("anim/sheet.png", 64, 32, {0xFF00FF00u}, 64);
  WriteBytes("anim/spark.anm", Anm(2, {{0, 20}}));
  auto t = TAnimatedTexture::Get(Name("anim/spark").c_str());
  ASSERT_TRUE(t);
  EXPECT_EQ(std::string(t->GetDirectory().CStr()), Name("anim/"));
  EXPECT_EQ(std::string(t->GetSourceName().CStr()), Name("anim/sheet.png") + ".");

  // With no sheet in the folder, the image name alone is tried next.
  WriteBytes("other/spark.anm", Anm(2, {{0, 20}}));
  auto u = TAnimatedTexture::Get(Name("other/spark").c_str(), Name("sheet.png").c_str());
  ASSERT_TRUE(u);
  EXPECT_EQ(std::string(u->GetSourceName().CStr()), Name("sheet.png") + ".");

  // Different overrides are different cache entries; the same ones give the same texture.
  EXPECT_EQ(TAnimatedTexture::Get(Name("anim/spark").c_str()), t);
  EXPECT_NE(TAnimatedTexture::Get(Name("anim/spark").c_str(), Name("sheet.png").c_str()), t);
  EXPECT_FALSE(TAnimatedTexture::Get(Name("anim/missing").c_str()));
}

TEST_F(AnimTexture, SetFrameBounds) {
  WriteBytes("s.anm", Anm(2, {{0, 20}, {20, 10}}));
  auto t = TAnimatedTexture::Get(Name("s.anm").c_str());
  ASSERT_TRUE(t);
  EXPECT_EQ(t->GetWidth(), 20);
  t->SetFrame(1);
  EXPECT_EQ(t->GetWidth(), 10);
  t->SetFrame(2);  // beyond: the selection stays
  t->SetFrame(-2);
  EXPECT_EQ(t->GetFrame(), 1);
  t->SetFrame(-1);
  EXPECT_EQ(t->GetWidth(), 0);
  EXPECT_EQ(t->GetHeight(), 0);
}

// Frame 0 of the sheet is red (x 0..19) then blue (x 20..39): a 40-wide frame with registration
// point (10, 5), drawn at (100, 100).
class AnimDraw : public AnimTexture {
 protected:
  std::shared_ptr<TAnimatedTexture> Frame(const char* extra = "", const std::string& file = "d.xml") {
    WriteText(file, std::string("<sequence><img name=\"sheet.png\"/><framelist>"
                                   "<frame x=\"0\" y=\"0\" w=\"40\" h=\"32\" regx=\"10\" regy=\"5\" ") +
                           extra + "/></framelist></sequence>");
    return TAnimatedTexture::Get(Name(file).c_str());
  }
  void Draw(const std::shared_ptr<TAnimatedTexture>& t, const TRenderState& s) {
    BeginFrame();
    t->Draw(s);
    EndFrame();
  }
};

TEST_F(AnimDraw, RegistrationPointAndFlip) {
  auto t = Frame();
  ASSERT_TRUE(t);
  Draw(t, TRenderState(TVec2(100, 100), 1, 1, 0));
  EXPECT_EQ(BackPixel(89, 96), 0x000000u);
  EXPECT_EQ(BackPixel(91, 96), 0xFF0000u);  // left edge at 100 - 10
  EXPECT_EQ(BackPixel(125, 120), 0x0000FFu);
  EXPECT_EQ(BackPixel(131, 96), 0x000000u);

  // Flipped: anchored at (40 - 10, 5), so the frame spans 70..110 with blue on the left.
  Draw(t, TRenderState(TVec2(100, 100), 1, 1, TRenderState::kFlipX));
  EXPECT_EQ(BackPixel(69, 100), 0x000000u);
  EXPECT_EQ(BackPixel(72, 100), 0x0000FFu);
  EXPECT_EQ(BackPixel(107, 100), 0xFF0000u);
  EXPECT_EQ(BackPixel(111, 100), 0x000000u);

  auto sprite = TAnimatedSprite::Create(0);
  sprite->SetTexture(t);
  sprite->GetState() = TRenderState(TVec2(100, 100), 1, 1, TRenderState::kFlipX);
  TRect r;
  sprite->GetScreenRect(r, TRenderState(), 0);
  EXPECT_EQ(r, TRect(70, 95, 110, 127));
  EXPECT_EQ(sprite->GetState().anchor, TVec2(30, 5));
  EXPECT_EQ(sprite->GetState().flags & TRenderState::kAnchorSet, 0);
}

TEST_F(AnimDraw, FrameTransformSourceRectAndAlpha) {
  // The frame transform (scale 2) acts in the frame's space before the record's move.
  auto t = Frame("xform=\"2 0 0 2 0 0\" alpha=\"0.5\"");
  ASSERT_TRUE(t);
  Draw(t, TRenderState(TVec2(100, 100), 1, 1, 0));
  EXPECT_EQ(BackPixel(79, 91), 0x000000u);
  const uint32_t half = BackPixel(84, 95);
  EXPECT_NEAR(int(half >> 16), 0x80, 2);  // red at half strength
  EXPECT_NEAR(int(BackPixel(155, 150) & 0xFF), 0x80, 2);  // blue, scaled out to 100 + 2 * 30
  EXPECT_EQ(BackPixel(161, 150), 0x000000u);

  // A record's source rectangle is relative to the frame and cut to it.
  auto plain = Frame("", "plain.xml");
  TRenderState s(TVec2(100, 100), 1, 1, TRenderState::kSourceRect | TRenderState::kAnchorSet);
  s.sourceRect = TRect(20, 0, 60, 10);  // only 20..40 of the frame lies on it: blue, 20 wide
  Draw(plain, s);
  EXPECT_EQ(BackPixel(101, 101), 0x0000FFu);
  EXPECT_EQ(BackPixel(118, 108), 0x0000FFu);
  EXPECT_EQ(BackPixel(121, 101), 0x000000u);
  s.sourceRect = TRect(50, 0, 60, 10);  // nothing of the frame: nothing drawn
  Draw(plain, s);
  EXPECT_EQ(BackPixel(101, 101), 0x000000u);
}

// Frames away from the sheet's origin draw their own part of it, and a record's source rectangle
// counts from the frame's corner. The sheet's quarters: red, blue on top; green, white below.
TEST_F(AnimDraw, FramesAwayFromTheOriginDrawTheirOwnTexels) {
  std::vector<uint32_t> px(64 * 64);
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x)
      px[size_t(y * 64 + x)] = y < 32 ? (x < 32 ? 0xFFFF0000u : 0xFF0000FFu) : (x < 32 ? 0xFF00FF00u : 0xFFFFFFFFu);
  ASSERT_TRUE(imagetest::WriteFile(Path("quarters.png"), imagetest::EncodePngArgb(64, 64, px.data())));
  WriteText("q.xml",
            "<sequence><img name=\"quarters.png\"/><framelist>"
            "<frame x=\"32\" y=\"0\" w=\"32\" h=\"32\"/><frame x=\"0\" y=\"32\" w=\"32\" h=\"32\"/>"
            "<frame x=\"16\" y=\"16\" w=\"48\" h=\"48\"/></framelist></sequence>");
  auto t = TAnimatedTexture::Get(Name("q.xml").c_str());
  ASSERT_TRUE(t);
  struct Probe {
    int x, y;  // from the drawn frame's top-left corner at (100, 100)
    uint32_t rgb;
  };
  const struct {
    int frame;
    TRect source;  // empty: the whole frame
    std::vector<Probe> probes;
  } cases[] = {
      {0, TRect(), {{2, 2, 0x0000FF}, {29, 29, 0x0000FF}, {33, 2, 0}}},
      {1, TRect(), {{2, 2, 0x00FF00}, {29, 29, 0x00FF00}, {2, 33, 0}}},
      {2, TRect(), {{2, 2, 0xFF0000}, {45, 2, 0x0000FF}, {2, 45, 0x00FF00}, {45, 45, 0xFFFFFF}, {49, 2, 0}}},
      {2, TRect(16, 16, 48, 48), {{2, 2, 0xFFFFFF}, {29, 29, 0xFFFFFF}, {33, 2, 0}, {2, 33, 0}}},
  };
  for (const auto& c : cases) {
    t->SetFrame(c.frame);
    TRenderState s(TVec2(100, 100), 1, 1, TRenderState::kAnchorSet);
    if (c.source.right > c.source.left) {
      s.flags |= TRenderState::kSourceRect;
      s.sourceRect = c.source;
    }
    Draw(t, s);
    for (const Probe& p : c.probes)
      EXPECT_EQ(BackPixel(100 + p.x, 100 + p.y), p.rgb) << "frame " << c.frame << " at " << p.x << "," << p.y;
  }
}

}  // namespace
