// The game's text edit: the initial text cleared on first use, the companion window following the
// length the edit leaves, and the typing sounds of its fixed-seed generator.
#include "GameWindowFixture.h"
#include <set>

#include "app/TPlatformEvent.h"
#include "sound/TSoundManager.h"

namespace gametest {
namespace {

// Field describes the 'ok' button before the edit, so a test's enablewindow = 'ok' names a window
// that is already in the dialog.
class CustomEditTest : public GameWindowTest {
 protected:
  // The keys are spliced in just before the closing brace, so they must begin with a comma: ",
  // label = 'Your name'" gives "... length = 20, label = 'Your name' }", and an empty string
  // leaves the plain field.
  TCustomTextEdit* Field(const std::string& keys) {
    Describe("Button { name = 'ok', x = 10, y = 60, w = 60, h = 20 }", "ok");
    return static_cast<TCustomTextEdit*>(
        Describe("TextEdit { name = 'field', x = 10, y = 10, w = 300, h = 30, utf8 = true, length = 20" + keys + " }",
                 "field"));
  }
  static void Type(TCustomTextEdit* e, const std::string& text) {
    for (size_t i = 0; i < text.size();) {
      // A lead byte of 0xC0 or above is taken as the start of a two-byte sequence, so "\xC3\xA9"
      // goes in as one character and every other byte goes in on its own.
      const size_t n = static_cast<unsigned char>(text[i]) >= 0xC0 ? 2 : 1;
      e->OnUnicodeChar(str(text.substr(i, n).c_str()));
      i += n;
    }
  }
  // Backspace reaches the edit as the character "\b" through OnUnicodeChar, not as a key press.
  static void Backspace(TCustomTextEdit* e) { e->OnUnicodeChar("\b"); }
  static std::string TextOf(TCustomTextEdit* e) { return e->GetText().CStr(); }
  bool OkShown() { return Shown(dialog_->FindChild("ok", -1)); }
};

TEST_F(CustomEditTest, TheInitialTextIsClearedByTheFirstClickOrKeyWhichStillGoesIn) {
  TCustomTextEdit* clicked = Field(", clearinitial = true, label = 'Your name'");
  EXPECT_EQ(TextOf(clicked), "Your name");
  EXPECT_TRUE(clicked->OnMouseUp(TPoint{5, 5}));
  EXPECT_EQ(TextOf(clicked), "");
  Type(clicked, "ab");
  // A second click after typing leaves the text alone, because only the first use clears.
  clicked->OnMouseUp(TPoint{5, 5});
  EXPECT_EQ(TextOf(clicked), "ab") << "only the first use clears";

  dialog_->DeleteChildren();
  TCustomTextEdit* typed = Field(", clearinitial = true, label = 'Your name'");
  // On a fresh field the first key clears the label and is then inserted itself.
  Type(typed, "Z");
  EXPECT_EQ(TextOf(typed), "Z");

  dialog_->DeleteChildren();
  TCustomTextEdit* kept = Field(", label = 'Your name'");
  Type(kept, "!");
  EXPECT_EQ(TextOf(kept), "Your name!") << "without clearinitial the text stays";
}

TEST_F(CustomEditTest, TheCompanionFollowsTheLengthTheEditLeaves) {
  TCustomTextEdit* e = Field(", enablewindow = 'ok'");
  // Hiding 'ok' by hand means that any later showing of it can only come from the edit.
  dialog_->FindChild("ok", -1)->SetFlags(dialog_->FindChild("ok", -1)->GetFlags() & ~kWindowVisible);
  Backspace(e);
  EXPECT_FALSE(OkShown()) << "a backspace in an empty field";
  // The two bytes of é count as one character, so the field's length becomes one.
  Type(e, "\xC3\xA9");
  EXPECT_TRUE(OkShown()) << "the first character";
  // One backspace removes both bytes, which empties the field and hides 'ok' again.
  Backspace(e);
  EXPECT_EQ(TextOf(e), "");
  EXPECT_FALSE(OkShown()) << "a backspace over a two-byte character empties the field";
  Type(e, "ab");
  Backspace(e);
  EXPECT_TRUE(OkShown());
  // Left moves the cursor before "a" and Delete removes it. The field is empty, yet 'ok' stays
  // shown.
  e->OnKeyDown(static_cast<uint8_t>(kKeyLeft), 0);
  e->OnKeyDown(static_cast<uint8_t>(kKeyDelete), 0);
  EXPECT_EQ(TextOf(e), "");
  EXPECT_TRUE(OkShown()) << "Delete is not counted";
}

TEST_F(CustomEditTest, TypingSoundsFollowTheSameSequenceOnEveryRun) {
  // This registers sfx_typing_01 to sfx_typing_04, the four sounds the typing may pick.
  for (int i = 1; i <= 4; ++i) SoundFile(str::Format("audio/sfx/sfx_typing_%02d.ogg", i).CStr());
  // Each run builds a new field, so a second run starting the generator afresh must repeat the
  // first run's sixteen sounds.
  auto run = [&] {
    dialog_->DeleteChildren();
    TCustomTextEdit* e = Field("");
    std::vector<std::string> played;
    for (int i = 0; i < 16; ++i) {
      Type(e, "x");
      played.emplace_back(e->GetLastTypingSound().CStr());
      // The backspace keeps the field at one character, so the length limit of 20 never stops the
      // typing.
      Backspace(e);
    }
    return played;
  };
  const std::vector<std::string> first = run();
  EXPECT_EQ(run(), first);
  const std::set<std::string> kinds(first.begin(), first.end());
  EXPECT_EQ(kinds.size(), 4u) << "all four sounds come up in sixteen characters";
  for (const std::string& name : kinds) EXPECT_NE(name.find("?group=1000"), std::string::npos) << name;
  EXPECT_GE((*platform_)->GetSoundManager()->GetActiveCount(), 1u);
}

}  // namespace
}  // namespace gametest
