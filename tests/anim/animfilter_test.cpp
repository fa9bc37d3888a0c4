// Animated filter stacks on a modal window's clock and static filter stacks on the display-restore
// list, with real textures.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "AnimFixture.h"
#include "FilterFixture.h"
#include "anim/BAnimFilter.h"
#include "anim/spriteutil.h"
#include "ui/TWindowScript.h"
#include "display/TDxDisplayHandler.h"
#include "display/TRenderer.h"
#include "gfx/TSprite.h"
#include "gfx/imagecodec.h"

namespace {

using animtest::AnimTest;
using animtest::Listener;
using animtest::Log;
using filtertest::MakeTexture;
using filtertest::Pixels;
using filtertest::RandomPixels;
using filtertest::ReadTexture;

// Puts an 8x8 textured sprite on the animation fixture. Each test tweens filters on it and checks
// the sprite's texture and the stack's listener log.
class AnimFilterTest : public AnimTest {
 protected:
  void SetUp() override {
    AnimTest::SetUp();
    pixels_ = Pixels(64, 0xFFC8A064u);  // red 200, green 160, blue 100
    // Every third pixel (0, 3, ..., 63: 22 of the 64) gets a darker colour, so a blur has edges to
    // smooth. Pixel 1 keeps the base colour.
    for (int i = 0; i < 64; i += 3) pixels_[i] = 0xFF102030u;
    source_ = MakeTexture(8, 8, pixels_);
    ASSERT_TRUE(source_);
    sprite_ = TSprite::Create(0, source_);
  }
  void TearDown() override {
    sprite_.reset();
    source_.reset();
    AnimTest::TearDown();
  }
  // A started stack with one filter tween from -> to; the task list keeps it.
  BAnimFilterStack* Start(IBAnimFilter* filter, float from, float to, float duration) {
    auto* stack = new BAnimFilterStack;
    // The creator's reference to the filter is dropped straight after AddFilter, so from here on
    // the stack must be what holds it.
    stack->AddFilter(filter).Init(from, to);
    filter->Release();
    stack->SetTarget(sprite_);
    stack->duration = duration;
    auto* done = new Listener(&events_, "stack");
    stack->AddListener(done);
    done->Release();
    // Start comes before Release, so the stack always has a holder. The returned pointer is not a
    // reference owned by the caller.
    stack->Start();
    stack->Release();
    return stack;
  }

