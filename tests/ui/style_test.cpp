// Window styles and the layout encoding, read from description tables built by real scripts.
#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <string>
#include <vector>

#include "UiFixture.h"
#include "base/log.h"
#include "scripting/TScript.h"
#include "ui/TWindow.h"
#include "ui/TWindowStyle.h"

namespace {

// Each Style call replaces the table and style it keeps, so a reference returned earlier must not
// be used after the next call.
class StyleTest : public ::testing::Test {
 protected:
  // Runs the code, then views the global `desc` as a description value.
  TWindowStyle& Style(const std::string& code) {
    script_.DoLuaString(code.c_str());
    lua_State* L = script_.GetState();
    lua_getglobal(L, "desc");
    // lua_getglobal pushes desc and the table wrapper is built from the top of the stack; top_ is
    // taken only afterwards, so ExpectStackKept checks that later reads leave the stack depth as
    // it was.
    table_ = std::make_unique<TLuaTable>(L);
    style_ = std::make_unique<TWindowStyle>(table_.get());
    top_ = lua_gettop(L);
    return *style_;
  }
  void ExpectStackKept() { EXPECT_EQ(lua_gettop(script_.GetState()), top_); }

  TScript script_;
  std::unique_ptr<TLuaTable> table_;
  std::unique_ptr<TWindowStyle> style_;
  int top_ = 0;
};

struct LookupCase {
  const char* code;
  const char* key;
  const char* expect;  // GetString with default "default"
};

class StyleLookupTest : public StyleTest, public ::testing::WithParamInterface<LookupCase> {};

// Together the cases set the lookup order: the table's own key first, then gCurrentDefaultStyle
// and its parent chain. desc's own parent is not followed. A desc that is no table reads globals,
// and __index metamethods are honoured.
TEST_P(StyleLookupTest, FindsTheKeyAlongTheChain) {
  const LookupCase& c = GetParam();
  TWindowStyle& s = Style(c.code);
  EXPECT_EQ(std::string(s.GetString(c.key, "default").CStr()), c.expect) << c.code;
  ExpectStackKept();
}

INSTANTIATE_TEST_SUITE_P(
    Chain, StyleLookupTest,
    ::testing::Values(
        LookupCase{"desc = {k = 'own'}; gCurrentDefaultStyle = {k = 'style'}", "k", "own"},
        LookupCase{"desc = {}; gCurrentDefaultStyle = {k = 'style'}", "k", "style"},
        LookupCase{"desc = {}; gCurrentDefaultStyle = {parent = {parent = {k = 'grand'}}}", "k", "grand"},
        LookupCase{"desc = {parent = {k = 'mine'}}; gCurrentDefaultStyle = {}", "k", "default"},
        LookupCase{"desc = {}; gCurrentDefaultStyle = nil", "k", "default"},
        LookupCase{"desc = {}; gCurrentDefaultStyle = 7", "k", "default"},
        LookupCase{"desc = 5; k = 'global'", "k", "global"},
        LookupCase{"desc = {k = 12.5}", "k", "12.5"},
        LookupCase{"desc = {k = {}}", "k", ""},
        LookupCase{"desc = setmetatable({}, {__index = function(t, key) return 'meta' end})", "k", "meta"},
        // A parent chain that loops ends at the first table met again.
        LookupCase{"desc = {}; local a = {}; local b = {parent = a}; a.parent = b; gCurrentDefaultStyle = a", "k",
                   "default"}));

TEST_F(StyleTest, FalseInTheOwnTableWinsOverTheDefaultStyle) {
  TWindowStyle& s = Style("desc = {on = false}; gCurrentDefaultStyle = {on = true, also = 1}");
  // A stored false counts as found, so the default style's true is never reached.
  EXPECT_FALSE(s.GetBool("on", true));
  EXPECT_TRUE(s.GetBool("also", false));
  EXPECT_TRUE(s.GetBool("missing", true));
  ExpectStackKept();
}

TEST_F(StyleTest, TypedReadsConvertWhatTheyFind) {
  std::vector<std::string> log;
  // The listener keeps a pointer to the local log, so it is cleared at the end, before the ASSERT
  // that could return early.
  SetLogListener([](const char* m, void* p) { static_cast<std::vector<std::string>*>(p)->push_back(m); }, &log);
  TWindowStyle& s = Style("desc = {n = '12', t = {}, word = 'yes', c = {0.5, 'x', 1}, f = function() end}");
  EXPECT_EQ(s.GetNumber("n", 3), 12);
  EXPECT_EQ(s.GetNumber("t", 3), 0) << "a table reads as 0, not the default";
  EXPECT_EQ(s.GetNumber("none", 3), 3);
  EXPECT_EQ(s.GetInt("n", 0), 12);
  EXPECT_FALSE(s.GetBool("word", true));
  EXPECT_FALSE(s.GetBool("t", true));
  // A non-number entry reads as 0, and a missing fourth entry gives 0 alpha rather than the
  // default's 1.
  EXPECT_EQ(s.GetColor("c", TColor(1, 1, 1, 1)), TColor(0.5f, 0, 1, 0));
  EXPECT_EQ(s.GetColor("n", TColor(1, 1, 1, 1)), TColor(1, 1, 1, 1));
  // GetFunction and GetTable hand back objects the caller owns, hence the unique_ptr wrappers; a
  // missing key gives null.
  std::unique_ptr<TLuaFunction> f(s.GetFunction("f"));
  EXPECT_TRUE(f);
  EXPECT_EQ(std::unique_ptr<TLuaTable>(s.GetTable("none")), nullptr);
  std::unique_ptr<TLuaTable> t(s.GetTable("t"));
  EXPECT_TRUE(t && t->IsTable());
  ExpectStackKept();
  SetLogListener(nullptr, nullptr);
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0], "PopBool used on lua string yes");
  // Type 5 is Lua's table type, so only the two non-boolean GetBool reads log; the string '12'
  // read as a number logs nothing.
  EXPECT_EQ(log[1], "PopBool used on a type that isn't a number, a boolean, or nil. (type: 5)");
}

