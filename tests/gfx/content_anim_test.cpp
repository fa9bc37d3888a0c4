// The sample animations of the content build load and play as the map buttons and the arcade
// game use them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <string>

#include "anim_fixture.h"
#include "gfx/TAnimatedSprite.h"
#include "gfx/TAnimatedTexture.h"
#include "support/golden.h"
#include "support/workingfolder.h"

namespace {

class SampleAnimations : public animtest::AnimFixture {
 protected:
  testsupport::ScopedWorkingFolder folder_{QV_CONTENT_STAGE};
};

TEST_F(SampleAnimations, LoadAndPlay) {
  struct Case {
    const char* name;
    const char* function;
    int frames;
    bool ends;  // the animation ends by itself within ten seconds
  } cases[] = {
      {"anim/mapsparkle.xml", "LoopAnim", 4, false}, {"anim/pointer.xml", "LoopAnim", 4, false},
      {"anim/hint3.xml", "DoAnim", 4, true},         {"anim/behind2.xml", "DoAnim", 4, true},
      {"anim/above.xml", "DoAnim", 8, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto anim = TAnimatedTexture::Get(c.name);
    ASSERT_TRUE(anim);
    EXPECT_EQ(anim->GetFrameCount(), c.frames);
    auto root = TSprite::Create(0);
    auto s = TAnimatedSprite::Create(0);
    s->SetTexture(anim);
    root->AddChild(s);
    s->Play(c.function);
    EXPECT_TRUE(s->IsPlaying(0));
    const size_t logged = log_.size();
    for (int t = 0; t < 10000; t += 10) Advance(10);
    EXPECT_EQ(s->IsPlaying(0), !c.ends);
    EXPECT_EQ(log_.size(), logged) << log_.back();
  }
  // The sparkle's mask makes the sheet's background transparent.
  auto sparkle = TAnimatedTexture::Get("anim/mapsparkle.xml");
  uint32_t* px = nullptr;
  int pitch = 0;
  ASSERT_TRUE(sparkle->Lock(&px, &pitch));
  int transparent = 0, opaque = 0;
  for (int x = 0; x < 128; ++x) {
    const uint32_t a = px[16 * size_t(pitch) + size_t(x)] >> 24;
    transparent += a == 0;
    opaque += a == 255;
  }
  sparkle->Unlock();
  EXPECT_GT(transparent, 20);
  EXPECT_GT(opaque, 20);
}

// Every frame of the samples drawn through a sprite tree (the pointer row flipped by its parent,
// the glow behind its burst), compared with the stored frame.
TEST_F(SampleAnimations, FramesMatchTheGoldenFrame) {
  auto scene = TSprite::Create(0);
  struct Row {
    const char* name;
    int frames;
    float y, step;
    int flags;
  } rows[] = {
      {"anim/pointer.xml", 4, 10, 40, TRenderState::kFlipX}, {"anim/mapsparkle.xml", 4, 60, 40, 0},
      {"anim/hint3.xml", 4, 110, 70, 0},                      {"anim/above.xml", 8, 180, 40, 0},
  };
  for (const Row& r : rows) {
    auto row = TSprite::Create(0);
    row->GetState() = TRenderState(TVec2(20, r.y), 1, 1, r.flags);
    for (int i = 0; i < r.frames; ++i) {
      auto s = TAnimatedSprite::Create(1);
      s->SetTexture(TAnimatedTexture::Get(r.name));
      ASSERT_TRUE(s->GetAnim()) << r.name;
      s->SetCurrentFrame(i);
      s->GetState() = TRenderState(TVec2(20 + r.step * float(i), 16), 1, 1, 0);
      row->AddChild(s);
    }
    scene->AddChild(row);
  }
  // The glow lies behind the last burst frame (a negative layer under its parent).
  auto glow = TAnimatedSprite::Create(-1);
  glow->SetTexture(TAnimatedTexture::Get("anim/behind2.xml"));
  glow->SetCurrentFrame(3);
  scene->GetChildren().back()->GetChildren().back()->AddChild(glow);

  ASSERT_TRUE(golden::BeginScreenFrame(TColor(0.15f, 0.1f, 0.25f, 1)));
  scene->Draw(TRenderState(), -1);
  golden::EndScreenFrame();

  golden::Options options;
  options.outputFolder = QV_GOLDEN_OUT;
  EXPECT_TRUE(golden::MatchesGolden(golden::BackBufferImage(0, 0, 360, 240),
                                    std::string(QV_FIXTURES) + "/golden/sample_animations.png", options));
}

}  // namespace
