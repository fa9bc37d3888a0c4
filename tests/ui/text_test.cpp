// Text windows ("Text"): label translation, font defaults, links that press buttons, drawing, and
// the script's GetLabel / SetLabel on texts and button labels.
#include "WidgetFixture.h"
#include "app/TPlatform.h"
#include "files/TStringTable.h"
#include "support/golden.h"
#include "text/TTextLayout.h"
#include "ui/TButton.h"
#include "ui/TImage.h"
#include "ui/TText.h"

namespace uitest {
namespace {

class TextTest : public WidgetTest {
 protected:
  // Two string-table entries: TitleText translates, and 3.50 has an entry only so the numeric case
  // can show that it is not used.
  void SetUp() override {
    WidgetTest::SetUp();
    TStringTable* strings = TPlatform::Get()->GetStringTable();
    strings->Set("TitleText", "Shown title");
    strings->Set("3.50", "three fifty");
  }
  void Translate(bool on) { wm_->SetTranslateLabels(on); }
  std::string Run(const std::string& code) {
    // The expression is assigned to gResult and read back; lua_tostring gives NULL for anything
    // that is neither a string nor a number, which shows as "nil".
    wm_->RunScriptString(dialog_, str(("gResult = " + code).c_str()));
    lua_State* L = wm_->GetScript()->GetState();
    lua_getglobal(L, "gResult");
    std::string s = lua_tostring(L, -1) ? lua_tostring(L, -1) : "nil";
    lua_pop(L, 1);
    return s;
  }
  // The first point along the text's middle line where the link of that id lies (window-local).
  TPoint LinkPoint(TText* t, const char* id) {
    // Scans the window row by row; the +2 offset moves the returned point off the link's first lit
    // pixel and further inside it.
    for (int y = 0; y < t->GetHeight(); ++y)
      for (int x = 0; x < t->GetWidth(); ++x)
        if (t->GetLayout()->GetLinkAt(TPoint{x, y}, 0) == str(id)) return TPoint{x + 2, y + 2};
    ADD_FAILURE() << "no link " << id;
    return TPoint{};
  }
  golden::Image Region(int x0, int y0, int w, int h) { return golden::BackBufferImage(x0, y0, w, h); }
  ::testing::AssertionResult Matches(const golden::Image& image, const char* file) {
    golden::Options options;
    options.outputFolder = QV_GOLDEN_OUT;
    // Goldens are read from the fixtures' golden folder, and the matcher is pointed at
    // QV_GOLDEN_OUT for its output.
    return golden::MatchesGolden(image, std::string(QV_FIXTURES) + "/golden/" + file, options);
  }
};

TEST_F(TextTest, LabelsAreTranslatedUnlessLiteralOrNumeric) {
  const struct {
    const char* label;
    bool translate;
    const char* shown;
  } cases[] = {
      {"#Title", true, "Title"},           {"#Title", false, "#Title"},
      {"3.50", true, "3.50"},              {"TitleText", true, "Shown title"},
      {"TitleText", false, "TitleText"},   {"", true, ""},
  };
  // The translate flag is switched before each text is made; the cases show a leading # is dropped
  // only while translating, and numeric labels stay as written despite their table entry.
  for (const auto& c : cases) {
    Translate(c.translate);
    auto* t = Make<TText>("Text", std::string("{w = 200, h = 40, label = '") + c.label + "'}");
    EXPECT_EQ(std::string(t->GetText().CStr()), c.shown) << c.label << " translate " << c.translate;
  }
}

TEST_F(TextTest, FontDefaults) {
  const struct {
    const char* font;
    const char* face;
    int size;
    TColor colour;
  } cases[] = {
      {"", "__DEFAULT", 16, TColor(0, 1, 0, 1)},
      {", font = {'__DEFAULT', 0}", "__DEFAULT", 12, TColor(0, 1, 0, 1)},
      {", font = {'__DEFAULT', 20, {1, 0, 0, 0.5}}", "__DEFAULT", 20, TColor(1, 0, 0, 0.5f)},
      {", font = 'notatable'", "__DEFAULT", 16, TColor(0, 1, 0, 1)},
  };
  // A font of size 0 falls back to 12, a missing font gives 16, and a non-table font is ignored,
  // all in the default green.
  for (const auto& c : cases) {
    auto* t = Make<TText>("Text", std::string("{w = 200, h = 40, label = '#x'") + c.font + "}");
    ASSERT_NE(t->GetLayout(), nullptr) << c.font;
    EXPECT_EQ(std::string(t->GetLayout()->GetFontName().CStr()), c.face) << c.font;
    EXPECT_EQ(t->GetLayout()->fontSize, c.size) << c.font;
    EXPECT_EQ(t->GetLayout()->colour, c.colour) << c.font;
  }
}

TEST_F(TextTest, AZeroSizedTextLogsAndStaysEmpty) {
  auto* t = Make<TText>("Text", "{name = 'empty', label = '#Hi', x = 10, y = 10}");
  EXPECT_TRUE(Logged("ERROR: Attempting to create text window of size(0,0): named 'empty', label '#Hi'"));
  EXPECT_EQ(t->GetLayout(), nullptr);
  EXPECT_EQ(std::string(t->GetText().CStr()), "");
  // With no layout, SetText, a press and drawing all do nothing; the pixel at the text's corner
  // stays black.
  t->SetText("later");
  EXPECT_FALSE(t->OnMouseDown(TPoint{0, 0}));
  DrawFrame();
  EXPECT_EQ(Pixel(10, 10), 0u);
}

TEST_F(TextTest, DrawsTheLabelInItsColourInsideItsRectangle) {
  Translate(true);
  auto* t = Make<TText>("Text", "{x = 40, y = 30, w = 160, h = 40, label = '#Hello', font = {'__DEFAULT', 24, "
                                "{1, 0, 0, 1}}}");
  DrawFrame();
  EXPECT_TRUE(Matches(Region(30, 20, 180, 60), "ui_text_hello.png"));
  t->SetText("Bye");
  // The frame is not cleared between draws here: blank the text's area first.
  TRenderer* r = TRenderer::Get();
  ASSERT_TRUE(r->BeginDraw(false));
  // Blacks out the whole 800 x 600 back buffer, so pixels left from "Hello" cannot leak into the
  // "Bye" golden.
  r->FillRect(TRect(0, 0, 800, 600), TColor(0, 0, 0, 1), nullptr);
  r->EndDraw(false);
  DrawFrame();
  EXPECT_TRUE(Matches(Region(30, 20, 180, 60), "ui_text_bye.png"));
}

// Any change of the shown text asks for a frame, the first text of an empty window too; setting
// the same text again does not.
TEST_F(TextTest, EveryChangeOfTheTextAsksForAFrame) {
  auto* t = Make<TText>("Text", "{x = 10, y = 10, w = 200, h = 40}");
  const struct {
    const char* text;
    bool redraws;
  } steps[] = {{"a", true}, {"a", false}, {"ab", true}, {"", true}, {"", false}, {"c", true}};
  for (const auto& step : steps) {
    const unsigned before = wm_->GetInvalidationCount();
    t->SetText(step.text);
    // The invalidation counter is compared before and after each step, so a redraw request shows
    // up as any change in the counter.
    EXPECT_EQ(wm_->GetInvalidationCount() != before, step.redraws) << "to '" << step.text << "'";
    EXPECT_EQ(std::string(t->GetText().CStr()), step.text);
  }
}

// The rotation origin inside the 800 x 600 panel for a 200 x 40 text: alignment bits move it by
// the text's size; a value given negative counts from the panel's far edge, with or without them.
TEST_F(TextTest, RotationOriginFollowsAlignmentAndCountsNegativesFromTheFarEdge) {
  const struct {
    int x, y, align;
    int originX, originY;
  } cases[] = {
      {30, 20, 0, 30, 20},      {-50, -10, 0, 750, 590},     {-50, 0, 1, 650, 0},
      {-50, -10, 2 + 8, 550, 550}, {-50, -10, 1 + 4, 650, 570}, {30, 0, 1, -70, 0},
      {300, 100, 2 + 8, 100, 60},
  };
  for (const auto& c : cases) {
    auto* t = Make<TText>("Text", "{w = 200, h = 40, label = '#R', rotation = 90, rotationOriginX = " +
                                      std::to_string(c.x) + ", rotationOriginY = " + std::to_string(c.y) +
                                      ", rotationAlign = " + std::to_string(c.align) + "}");
    ASSERT_NE(t->GetLayout(), nullptr);
    EXPECT_EQ(t->GetLayout()->rotationOriginX, c.originX) << c.x << " align " << c.align;
    EXPECT_EQ(t->GetLayout()->rotationOriginY, c.originY) << c.y << " align " << c.align;
  }
}

class TextLinkTest : public TextTest {
 protected:
  // Link targets are a button 'go', an image 'pic' and a name with no window; messages from
  // creation are flushed and cleared so tests see only those caused by clicks.
  void SetUp() override {
    TextTest::SetUp();
    Png("b.png", 20, 20, 0xFF808080u);
    button_ = Make<TButton>("Button", "{name = 'go', x = 400, y = 400, graphics = {" + Name("b.png") + "}}");
    Make<TImage>("Bitmap", "{name = 'pic', x = 500, y = 400, w = 10, h = 10}");
    text_ = Make<TText>("Text",
                        "{x = 10, y = 10, w = 380, h = 40, label = \"#<a id='go'>Go</a> and <a id='pic'>Pic</a> and "
                        "<a id='nowhere'>None</a>\"}");
    wm_->ProcessMessages();
    messages_.clear();
  }
  // Presses on one link and releases on another; screen coordinates.
  void Click(const char* pressOn, const char* releaseOn) {
    // LinkPoint is window-local, so adding 10 places the point on screen for a text whose rect
    // starts at (10, 10).
    const TPoint a = LinkPoint(text_, pressOn), b = LinkPoint(text_, releaseOn);
    Down(a.x + 10, a.y + 10);
    Up(b.x + 10, b.y + 10);
    wm_->ProcessMessages();
  }
  TButton* button_ = nullptr;
  TText* text_ = nullptr;
};

TEST_F(TextLinkTest, ALinkRunsTheCommandOfTheButtonItNames) {
  Click("go", "go");
  EXPECT_EQ(messages_, std::vector<std::string>{"3 go"});
  EXPECT_TRUE(text_->GetPressedLink().IsEmpty());
}

TEST_F(TextLinkTest, PressingOneLinkAndReleasingOnAnotherRunsNothing) {
  Click("go", "pic");
  EXPECT_TRUE(messages_.empty());
  EXPECT_TRUE(text_->GetPressedLink().IsEmpty()) << "the pressed link is cleared anyway";
  Click("pic", "go");
  EXPECT_TRUE(messages_.empty());
}

TEST_F(TextLinkTest, ATargetThatIsNoButtonOrMissingIsLogged) {
  Click("pic", "pic");
  // The image target logs because it is not a button, and the missing name logs because it is not
  // found; neither posts a message.
  EXPECT_TRUE(Logged("ERROR: Command window pic not a derived class of TButton"));
  Click("nowhere", "nowhere");
  EXPECT_TRUE(Logged("ERROR: Command window nowhere not found"));
  EXPECT_TRUE(messages_.empty());
}

TEST_F(TextLinkTest, HoveringALinkTracksTheMouseUntilItLeaves) {
  const TPoint a = LinkPoint(text_, "go");
  Move(a.x + 10, a.y + 10);
  EXPECT_TRUE(wm_->IsTracked(text_));
  EXPECT_EQ(std::string(text_->GetLayout()->hoverLink.CStr()), "go");
  Move(700, 500);
  EXPECT_FALSE(wm_->IsTracked(text_));
  EXPECT_TRUE(text_->GetLayout()->hoverLink.IsEmpty());
}

TEST_F(TextTest, ScriptLabelsOfTextsAndButtons) {
  Translate(true);
  Png("b.png", 60, 20, 0xFF808080u);
  wm_->RunScriptString(dialog_, str(("MakeDialog { Text { name = 'title', w = 200, h = 30, label = '#Old' }, "
                                     "Bitmap { name = 'pic', w = 4, h = 4 }, "
                                     "Button { name = 'ok', graphics = {" + Name("b.png") +
                                     "}, Text { name = 'label', w = 60, h = 20, label = '#OK' } }, "
                                     "Button { name = 'bare', graphics = {" + Name("b.png") + "} } }")
                                        .c_str()));
  // A button's label is the label of its child Text, so 'ok' reads "OK", while a button without
  // one reads an empty string. Failures come back as descriptive strings, not nil.
  EXPECT_EQ(Run("GetLabel('title')"), "Old");
  EXPECT_EQ(Run("GetLabel('ok')"), "OK");
  EXPECT_EQ(Run("GetLabel('bare')"), "");
  EXPECT_EQ(Run("GetLabel('pic')"), "pic_is_not_a_TText_window_or_TButton");
  EXPECT_EQ(Run("GetLabel('okbutton')"), "okbutton_is_not_found");
  wm_->RunScriptString(dialog_, "SetLabel('title', 'New') SetLabel('ok', 'Fine') SetLabel('pic', 'x') "
                                "SetLabel('bare', 'y') SetLabel('missing', 'z')");
  EXPECT_EQ(Run("GetLabel('title')"), "New");
  EXPECT_EQ(Run("GetLabel('ok')"), "Fine");
  // SetLabel on a button without a text child leaves it without a label.
  EXPECT_EQ(Run("GetLabel('bare')"), "");
}

TEST_F(TextTest, HidingAButtonDropsItsHoverLook) {
  Png("b.png", 20, 20, 0xFF808080u);
  auto* b = Make<TButton>("Button", "{name = 'b', x = 100, y = 100, graphics = {" + Name("b.png") + "}}");
  Move(110, 110);
  ASSERT_EQ(b->GetState(), TButton::kRollover);
  // Disabling through the script hides the button and also resets its rollover state and stops
  // tracking it.
  wm_->RunScriptString(dialog_, "gResult = EnableWindow('b', false)");
  EXPECT_EQ(b->GetState(), TButton::kNormal);
  EXPECT_FALSE(wm_->IsTracked(b));
  EXPECT_FALSE(b->HasFlag(kWindowVisible));
}

}  // namespace
}  // namespace uitest