  Pixels pixels_;
  std::shared_ptr<TTexture> source_;
  std::shared_ptr<TSprite> sprite_;
};

TEST_F(AnimFilterTest, IdentityTweensKeepTheTextureObject) {
  Start(new BAnimBlur, 0, 0, 100);
  Start(new BAnimDarken, 1, 1, 100);
  AdvanceBy(120, 10);
  EXPECT_EQ(sprite_->GetTexture(), source_);
  // Each stack reports done and is then freed, in the order they were started.
  EXPECT_EQ(events_, (Log{"stack:done", "stack:gone", "stack:done", "stack:gone"}));
}

TEST_F(AnimFilterTest, DarkenAccumulatesTickByTick) {
  Start(new BAnimDarken, 1, 0.5f, 100);
  AdvanceBy(100, 25);  // ticks at 0.875, 0.75 and 0.625; the fourth completes
  EXPECT_EQ(events_, (Log{"stack:done", "stack:gone"}));
  // got[1] is a base-colour pixel, since 1 is not a multiple of 3.
  const Pixels got = ReadTexture(sprite_->GetTexture());
  ASSERT_EQ(got.size(), 64u);
  // Red 200 -> 175 -> 131 -> 81: darker than one 0.5 (100).
  EXPECT_EQ(got[1], 0xFF514128u);
  EXPECT_LT((got[1] >> 16) & 0xFF, 100u);
  EXPECT_EQ(ReadTexture(source_), pixels_) << "the source texture is never written";
}

TEST_F(AnimFilterTest, BlurTweenFiltersCopies) {
  Start(new BAnimBlur, 0, 4, 100);
  // A new texture appears on this first tick, so the sprite no longer points at source_.
  Advance(50);  // radius 2
  const auto first = sprite_->GetTexture();
  ASSERT_TRUE(first);
  EXPECT_NE(first, source_);
  auto blur = BRefPtr<BBlur>::Adopt(new BBlur(2));
  // The frame must equal a single radius-2 blur of the untouched source, not a blur built on an
  // earlier frame.
  EXPECT_EQ(ReadTexture(first), ReadTexture(ApplyFilterToCopy(blur.get(), source_)));
  EXPECT_EQ(ReadTexture(source_), pixels_);
}

TEST_F(AnimFilterTest, DurationZeroCompletesUnfiltered) {
  // From and to differ, but with duration 0 the stack ends on the first tick and never writes a
  // filtered texture.
  Start(new BAnimDarken, 1, 0, 0);
  Advance(10);
  EXPECT_EQ(events_, (Log{"stack:done", "stack:gone"}));
  EXPECT_EQ(sprite_->GetTexture(), source_);
  EXPECT_EQ(ReadTexture(source_), pixels_);
}

TEST_F(AnimFilterTest, ANullTextureRunsThrough) {
  // With no texture the stack still runs its full length and completes, and nothing is created for
  // the sprite.
  sprite_->SetTexture(nullptr);
  Start(new BAnimBlur, 0, 4, 100);
  AdvanceBy(120, 10);
  EXPECT_EQ(sprite_->GetTexture(), nullptr);
  EXPECT_EQ(events_, (Log{"stack:done", "stack:gone"}));
}

// ---- static stacks ----

class StaticStackTest : public AnimFilterTest {
 protected:
  // The caller gets the creator's reference to the stack and must adopt or release it.
  QMFilterStack* MakeStack(float radius) {
    auto* stack = new QMFilterStack;
    stack->AddFilter(new BBlur(radius));
    stack->SetSource(source_);
    return stack;
  }
};

TEST_F(StaticStackTest, RunKeepsTheFirstResultAsOutput) {
  auto stack = BRefPtr<QMFilterStack>::Adopt(MakeStack(2));
  // Every Run makes a new texture, but GetOutput keeps reporting the first one.
  const auto out = stack->Run();
  ASSERT_TRUE(out);
  EXPECT_EQ(stack->GetOutput(), out);
  EXPECT_NE(stack->Run(), out);
  EXPECT_EQ(stack->GetOutput(), out);

  // Radius 0: an unblurred copy; no filters: the source itself.
  auto none = BRefPtr<QMFilterStack>::Adopt(MakeStack(0));
  const auto copy = none->Run();
  EXPECT_NE(copy, source_);
  EXPECT_EQ(ReadTexture(copy), pixels_);
  auto empty = BRefPtr<QMFilterStack>::Adopt(new QMFilterStack);
  empty->SetSource(source_);
  EXPECT_EQ(empty->Run(), source_);
}

TEST_F(StaticStackTest, ARestoreRefreshesTheOutputInPlace) {
  // The source comes back from its file after a restore, as the game's do.
  const auto dir = std::filesystem::temp_directory_path() / ("qv_stack_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string file = (dir / "source.png").string();
  ASSERT_TRUE(imagetest::WriteFile(file, imagetest::EncodePngArgb(8, 8, pixels_.data())));
  // Loaded by name from the file just written, replacing the generated source, so the stack's
  // source is backed by a file.
  source_ = TTexture::Get(("::" + file).c_str());
  ASSERT_TRUE(source_);
  auto stack = BRefPtr<QMFilterStack>::Adopt(MakeStack(3));
  const auto out = stack->Run();
  sprite_->SetTexture(out);
  const Pixels blurred = ReadTexture(out);
  ASSERT_NE(blurred, pixels_);
  // From here RestoreAssets runs the stack again, into the same output texture.
  stack->RegisterRestoreTask();

  // Device loss leaves the target's pixels undefined: wipe them.
  {
    TTextureLock lock;
    uint32_t* p = nullptr;
    int pitch = 0;
    ASSERT_TRUE(lock.Lock(out, &p, &pitch));
    // The pitch counts pixels, so row y of the 8 starts at p + y * pitch.
    for (int y = 0; y < 8; ++y) std::fill_n(p + y * pitch, 8, 0u);
  }
  // After the restore, out is the same object holding the blur again, so the sprite needs no new
  // texture.
  TRenderer::Get()->GetDisplayHandler()->RestoreAssets();
  EXPECT_EQ(sprite_->GetTexture(), out);
  EXPECT_EQ(ReadTexture(out), blurred);

  // The first call removes the hook and answers true; a second finds nothing, and the stack
  // reports itself unregistered.
  EXPECT_TRUE(stack->UnregisterRestoreTask());
  EXPECT_FALSE(stack->UnregisterRestoreTask());
  EXPECT_FALSE(stack->IsRegistered());
  std::filesystem::remove_all(dir);
}

// The restore list deletes the hook at shutdown, which releases the last reference; nothing is
// freed twice and nothing leaks (ASan).
TEST_F(StaticStackTest, ARegisteredStackAliveAtShutdown) {
  // Counted before the stack is made, so the final check covers the stack and every ref-counted
  // object it created.
  const size_t before = BRefCountedObject::GetLiveCount();
  QMFilterStack* stack = MakeStack(1);
  stack->Run();
  stack->RegisterRestoreTask();
  stack->Release();  // the hook keeps it
  EXPECT_TRUE(BRefCountedObject::IsLive(stack));
  // Destroying the platform runs the restore list's shutdown, which must bring the live count back
  // to its starting value.
  platform_.reset();
  EXPECT_EQ(BRefCountedObject::GetLiveCount(), before);
}

}  // namespace

namespace {

class GlobalScriptTest : public animtest::AnimTest {};

TEST_F(GlobalScriptTest, RunsInTheWindowManagersScript) {
  ASSERT_NE(wm_->GetScript(), nullptr);
  // The global set through DoGlobalLuaString is read back from the window manager's script, so
  // both share one global table: 6 * 7 = 42.
  DoGlobalLuaString("gFromGame = 6 * 7");
  EXPECT_EQ(wm_->GetScript()->GetGlobalNumber("gFromGame"), 42);
}

}  // namespace