// ---- layout ----

struct LayoutCase {
  const char* desc;
  TRect expect;  // in an 800x600 parent
};

class LayoutTest : public StyleTest, public ::testing::WithParamInterface<LayoutCase> {};

TEST_P(LayoutTest, PlacesTheWindowInItsParent) {
  const LayoutCase& c = GetParam();
  TWindow parent;
  parent.SetSize(800, 600);
  // Layout is run on a window freshly added to a sized 800 x 600 parent, because a window that
  // already has a placement, or a parent without a size, is left alone.
  auto* w = new TWindow();
  parent.AddChild(w, false);
  w->Layout(Style(std::string("desc = ") + c.desc));
  EXPECT_EQ(w->GetRect(), c.expect) << c.desc;
  ExpectStackKept();
}

// Worked cases: 80000 centres, so 400 - 200 / 2 = 300. 160000 with align 2 is the far edge, so 800
// - 100 = 700. A width of 160000 fills to the edge, 800 - 10 = 790 wide. A negative x counts back
// from the far edge (800 - 50 = 750) unless an align is given. A negative width grows leftwards
// from x. A zero width leaves the rect empty.
INSTANTIATE_TEST_SUITE_P(
    Encoding, LayoutTest,
    ::testing::Values(LayoutCase{"{x = 80000, y = 20, w = 200, h = 10}", TRect(300, 20, 500, 30)},
                      LayoutCase{"{x = 160000, align = 2, w = 100, h = 10}", TRect(700, 0, 800, 10)},
                      LayoutCase{"{x = 10, w = 160000, h = 10}", TRect(10, 0, 800, 10)},
                      LayoutCase{"{x = 10, w = 159990, h = 10}", TRect(10, 0, 790, 10)},
                      LayoutCase{"{x = -50, w = 20, h = 10}", TRect(750, 0, 770, 10)},
                      LayoutCase{"{x = -50, align = 0, w = 20, h = 10}", TRect(-50, 0, -30, 10)},
                      LayoutCase{"{x = -50, align = 1, w = 20, h = 10}", TRect(-60, 0, -40, 10)},
                      LayoutCase{"{x = 80000, y = 80000, align = 5, w = 100, h = 50}", TRect(350, 275, 450, 325)},
                      LayoutCase{"{y = 160000, align = 8, w = 10, h = 50}", TRect(0, 550, 10, 600)},
                      LayoutCase{"{x = 40000, align = 1, w = 100, h = 10}", TRect(40000, 0, 40100, 10)},
                      LayoutCase{"{x = 100, w = -40, h = 10}", TRect(60, 0, 100, 10)},
                      LayoutCase{"{x = 80000, w = 0, h = 10}", TRect()}));

