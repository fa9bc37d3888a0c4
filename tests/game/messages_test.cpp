// The game's message classes as scripts build them.
#include "GameFixture.h"
#include "QMMessages.h"
#include "scripting/TMessage.h"

namespace gametest {
namespace {

// Each test gets a Lua state with the game's script functions registered, so scripts can call
// message constructors such as QMItemFoundMessage and CreateWindowPropsMessage.
class MessageTest : public GameTest {
 protected:
  void SetUp() override {
    GameTest::SetUp();
    RegisterGameScriptFunctions(L);
  }
  // Runs an expression that makes a message and hands it back (the script keeps owning it).
  TMessage* Make(const std::string& expr) {
    // The message is stored in the script global gMsg, so the script still refers to it while the
    // test uses the returned pointer; a later assignment to gMsg replaces that reference.
    Run("gMsg = " + expr);
    lua_getglobal(L, "gMsg");
    const TLuaMessageWrapper value(L);
    return value.GetLuaMessage();
  }
};

TEST_F(MessageTest, AnItemFoundMessageReadsItsFieldsWithDefaults) {
  // An empty field table gives the defaults: an empty icon path, score 0, specialFind false and no
  // target.
  auto* empty = dynamic_cast<QMItemFoundMessage*>(Make("QMItemFoundMessage(1000, 'bat', {})"));
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->GetType(), 1000);
  EXPECT_EQ(empty->GetName(), str("bat"));
  EXPECT_EQ(empty->itemIconPath, str());
  EXPECT_EQ(empty->newScore, 0);
  EXPECT_FALSE(empty->specialFind);
  EXPECT_EQ(empty->GetTarget(), nullptr);

  auto* full = dynamic_cast<QMItemFoundMessage*>(
      Make("QMItemFoundMessage(1001, 'x', { itemIconPath = 'a/b', newScore = 12.9, playOffsetY = -3.7,"
           " specialFind = true, isMultiple = 1, multipleLabel = 'm' })"));
  ASSERT_TRUE(full);
  EXPECT_EQ(full->itemIconPath, str("a/b"));
  EXPECT_EQ(full->multipleLabel, str("m"));
  // Numbers are cut toward zero when read into integer fields: 12.9 becomes 12 and -3.7 becomes
  // -3, and isMultiple = 1 reads as true.
  EXPECT_EQ(full->newScore, 12);
  EXPECT_EQ(full->playOffsetY, -3);
  EXPECT_TRUE(full->specialFind);
  EXPECT_TRUE(full->isMultiple);
  // The type is also visible to scripts as the message's type field.
  EXPECT_EQ(Text("gMsg.type"), "1001");
}

// With no third argument, or with a number there, the constructor returns no values at all, so the
// table holds nothing and table.getn gives 0; only a table gives one value.
TEST_F(MessageTest, WithoutATableNoItemFoundMessageIsMade) {
  // Nothing at all is returned, not even nil.
  EXPECT_EQ(Text("table.getn({ QMItemFoundMessage(1000, 'bat') })"), "0");
  EXPECT_EQ(Text("table.getn({ QMItemFoundMessage(1000, 'bat', 5) })"), "0");
  EXPECT_EQ(Text("table.getn({ QMItemFoundMessage(1000, 'bat', {}) })"), "1");
}

// Each row gives an expression, its expected class name, type number and name. QMHintMessage and
// QMSearchHintMessage share type 1006, so the type alone does not tell them apart.
TEST_F(MessageTest, ClassNamesTypesAndKinds) {
  struct Row {
    const char* expr;
    const char* className;
    int type;
    const char* name;
  } const table[] = {
      {"QMSearchHintMessage('find', 2, 3.9)", "QMSearchHintMessage", 1006, "find"},
      {"QMAwardBonusMessage(4, 5)", "QMAwardBonusMessage", 1012, ""},
      {"QMHintMessage({ a = 1 })", "QMHintMessage", 1006, ""},
      {"CreateWindowPropsMessage({ name = 'info', x = 10.5, y = 20, width = 30 })", "QMWindowPropsMessage", 1024,
       "info"},
  };
  for (const Row& row : table) {
    TMessage* m = Make(row.expr);
    ASSERT_TRUE(m) << row.expr;
    EXPECT_STREQ(m->GetClassName(), row.className);
    EXPECT_EQ(m->GetType(), row.type);
    EXPECT_EQ(m->GetName(), str(row.name));
    EXPECT_TRUE(m->IsKindOf(TMessage::ClassId()));
  }
  TMessage* hint = Make("QMHintMessage({})");
  // The class check goes by class, not by type number: a hint message with type 1006 is neither
  // kind of nor castable to QMSearchHintMessage.
  EXPECT_FALSE(hint->IsKindOf(QMSearchHintMessage::ClassId()));
  EXPECT_EQ(QMSearchHintMessage::Cast(hint), nullptr);
  auto* search = QMSearchHintMessage::Cast(Make("QMSearchHintMessage('f', 2, 3.9)"));
  ASSERT_TRUE(search);
  // The search hint's two numbers come from the second and third arguments, and 3.9 is cut to 3.
  EXPECT_EQ(search->first, 2);
  EXPECT_EQ(search->second, 3);
  EXPECT_FALSE(Make("QMAwardBonusMessage(1, 2)")->IsKindOf(QMSearchHintMessage::ClassId()));
  auto* props = dynamic_cast<QMWindowPropsMessage*>(Make("CreateWindowPropsMessage({ x = 10.5, height = 7 })"));
  ASSERT_TRUE(props);
  EXPECT_EQ(props->x, 10);
  EXPECT_EQ(props->height, 7);
  // Fields missing from the table stay 0, as width does here.
  EXPECT_EQ(props->width, 0);
}

// gTrack has weak values, so its entry vanishes once nothing else refers to the table. The entry
// survives collection while the message exists, which shows the message holds its table.
TEST_F(MessageTest, TheHintTableLivesAsLongAsItsMessage) {
  Run("gTrack = setmetatable({}, { __mode = 'v' }); do local t = { k = 'v' }; gTrack[1] = t; "
      "gHint = QMHintMessage(t) end");
  Run("collectgarbage(); collectgarbage()");
  EXPECT_EQ(Text("gTrack[1] and gTrack[1].k"), "v");
  // Make assigns gHint to gMsg, so gMsg is a second reference to the same message.
  auto* hint = dynamic_cast<QMHintMessage*>(Make("gHint"));
  ASSERT_TRUE(hint && hint->GetTable());
  EXPECT_EQ(hint->GetTable()->GetString("k", ""), str("v"));
  // Both globals must be cleared before the message, and with it its table, can be collected.
  Run("gHint = nil; gMsg = nil; collectgarbage(); collectgarbage()");
  EXPECT_EQ(Text("gTrack[1]"), "nil");
}

}  // namespace
}  // namespace gametest
