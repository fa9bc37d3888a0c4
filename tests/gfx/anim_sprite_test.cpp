// Animated sprites on the real stack: the built-in library's timing and fades, the script
// functions, pausing, and the lifetime of scripts a script ends from inside its own call.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "anim_fixture.h"
#include "gfx/TAnimatedSprite.h"
#include "gfx/TAnimatedTexture.h"
#include "scripting/TScript.h"

namespace {

using animtest::AnimFixture;

// Tests for animated sprites, built from XML sequence descriptions over a 64x16 sheet of four
// 16-pixel colour bands: red, green, blue, white. Anim writes a five-frame description and loads
// it through the engine's literal-path name. Sprite puts that texture on a new sprite. Advance
// moves the virtual clock and runs the platform task list, so script frame changes happen only
// inside Advance. The tests cover frame timing, fades, bounds on the current frame, halting and
// resuming, random numbers, and sprites or states ended from inside a running script.
class AnimSprite : public AnimFixture {
 protected:
  void SetUp() override {
    AnimFixture::SetUp();
    WriteSheet("sheet.png", 64, 16, {0xFFFF0000u, 0xFF00FF00u, 0xFF0000FFu, 0xFFFFFFFFu}, 16);
  }
  // Five 16-wide frames; script, when given, is the description's luascript (no double quotes).
  std::shared_ptr<TAnimatedTexture> Anim(const std::string& file, const std::string& script = "") {
    // Frame i starts at x = 16*(i%4), so frame 4 reuses the red band of frame 0. A double quote in
    // the script would end the luascript attribute early.
    std::string xml = "<sequence><img name=\"sheet.png\"/><framelist>";
    for (int i = 0; i < 5; ++i)
      xml += "<frame x=\"" + std::to_string(16 * (i % 4)) + "\" y=\"0\" w=\"16\" h=\"16\" regx=\"8\" regy=\"8\"/>";
    xml += "</framelist>";
    if (!script.empty()) xml += "<script luascript=\"" + script + "\"/>";
    xml += "</sequence>";
    WriteText(file, xml);
    return TAnimatedTexture::Get(Name(file).c_str());
  }
  std::shared_ptr<TAnimatedSprite> Sprite(const std::shared_ptr<TAnimatedTexture>& anim) {
    auto s = TAnimatedSprite::Create(0);
    s->SetTexture(anim);
    return s;
  }
  // Reads a global from the sprite's active script state.
  double Global(TAnimatedSprite& s, const char* name) {
    return s.GetActiveScript()->GetGlobalNumber(name);
  }
};

// frames{1,2,3} is one-based, giving frames 0, 1 and 2. Each step waits 16 ms: nothing changes at
// 15 ms, and the next frame shows at 16 ms. Playing stops after the last frame's delay runs out.
// In Slow, delay(40) holds the first frame, frame 2, for 40 ms before switching to frame 0.
TEST_F(AnimSprite, FramesAtTheFrameDelay) {
  auto anim = Anim("a.xml", "function Go() frames{1,2,3} end function Slow() delay(40); frames{3,1} end");
  ASSERT_TRUE(anim);
  auto s = Sprite(anim);
  s->Play("Go");
  EXPECT_EQ(s->GetCurrentFrame(), 0);
  EXPECT_TRUE(s->IsPlaying(0));
  Advance(15);
  EXPECT_EQ(s->GetCurrentFrame(), 0);
  Advance(1);
  EXPECT_EQ(s->GetCurrentFrame(), 1);
  Advance(16);
  EXPECT_EQ(s->GetCurrentFrame(), 2);
  Advance(16);
  EXPECT_FALSE(s->IsPlaying(0));
  EXPECT_EQ(s->GetCurrentFrame(), 2);

  s->Play("Slow");
  EXPECT_EQ(s->GetCurrentFrame(), 2);
  Advance(39);
  EXPECT_EQ(s->GetCurrentFrame(), 2);
  Advance(1);
  EXPECT_EQ(s->GetCurrentFrame(), 0);
}

// With no script, the texture supplies a DoAnim that walks all five frames at 60 ms each.
TEST_F(AnimSprite, GeneratedDoAnimAtSixtyMs) {
  auto anim = Anim("b.xml");
  ASSERT_TRUE(anim);
  auto s = Sprite(anim);
  s->Play("DoAnim");
  std::vector<int> seen{s->GetCurrentFrame()};
  for (int i = 0; i < 4; ++i) {
    Advance(59);
    EXPECT_EQ(s->GetCurrentFrame(), seen.back());
    Advance(1);
    seen.push_back(s->GetCurrentFrame());
  }
  EXPECT_EQ(seen, (std::vector<int>{0, 1, 2, 3, 4}));
}

// Four 16 ms steps of fadeout(4) lower the opacity by 0.25 each: 0.75 at Play, then 0.5, 0.25 and
// 0, where it stays.
TEST_F(AnimSprite, FadeOutOverFourFrames) {
  auto anim = Anim("c.xml", "function Go() fadeout(4); frames{1,2,3,4,5} end");
  ASSERT_TRUE(anim);
  auto s = Sprite(anim);
  s->Play("Go");
  std::vector<float> opacity{s->GetState().opacity};
  for (int i = 0; i < 4; ++i) {
    Advance(16);
    opacity.push_back(s->GetState().opacity);
  }
  const std::vector<float> expect{0.75f, 0.5f, 0.25f, 0.0f, 0.0f};
  for (size_t i = 0; i < expect.size(); ++i) EXPECT_NEAR(opacity[i], expect[i], 1e-6) << i;
}

TEST_F(AnimSprite, SetCurrentFrameBounds) {
  auto anim = Anim("d.xml", "function Set(n) SetCurrentFrame(n) end");
  ASSERT_TRUE(anim);
  auto s = Sprite(anim);
  struct Case {
    const char* code;
    int stored;
    int selected;
  } cases[] = {
      {"SetCurrentFrame(3)", 3, 3}, {"SetCurrentFrame(-2)", 3, 3}, {"SetCurrentFrame(7)", 7, 3},
      {"SetCurrentFrame(-1)", -1, -1}, {"SetCurrentFrame(1.9)", 1, 1},
  };
  // -2 is ignored and 3 is kept. 7 is stored but leaves the texture on frame 3. -1 is both stored
  // and selected. 1.9 is truncated to 1. GetFrame shows what the texture itself has selected.
  for (const Case& c : cases) {
    s->GetActiveScript()->DoLuaString(c.code);
    EXPECT_EQ(s->GetCurrentFrame(), c.stored) << c.code;
    EXPECT_EQ(anim->GetFrame(), c.selected) << c.code;
  }
  // Frame -1 draws nothing.
  s->GetState() = TRenderState(TVec2(50, 50), 1, 1, 0);
  s->SetCurrentFrame(-1);
  BeginFrame();
  s->Draw(TRenderState(), -1);
  EndFrame();
  EXPECT_EQ(BackPixel(50, 50), 0u);
}

// halt() stops the sprite and its animated children; the 100 ms that follow change no frame.
TEST_F(AnimSprite, HaltAndResume) {
  auto anim = Anim("e.xml", "function Go() frames{1,2,3,4} end function Stop() halt() end");
  ASSERT_TRUE(anim);
  auto parent = Sprite(anim), child = Sprite(anim);
  parent->AddChild(child);
  parent->Play("Go");
  child->Play("Go");
  Advance(16);
  ASSERT_EQ(parent->GetCurrentFrame(), 1);
  ASSERT_EQ(child->GetCurrentFrame(), 1);

  parent->GetActiveScript()->DoLuaString("Stop()");  // halt: the sprite and its animated children
  Advance(100);
  EXPECT_EQ(parent->GetCurrentFrame(), 1);
  EXPECT_EQ(child->GetCurrentFrame(), 1);

  parent->Pause(false, 0);  // only this sprite, 1 ms from now
  Advance(1);
  // After resuming, the parent steps on: frame 2 at 1 ms, then frame 3 16 ms later, while the
  // child stays halted on frame 1.
  EXPECT_EQ(parent->GetCurrentFrame(), 2);
  EXPECT_EQ(child->GetCurrentFrame(), 1);
  Advance(16);
  EXPECT_EQ(parent->GetCurrentFrame(), 3);
  EXPECT_EQ(child->GetCurrentFrame(), 1);
}

TEST_F(AnimSprite, Random) {
  auto anim = Anim("f.xml");
  ASSERT_TRUE(anim);
  auto s = Sprite(anim);
  TScript* script = s->GetActiveScript();
  // random(a, b) gives whole numbers from a to b-1, except that random(5, 5) gives 5.
  script->DoLuaString("r = random(5, 5)");
  EXPECT_EQ(script->GetGlobalNumber("r"), 5);
  for (int i = 0; i < 50; ++i) {
    script->DoLuaString("a = random(0, 10) b = random(-5, 5)");
    const double a = script->GetGlobalNumber("a"), b = script->GetGlobalNumber("b");
    EXPECT_TRUE(a >= 0 && a <= 9 && a == int(a)) << a;
    EXPECT_TRUE(b >= -5 && b <= 4 && b == int(b)) << b;
  }
}

// Two die() calls inside one call still let the script finish. It sets frame 3 and stops playing,
// and later time changes nothing. The second sprite checks the same thing inside a task-list
// resume, after showFrame yields.
TEST_F(AnimSprite, DieTwiceInOneResume) {
  auto anim = Anim("g.xml", "function Go() SetCurrentFrame(2) die() die() SetCurrentFrame(3) showFrame() end");
  ASSERT_TRUE(anim);
  auto s = Sprite(anim);
  s->Play("Go");
  // The script ran on to its end: its own state stayed alive under it.
  EXPECT_EQ(s->GetCurrentFrame(), 3);
  EXPECT_FALSE(s->IsPlaying(0));
  Advance(100);
  EXPECT_EQ(s->GetCurrentFrame(), 3);

  // And the same from a resume of the task list.
  auto t = Sprite(Anim("h.xml", "function Go() showFrame() die() die() SetCurrentFrame(4) showFrame() end"));
  t->Play("Go");
  Advance(16);
  EXPECT_EQ(t->GetCurrentFrame(), 4);
  Advance(100);
  EXPECT_FALSE(t->IsPlaying(0));
}

TEST_F(AnimSprite, RemoveSpriteOfTheLastReference) {
  auto anim = Anim("i.xml", "function Go() showFrame() RemoveSprite() SetCurrentFrame(2) Die() showFrame() end");
  ASSERT_TRUE(anim);
  auto root = TSprite::Create(0);
  std::weak_ptr<TAnimatedSprite> weak;
  {
    // After this block, the root's child list holds the only strong reference to the sprite.
    auto s = Sprite(anim);
    weak = s;
    root->AddChild(s);
    s->Play("Go");
  }
  ASSERT_FALSE(weak.expired());
  Advance(16);  // the script removes its sprite, which dies under the running resume
  EXPECT_TRUE(weak.expired());
  EXPECT_TRUE(root->GetChildren().empty());
  // Runs the task list again once the sprite is gone.
  Advance(100);

  // On a root sprite it changes nothing.
  auto lone = Sprite(anim);
  lone->GetActiveScript()->DoLuaString("RemoveSprite()");
  EXPECT_EQ(lone->GetParent(), nullptr);
}

TEST_F(AnimSprite, PlayAfterDieStartsAFreshState) {
  // The top-level chunk counts how many times the description's script has run in a state.
  auto anim = Anim("j.xml", "if runs == nil then runs = 0 end runs = runs + 1 function Go() frames{1,2} end");
  ASSERT_TRUE(anim);
  auto s = Sprite(anim);
  s->Play("Go");
  EXPECT_EQ(Global(*s, "runs"), 1);
  // Marks the old state: a state kept through Die would still hold these.
  s->GetActiveScript()->DoLuaString("runs = 10 marked = 1");
  s->Die();
  EXPECT_FALSE(s->IsPlaying(-1));
  s->Play("Go");
  EXPECT_TRUE(s->IsPlaying(0));
  EXPECT_EQ(Global(*s, "runs"), 1) << "a new state ran the script once more";
  // A global that was never set reads as 0, which shows that the new state started from nothing.
  EXPECT_EQ(Global(*s, "marked"), 0) << "nothing of the old state";
  s->Play("Go");
  EXPECT_EQ(Global(*s, "runs"), 1);  // the same state: not run again
}

TEST_F(AnimSprite, PlayFailureIsLogged) {
  auto s = Sprite(Anim("k.xml"));
  s->Play("NoSuchFunction");
  bool found = false;
  // Only the start of the log line is checked, because the Lua error text follows the prefix.
  for (const auto& l : log_) found = found || l.rfind("TAnimatedSprite::Play: lua_resume error: ", 0) == 0;
  EXPECT_TRUE(found);
  auto bare = TAnimatedSprite::Create(0);
  bare->Play("DoAnim");  // no animated texture: nothing
  EXPECT_FALSE(bare->IsPlaying(-1));
}

// run{} loads other.xml and plays Other inside it, so frame 4 is current and the sprite keeps
// playing.
TEST_F(AnimSprite, RunLoadsAnotherAnimation) {
  Anim("other.xml", "function Other() SetCurrentFrame(4) showFrame() end");
  auto anim = Anim("l.xml", "function Go() run{[[" + Name("other.xml") + "]], anim=[[Other]]} end");
  ASSERT_TRUE(anim);
  auto s = Sprite(anim);
  s->Play("Go");
  EXPECT_EQ(s->GetCurrentFrame(), 4);
  EXPECT_TRUE(s->IsPlaying(0));
  EXPECT_NE(s->GetAnim(), anim);  // "Load" replaced the animation, not the sprite's texture
  EXPECT_EQ(s->GetTexture(), anim);
}

// Two sprites share one texture but each draws its own frame: red at (100, 100) from frame 0, blue
// at (200, 100) from frame 2.
TEST_F(AnimSprite, SharedAnimationDrawsEachSpritesFrame) {
  auto anim = Anim("m.xml");
  ASSERT_TRUE(anim);
  auto a = Sprite(anim), b = Sprite(anim);
  a->GetState() = TRenderState(TVec2(100, 100), 1, 1, 0);
  b->GetState() = TRenderState(TVec2(200, 100), 1, 1, 0);
  a->SetCurrentFrame(0);  // red
  b->SetCurrentFrame(2);  // blue
  BeginFrame();
  a->Draw(TRenderState(), -1);
  b->Draw(TRenderState(), -1);
  EndFrame();
  EXPECT_EQ(BackPixel(100, 100), 0xFF0000u);
  EXPECT_EQ(BackPixel(200, 100), 0x0000FFu);
  // The hit test selects the sprite's own frame too.
  EXPECT_TRUE(a->HitTest(TVec2(100, 100), TRenderState(), 1, 0));
}

}  // namespace