struct SpanCase {
  int pos, extent, size;
  int expectPos, expectSize;
};

TEST(LayoutSpan, RelativeSizeAroundACentredOrFarPosition) {
  const SpanCase cases[] = {
      {80000, 800, 160000, 0, 800},      // centred, full span
      {80010, 800, 159980, 20, 760},     // 10 right of the centre
      {79990, 800, 160000, 0, 780},      // left of the centre
      {160000, 800, 160000, 1600, -800},  // the far edge
  };
  for (const SpanCase& c : cases) {
    int pos = c.pos, size = c.size;
    TWindow::ResolveSpan(pos, c.extent, size);
    EXPECT_EQ(pos, c.expectPos) << c.pos;
    EXPECT_EQ(size, c.expectSize) << c.pos;
  }
}

// Numbers near the ends of the int range (the dialect saturates them to int when read) lay out
// as the clamping limit of their sign would, with one log line, on either axis and with any
// alignment; in range they are left alone.
TEST_F(StyleTest, LayoutClampsNumbersFarOutsideTheEncoding) {
  const std::vector<std::string> positions = {"-2147483648", "-2147483647", "2147482848", "2147483647", "1100000000",
                                              "1e308",       "-1e308",      "10",         "80000",      "160000"};
  const std::vector<std::string> sizes = {"-2147483648", "-2147483647", "2147482848", "2147483647", "1100000000",
                                          "1e308",       "-1e308",      "100",        "160000",     "-40"};
  const char* aligns[] = {"", ", align = 0", ", align = 5", ", align = 10", ", align = 15"};
  // Models the expected clamp: any magnitude over 1000000 becomes the limit of its sign and every
  // other text is kept as written, so `tame` is what the layout should have seen.
  auto clamped = [](const std::string& n) {
    double v = std::stod(n);
    return v > 1000000 ? std::string("1000000") : (v < -1000000 ? std::string("-1000000") : n);
  };
  std::vector<std::string> log;
  SetLogListener([](const char* m, void* p) { static_cast<std::vector<std::string>*>(p)->push_back(m); }, &log);
  // A fresh parent and window are made for every call, since a window that already has a placement
  // ignores Layout and would repeat its first rect.
  auto layOut = [&](const std::string& desc) {
    TWindow parent;
    parent.SetSize(800, 600);
    auto* w = new TWindow();
    parent.AddChild(w, false);
    w->Layout(Style("desc = " + desc));
    return w->GetRect();
  };
  for (bool vertical : {false, true}) {
    for (const std::string& pos : positions) {
      for (const std::string& size : sizes) {
        for (const char* align : aligns) {
          auto desc = [&](const std::string& p, const std::string& z) {
            return vertical ? "{x = 10, w = 100, y = " + p + ", h = " + z + align + "}"
                            : "{y = 20, h = 50, x = " + p + ", w = " + z + align + "}";
          };
          const std::string wild = desc(pos, size), tame = desc(clamped(pos), clamped(size));
          // Only the wild layout's lines are counted; the tame layout at the end of the loop runs
          // after the count is taken.
          log.clear();
          const TRect got = layOut(wild);
          const size_t lines = log.size();
          const bool clamps = wild != tame;
          // Exactly one line is expected even when both the position and the size were out of
          // range.
          EXPECT_EQ(lines, clamps ? 1u : 0u) << wild;
          if (clamps && lines == 1) {
            EXPECT_NE(log[0].find("clamped"), std::string::npos) << log[0];
          }
          EXPECT_EQ(got, layOut(tame)) << wild;
        }
      }
    }
  }
  SetLogListener(nullptr, nullptr);
  // The clamped x of 1000000 lies past 160000 and counts from the far edge: 1000000 - 160000 + 800
  // = 840800. y clamps to -1000000 and counts from 600: -999400, and h adds 50.
  EXPECT_EQ(layOut("{x = 2147483647, y = -2147483648, w = 100, h = 50}"), TRect(840800, -999400, 840900, -999350));
}

