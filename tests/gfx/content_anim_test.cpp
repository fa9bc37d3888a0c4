// The sample animations of the content build load and play as the map buttons and the arcade
// game use them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <string>

#include "anim_fixture.h"
#include "gfx/TAnimatedSprite.h"
#include "gfx/TAnimatedTexture.h"

namespace {

class SampleAnimations : public animtest::AnimFixture {
 protected:
  void SetUp() override {
    char cwd[PATH_MAX];
    ASSERT_TRUE(getcwd(cwd, sizeof cwd));
    cwd_ = cwd;
    ASSERT_EQ(chdir(QV_CONTENT_STAGE), 0);
    AnimFixture::SetUp();
  }
  void TearDown() override {
    AnimFixture::TearDown();
    ASSERT_EQ(chdir(cwd_.c_str()), 0);
  }
  std::string cwd_;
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

}  // namespace
