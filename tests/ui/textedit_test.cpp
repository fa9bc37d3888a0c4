// Text edit fields ("TextEdit"): limits, filters, caret and blink, password, paste, the tab ring,
// and player text shown as typed.
#include "WidgetFixture.h"
#include "app/TPlatform.h"
#include "text/TTextLayout.h"
#include "ui/TTextEdit.h"

namespace uitest {
namespace {

// Records every edit offered to the filter.
class RecordingEdit : public TTextEdit {
 public:
  bool AllowEdit(int kind, int character) override {
    kinds.push_back(kind);
    return TTextEdit::AllowEdit(kind, character);
  }
  std::vector<int> kinds;
};

class TextEditTest : public WidgetTest {
 protected:
  TTextEdit* MakeEdit(const std::string& keys = "") {
    return Make<TTextEdit>("TextEdit", "{name = 'edit', x = 10, y = 10, w = 300, h = 30" + keys + "}", dialog_);
  }
  RecordingEdit* MakeRecording(const std::string& keys = "") {
    auto* e = new RecordingEdit();
    dialog_->AddChild(e, true);
    TWindowScript* script = wm_->GetScript();
    script->DoLuaString(("desc = {name = 'rec', w = 300, h = 30" + keys + "}").c_str());
    lua_State* L = script->GetState();
    lua_getglobal(L, "desc");
    TLuaTable table(L);
    TWindowStyle style(&table);
    e->Init(style);
    return e;
  }
  static void Type(TTextEdit* e, const std::string& s) {
    for (char c : s) e->OnChar(static_cast<uint8_t>(c));
  }
  static std::string Text(TTextEdit* e) { return e->GetText().CStr(); }
  static std::string Shown(TTextEdit* e) { return e->GetLayout()->text.CStr(); }
  void SetUp() override {
    WidgetTest::SetUp();
    Listen();
  }
  int ChangesPosted() {
    wm_->ProcessMessages();
    int n = 0;
    for (const auto& m : untargeted_) n += m.first == 7 && m.second == "rec";
    untargeted_.clear();
    return n;
  }
};

TEST_F(TextEditTest, LengthLimits) {
  const struct {
    const char* keys;
    const char* typed;
    const char* kept;
  } cases[] = {
      {"", "abcdefghijkl", "abcdefghi"},  // the limit counts bytes and leaves room for one
      {", length = 4", "abcdef", "abc"},
      {", utf8 = true", "abcdefghijkl", "abcdefghij"},
      {", utf8 = true, length = 3", "abcdef", "abc"},
  };
  for (const auto& c : cases) {
    TTextEdit* e = MakeEdit(c.keys);
    Type(e, c.typed);
    EXPECT_EQ(Text(e), c.kept) << c.keys;
  }
  RecordingEdit* r = MakeRecording(", length = 3");
  Type(r, "abc");
  EXPECT_EQ(r->kinds, (std::vector<int>{0, 0, 0, 5})) << "the refusal is reported";
}

TEST_F(TextEditTest, Utf8CharactersCountAsOneAndIncompleteOnesAreRefused) {
  TTextEdit* e = MakeEdit(", utf8 = true, length = 3");
  EXPECT_TRUE(e->OnUnicodeChar("\xC3\xA9"));
  EXPECT_EQ(e->GetCaret(), 2u) << "the caret moves by the bytes inserted";
  EXPECT_FALSE(e->OnUnicodeChar("\xC3")) << "half a character";
  EXPECT_FALSE(e->OnChar(0xA9)) << "a lone continuation byte";
  EXPECT_TRUE(e->OnUnicodeChar("a"));
  EXPECT_TRUE(e->OnUnicodeChar("\xC3\xA9"));
  EXPECT_FALSE(e->OnUnicodeChar("b")) << "three characters already";
  EXPECT_EQ(Text(e), "\xC3\xA9" "a\xC3\xA9");
  TTextEdit* ascii = MakeEdit();
  EXPECT_FALSE(ascii->OnUnicodeChar("\xC3\xA9")) << "outside utf8 and password mode";
}

// Without Unicode mode a character beyond ASCII comes a byte at a time: it goes in whole where such
// characters may, and a character cut short is dropped.
TEST_F(TextEditTest, CharactersThatComeAByteAtATimeGoInWhole) {
  const struct {
    const char* keys;
    const char* typed;  // byte by byte
    const char* kept;
  } cases[] = {
      {", utf8 = true, length = 20", "Zo\xC3\xAB \xC3\x98rsted \xD0\x96\xD1\x83\xD0\xBA",
       "Zo\xC3\xAB \xC3\x98rsted \xD0\x96\xD1\x83\xD0\xBA"},
      {", utf8 = true", "a\xF0\x9F\x98\x80" "b", "ab"},  // whole, and refused as the fonts lack it
      {", utf8 = true", "\xC3x\xA9y", "xy"},
      {", password = true", "\xC3\xA9", "\xC3\xA9"},
      {"", "a\xC3\xA9", "a"},  // neither utf8 nor password mode
  };
  for (const auto& c : cases) {
    TTextEdit* e = MakeEdit(c.keys);
    Type(e, c.typed);
    EXPECT_EQ(Text(e), c.kept) << c.keys << " " << c.typed;
    EXPECT_EQ(e->GetCaret(), std::string(c.kept).size()) << c.keys << " " << c.typed;
  }
}

TEST_F(TextEditTest, IgnoredCharactersChangeNothingButPostTheChange) {
  RecordingEdit* r = MakeRecording(", ignore = ' -'");
  ChangesPosted();
  EXPECT_TRUE(r->OnChar('-'));
  EXPECT_EQ(Text(r), "");
  EXPECT_EQ(ChangesPosted(), 1);
  EXPECT_TRUE(r->OnChar('x'));
  EXPECT_EQ(ChangesPosted(), 1);
}

TEST_F(TextEditTest, BackspaceAndDeleteAtTheEnds) {
  RecordingEdit* r = MakeRecording(", utf8 = true");
  ChangesPosted();
  EXPECT_FALSE(r->OnChar(8));
  EXPECT_EQ(r->kinds, std::vector<int>{5});
  EXPECT_EQ(ChangesPosted(), 0);
  r->OnUnicodeChar("a");
  r->OnUnicodeChar("\xC3\xA9");
  r->OnUnicodeChar("b");
  r->kinds.clear();
  EXPECT_TRUE(r->OnKeyDown(0xFF, 0));
  EXPECT_EQ(r->kinds, std::vector<int>{5}) << "Delete at the end";
  EXPECT_TRUE(r->OnKeyDown(0x82, 0));
  EXPECT_TRUE(r->OnKeyDown(0x82, 0));
  EXPECT_EQ(r->GetCaret(), 1u) << "Left steps over the whole two-byte character";
  EXPECT_TRUE(r->OnKeyDown(0xFF, 0));
  EXPECT_EQ(Text(r), "ab");
  EXPECT_TRUE(r->OnChar(8));
  EXPECT_EQ(Text(r), "b");
  EXPECT_EQ(r->GetCaret(), 0u);
}

TEST_F(TextEditTest, TheCaretBlinksOnlyWithTheFocus) {
  TTextEdit* e = MakeEdit(", label = 'ab'");
  EXPECT_EQ(Shown(e), "ab");
  wm_->SetFocus(e);
  const struct {
    int ms;
    const char* shown;
  } phases[] = {{0, "ab"}, {400, "ab"}, {401, "ab<cursor>"}, {799, "ab<cursor>"}, {800, "ab"}, {1300, "ab<cursor>"}};
  for (const auto& p : phases) {
    e->GetClock().SetTime(p.ms);
    e->Refresh();
    EXPECT_EQ(Shown(e), p.shown) << p.ms;
  }
  e->OnKeyDown(0x82, 0);
  EXPECT_EQ(Shown(e), "a<cursor>b");
  wm_->SetFocus(nullptr);
  e->Refresh();
  EXPECT_EQ(Shown(e), "ab");
}

// A password shows one star per character, and the caret and Backspace go by whole characters.
TEST_F(TextEditTest, PasswordShowsOneStarPerCharacter) {
  TTextEdit* e = MakeEdit(", password = true, length = 20");
  Type(e, "p\xC3\xA4ssw\xC3\xB6rd");
  EXPECT_EQ(Text(e), "p\xC3\xA4ssw\xC3\xB6rd");
  EXPECT_EQ(Shown(e), "********");
  wm_->SetFocus(e);
  auto shownWithCaret = [&] {
    e->GetClock().SetTime(600);
    e->Refresh();
    return Shown(e);
  };
  e->OnKeyDown(0x82, 0);
  e->OnKeyDown(0x82, 0);
  EXPECT_EQ(shownWithCaret(), "******<cursor>**") << "the caret after the \xC3\xB6";
  EXPECT_TRUE(e->OnChar(8));
  EXPECT_EQ(Text(e), "p\xC3\xA4sswrd") << "one Backspace takes the whole \xC3\xB6";
  EXPECT_EQ(shownWithCaret(), "*****<cursor>**");
  for (int i = 0; i < 3; ++i) e->OnKeyDown(0x82, 0);
  EXPECT_EQ(shownWithCaret(), "**<cursor>*****") << "the caret after the \xC3\xA4";
  EXPECT_EQ(e->GetCaret(), 3u);
}

TEST_F(TextEditTest, TypedMarkupIsShownAsTyped) {
  TTextEdit* e = MakeEdit(", length = 40");
  Type(e, "<a id='ok'>x</a>\\");
  EXPECT_EQ(Text(e), "<a id='ok'>x</a>\\");
  EXPECT_EQ(Shown(e), "\\<a id='ok'>x\\</a>\\\\");
  EXPECT_EQ(e->GetLayout()->GetLinkAt(TPoint{5, 10}, 0), str()) << "no link is made";
}

TEST_F(TextEditTest, PasteFilters) {
  const struct {
    const char* keys;
    const char* clip;
    const char* text;
  } cases[] = {
      {"", "a\tb", "ab"},
      {"", "abcdefghijklmn", "abcdefghi"},  // as typed: the limit counts bytes and leaves room for one
      {", utf8 = true", "abcdefghijklmn", "abcdefghij"},
      {", ignore = '-'", "a-b-c", "abc"},
      {", utf8 = true", "caf\xC3\xA9", "caf\xC3\xA9"},
      // The high-score fields: the name takes ASCII alone and drops the rest a character at a
      // time, the password takes what its font draws; both as typing does.
      {", length = 30", "Zo\xC3\xAB Caf\xC3\xA9s", "Zo Cafs"},
      {", length = 30, password = true", "p\xC3\xA4ssw\xC3\xB6rd", "p\xC3\xA4ssw\xC3\xB6rd"},
  };
  for (const auto& c : cases) {
    TTextEdit* e = MakeEdit(c.keys);
    e->SetText("old");
    ASSERT_TRUE(TPlatform::Get()->StringToClipboard(c.clip));
    e->OnKeyDown('V', 2);
    EXPECT_EQ(Text(e), c.text) << c.keys << " " << c.clip;
  }
}

TEST_F(TextEditTest, AltGrWithVIsNoPaste) {
  // AltGr arrives as Control and Alt together; the letter it types comes as a character of its own.
  const struct {
    int modifiers;
    const char* text;
  } cases[] = {{2, "clip"}, {2 | 1, "clip"}, {2 | 4, "old"}, {2 | 4 | 8, "old"}};
  for (const auto& c : cases) {
    TTextEdit* e = MakeEdit();
    e->SetText("old");
    ASSERT_TRUE(TPlatform::Get()->StringToClipboard("clip"));
    e->OnKeyDown('V', c.modifiers);
    EXPECT_EQ(Text(e), c.text) << "modifiers " << c.modifiers;
  }
}

// Shift+Insert pastes with the main Insert key, an extended key, as with the keypad's.
TEST_F(TextEditTest, ShiftInsertPastesWithEitherInsertKey) {
  const struct {
    int modifiers;
    const char* text;
  } cases[] = {{1 | 8, "clip"}, {1, "clip"}, {1 | 2 | 8, "old"}, {1 | 4 | 8, "old"}, {8, "old"}};
  for (const auto& c : cases) {
    TTextEdit* e = MakeEdit();
    e->SetText("old");
    ASSERT_TRUE(TPlatform::Get()->StringToClipboard("clip"));
    EXPECT_EQ(e->OnKeyDown(0x84, c.modifiers), std::string(c.text) == "clip") << "modifiers " << c.modifiers;
    EXPECT_EQ(Text(e), c.text) << "modifiers " << c.modifiers;
  }
}

// A paste keeps what typing its characters would: none the fonts cannot draw, no control
// character, no broken sequence, and the length limit counts only what is kept. It is still one
// edit for the filter, however many characters it drops.
TEST_F(TextEditTest, APasteKeepsWhatTypingWould) {
  const char* const mixed = "ab\xE2\x80\x94" "c\xE6\xBC\xA2" "d\xC3\xA9";  // an em dash and a CJK letter
  const struct {
    const char* keys;
    const char* clip;
    const char* text;
  } cases[] = {
      {", utf8 = true, length = 20", mixed, "abcd\xC3\xA9"},
      {", utf8 = true, length = 5", "\xE2\x80\x94\xE2\x80\x94" "ab\xE2\x80\x94" "c\xE6\xBC\xA2" "d\xC3\xA9xyz",
       "abcd\xC3\xA9"},
      {", utf8 = true", "\xC3" "a\xA9" "b\xE6\xBC", "ab"},
      {", length = 4", "a\x80" "b\x7F" "cd", "abc"},  // a lone continuation byte; DEL, which no font draws
  };
  for (const auto& c : cases) {
    RecordingEdit* r = MakeRecording(c.keys);
    ASSERT_TRUE(TPlatform::Get()->StringToClipboard(c.clip));
    EXPECT_TRUE(r->OnKeyDown('V', 2)) << c.keys << " " << c.clip;
    EXPECT_EQ(Text(r), c.text) << c.keys << " " << c.clip;
    EXPECT_EQ(r->kinds, (std::vector<int>{4, 0})) << c.keys << " " << c.clip;
  }
  // Typed, the same characters go in as pasted.
  RecordingEdit* typed = MakeRecording(", utf8 = true, length = 20");
  for (const char* ch : {"a", "b", "\xE2\x80\x94", "c", "\xE6\xBC\xA2", "d", "\xC3\xA9"}) typed->OnUnicodeChar(ch);
  EXPECT_EQ(Text(typed), "abcd\xC3\xA9");
}

// No typing gives a byte sequence that is not well-formed UTF-8, and no paste keeps one: "Ov/er"
// must not come of an overlong "/" and stand beside a name typed with a real one.
TEST_F(TextEditTest, MalformedUtf8IsNeitherPastedNorTyped) {
  const char* const malformed[] = {
      "\xC0\xAF",                      // "/" overlong in two bytes
      "\xC1\xBF",                      // DEL overlong
      "\xE0\x80\xAF",                  // "/" overlong in three bytes
      "\xE0\x9F\xBF",                  // U+07FF overlong
      "\xF0\x80\x80\xAF",              // "/" overlong in four bytes
      "\xF0\x8F\xBF\xBF",              // U+FFFF overlong
      "\xED\xA0\x80",                  // a high surrogate
      "\xED\xBF\xBF",                  // a low surrogate
      "\xED\xA0\xBD\xED\xB8\x80",        // a surrogate pair written as two characters
      "\xF4\x90\x80\x80",              // U+110000
      "\xF5\x80\x80\x80",              // past U+13FFFF
      "\xF8\x88\x80\x80\x80",          // a five-byte form
      "\xFE\xFF",                      // bytes no UTF-8 has
      "\xAF",                          // a stray continuation byte
      "\x80\xBF\x80",                  // several
      "\xC3",                          // cut: a lead byte alone
      "\xE2\x82",                      // cut after two of three
      "\xF0\x9F\x98",                  // cut after three of four
  };
  for (const char* keys : {", utf8 = true", ", password = true"}) {
    for (const char* bad : malformed) {
      const std::string clip = std::string("Ov") + bad + "er";
      TTextEdit* pasted = MakeEdit(keys);
      ASSERT_TRUE(TPlatform::Get()->StringToClipboard(clip.c_str()));
      pasted->OnKeyDown('V', 2);
      EXPECT_EQ(Text(pasted), "Over") << keys << " pasted " << testing::PrintToString(clip);
      TTextEdit* typed = MakeEdit(keys);
      Type(typed, clip);
      EXPECT_EQ(Text(typed), "Over") << keys << " typed " << testing::PrintToString(clip);
    }
    TTextEdit* wellFormed = MakeEdit(keys);
    ASSERT_TRUE(TPlatform::Get()->StringToClipboard("Ov\xC3\xA9r"));
    wellFormed->OnKeyDown('V', 2);
    EXPECT_EQ(Text(wellFormed), "Ov\xC3\xA9r") << keys << ": a well-formed character stays";
  }
}

// A paste tells whoever follows the typing, as every typed character does, even when it keeps
// nothing of the clipboard and only empties the field.
TEST_F(TextEditTest, APastePostsTheChange) {
  const struct {
    const char* clip;
    const char* text;
    std::vector<int> kinds;
  } cases[] = {
      {"new", "new", {4, 0}},
      {"\t\x01", "", {4}},
  };
  for (const auto& c : cases) {
    RecordingEdit* r = MakeRecording(", utf8 = true");
    r->SetText("old");
    ChangesPosted();
    ASSERT_TRUE(TPlatform::Get()->StringToClipboard(c.clip));
    EXPECT_TRUE(r->OnKeyDown('V', 2));
    EXPECT_EQ(Text(r), c.text);
    EXPECT_EQ(r->kinds, c.kinds) << testing::PrintToString(c.clip);
    EXPECT_EQ(ChangesPosted(), 1) << testing::PrintToString(c.clip);
  }
}

TEST_F(TextEditTest, TabWalksTheRingAndWraps) {
  TTextEdit* a = MakeEdit();
  TTextEdit* b = MakeEdit();
  TTextEdit* c = MakeEdit();
  ASSERT_NE(a->GetTabRing(), nullptr);
  EXPECT_EQ(a->GetTabRing(), c->GetTabRing());
  EXPECT_EQ(a->GetTabRing()->size(), 3u);
  wm_->SetFocus(a);
  a->OnChar(9);
  EXPECT_EQ(wm_->GetFocus(), b);
  b->OnChar(9);
  c->OnChar(9);
  EXPECT_EQ(wm_->GetFocus(), a) << "from the last field back to the first";
  delete b;
  EXPECT_EQ(a->GetTabRing()->size(), 2u) << "a deleted field leaves the ring";
}

TEST_F(TextEditTest, AGlyphInNeitherFontIsRefused) {
  TTextEdit* e = MakeEdit(", utf8 = true");
  EXPECT_FALSE(e->OnUnicodeChar("\xE4\xB8\x80")) << "a CJK character";
  EXPECT_TRUE(e->OnUnicodeChar("\xC3\xA9"));
}

TEST_F(TextEditTest, TheInitialTextIsNeverTranslated) {
  wm_->SetTranslateLabels(true);
  TTextEdit* e = MakeEdit(", label = 'TitleText'");
  EXPECT_EQ(Text(e), "TitleText");
  EXPECT_TRUE(wm_->SetTranslateLabels(true)) << "translation is back on";
}

}  // namespace
}  // namespace uitest