// The resolution is exact where the layout's intermediate sums leave int range and saturates only
// results that do not fit; text windows hand it numbers nobody clamped.
TEST(LayoutResolve, WideNumbersWithoutOverflow) {
  int pos = INT_MAX;
  TWindow::ResolvePosition(pos, 800, 0, false);
  // The expected value is computed in long long because INT_MAX + 800 overflows int, while the
  // final result fits.
  EXPECT_EQ(pos, INT_MAX + 800LL - 160000);
  pos = INT_MAX;
  TWindow::ResolvePosition(pos, INT_MAX, 0, false);
  // When the exact result would exceed int it saturates to INT_MAX.
  EXPECT_EQ(pos, INT_MAX);
  int size = INT_MIN;
  pos = 10;
  TWindow::ResolveAxis(pos, size, 800, true, false, false, false);
  EXPECT_EQ(pos, 159990);
  EXPECT_EQ(size, 10);
  pos = INT_MIN;
  size = 160000;
  TWindow::ResolveAxis(pos, size, 800, true, true, false, true);
  EXPECT_EQ(pos, INT_MIN);
  EXPECT_EQ(size, INT_MAX);
  pos = 1100000000;
  size = 160000;
  TWindow::ResolveAxis(pos, size, 800, true, false, false, false);
  EXPECT_EQ(pos, INT_MAX);
  EXPECT_EQ(size, INT_MIN);
  // Every pairing of the extremes: the sanitizers watch the arithmetic.
  const int extremes[] = {INT_MIN, INT_MIN + 1, -160000, -1, 0, 1, 40000, 80000, 106667, 160000, INT_MAX - 799, INT_MAX};
  // Results are not checked here; the loops only drive every extreme through all three resolvers.
  // bits covers all eight combinations of ResolveAxis's three flags, and ResolvePosition takes
  // only the bit-4 flag.
  for (int p : extremes)
    for (int z : extremes)
      for (int e : {0, 800, INT_MAX})
        for (int bits = 0; bits < 8; ++bits) {
          int ap = p, az = z;
          TWindow::ResolveAxis(ap, az, e, true, bits & 1, bits & 2, bits & 4);
          int sp = p, sz = z;
          TWindow::ResolveSpan(sp, e, sz);
          int rp = p;
          TWindow::ResolvePosition(rp, e, z, bits & 4);
        }
}

TEST_F(StyleTest, LayoutKeepsAPlacementAlreadyMade) {
  TWindow parent;
  parent.SetSize(800, 600);
  auto* w = new TWindow();
  parent.AddChild(w, false);
  w->SetPosition(5, 6);
  w->SetSize(7, 8);
  w->Layout(Style("desc = {x = 100, y = 100, w = 50, h = 50}"));
  // The earlier SetPosition and SetSize survive: 5 + 7 = 12 and 6 + 8 = 14.
  EXPECT_EQ(w->GetRect(), TRect(5, 6, 12, 14));
}

TEST_F(StyleTest, LayoutWaitsForAParentWithASize) {
  TWindow parent;
  auto* w = new TWindow();
  parent.AddChild(w, false);
  w->Layout(Style("desc = {x = 80000, w = 100, h = 10}"));
  // The parent was never given a size, so the window keeps its empty rect.
  EXPECT_EQ(w->GetRect(), TRect()) << "centring needs the parent's width";
}

TEST_F(StyleTest, InitReadsTheNameAndFitGrowsToTheChildren) {
  TWindow parent;
  parent.SetSize(800, 600);
  auto* w = new TWindow();
  parent.AddChild(w, false);
  w->Init(Style("desc = {name = 'panel', x = 10, y = 10, w = 20, h = 20, fit = true}"));
  EXPECT_EQ(std::string(w->GetName().CStr()), "panel");
  auto* child = new TWindow();
  child->SetPosition(30, 5);
  child->SetSize(50, 60);
  w->AddChild(child, false);
  // PostCreate runs after the child is added and reuses the style Style kept alive. The child's
  // far corner (30 + 50, 5 + 60) = (80, 65), offset by the window's (10, 10), gives (90, 75).
  w->PostCreate(*style_);
  EXPECT_EQ(w->GetRect(), TRect(10, 10, 90, 75));
}

}  // namespace
