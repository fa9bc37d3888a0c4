// The game-state store: "++" keys, the handler chain (first taker, filter chain, first true
// answer), the mute fallback on the real sound manager, and the five script globals.
#include <string>

#include "PortalFixture.h"
#include "ui/TWindowManager.h"
#include "ui/TWindowScript.h"
#include "lua.h"

namespace {

using portaltest::PortalTest;

// A handler that records what it saw, takes the keys it is told to, appends a suffix to every
// read and holds one pending request of each kind.
class Recorder : public TGameStateHandler {
 public:
  // The log string is shared between handlers and records the order of calls. takes names the
  // single key this handler claims.
  Recorder(std::string* log, const char* name, const char* takes, const char* suffix)
      : log_(log), name_(name), takes_(takes), suffix_(suffix) {}
  bool OnSetState(const char* key, const char* value) override {
    *log_ += name_ + ":" + key + "=" + value + ";";
    // Returning true marks the pair as taken, so handlers later in the list do not see it.
    return takes_ == key;
  }
  const char* FilterState(const char*, const char* value) override {
    // The filtered text is kept in out_, so the returned pointer stays valid until this Recorder
    // filters again.
    out_ = std::string(value) + suffix_;
    return out_.c_str();
  }
  bool QueryJumpToMenu() override { return Take(menu); }
  bool QueryRestartMode() override { return Take(restart); }
  bool QueryMuteGame() override { return mute; }
  bool QueryWait() override { return wait; }

  bool menu = false, restart = false, mute = false, wait = false;

 private:
  // Reads a one-shot request and clears it, so each request is answered true only once.
  static bool Take(bool& flag) {
    const bool was = flag;
    flag = false;
    return was;
  }
  std::string* log_;
  std::string name_, takes_, suffix_, out_;
};

class GameStateTest : public PortalTest {
 protected:
  // The store is built with no host window and no portal mode, so only test handlers take part.
  void SetUp() override { Build("--multiple", false); }
  lua_State* Script() {
    TWindowScript* script = (*platform_)->GetWindowManager()->GetScript();
    return script ? script->GetState() : nullptr;
  }
  // Runs a snippet in the window script's state and answers the global r as text.
  std::string Run(const char* code) {
    lua_State* L = Script();
    EXPECT_TRUE(L);
    if (!L) return "";
    (*platform_)->GetWindowManager()->GetScript()->DoLuaString(code);
    lua_pushstring(L, "r");
    lua_gettable(L, LUA_GLOBALSINDEX);
    // A boolean becomes "true" or "false". A string, or a number that lua_isstring accepts, is
    // returned as text, and anything else becomes "nil".
    std::string r = lua_isboolean(L, -1) ? (lua_toboolean(L, -1) ? "true" : "false")
                    : lua_isstring(L, -1) ? lua_tostring(L, -1)
                                          : "nil";
    // Clearing the stack keeps each Run independent of the one before.
    lua_settop(L, 0);
    return r;
  }
};

TEST_F(GameStateTest, IncrementKeysIgnoreTheirValueAndCountFromZero) {
  struct Case {
    const char* key;
    const char* value;
    const char* readKey;
    const char* expect;
  };
  // "++" adds one to the stored number and ignores its own value: "10" and "-3" make no
  // difference. A text such as "x7" counts as 0, so it becomes "1". A single "+" is part of a
  // plain key.
  const Case cases[] = {
      {"++hits", "", "hits", "1"},      {"++hits", "", "hits", "2"},   {"++hits", "", "hits", "3"},
      {"++hits", "10", "hits", "4"},    {"bonus", "x7", "bonus", "x7"}, {"++bonus", "", "bonus", "1"},
      {"level", "41", "level", "41"},  {"++level", "-3", "level", "42"}, {"+lone", "5", "+lone", "5"},
  };
  for (const Case& c : cases) {
    Set(c.key, c.value);
    EXPECT_EQ(std::string(State()->GetState(c.readKey).CStr()), c.expect) << c.key << " " << c.value;
  }
  EXPECT_EQ(std::string(State()->GetState("never").CStr()), "");
}

TEST_F(GameStateTest, HandlersSeeStoredValuesUntilOneTakesThePair) {
  std::string log;
  auto* a = new Recorder(&log, "a", "taken", "a");
  auto* b = new Recorder(&log, "b", "", "b");
  TGameState::AddHandler(a);
  TGameState::AddHandler(b);
  Set("score", "12");
  Set("taken", "1");
  Set("++score", "");
  // For the "++" form, handlers get the new total, 13, rather than the empty value passed in.
  EXPECT_EQ(log, "a:score=12;b:score=12;a:taken=1;a:score=13;b:score=13;")
      << "the ++ form reads through the filters";
  // The filters run in list order, each on the previous one's result.
  EXPECT_EQ(std::string(State()->GetState("unset").CStr()), "ab");
  // Taking a pair stops the handler chain but not the store. The read still passes through both
  // filters.
  EXPECT_EQ(std::string(State()->GetState("taken").CStr()), "1ab") << "a taken pair is still stored";
}

TEST_F(GameStateTest, QueriesAnswerTheFirstTrueAndConsumeEachRequestOnce) {
  std::string log;
  auto* a = new Recorder(&log, "a", "", "");
  auto* b = new Recorder(&log, "b", "", "");
  TGameState::AddHandler(a);
  TGameState::AddHandler(b);
  a->menu = b->menu = true;
  EXPECT_TRUE(State()->QueryJumpToMenu());
  EXPECT_FALSE(a->menu);
  // Queries stop at the first handler that answers true. b's request waits for the next query.
  EXPECT_TRUE(b->menu) << "the second handler is not asked once the first answered";
  EXPECT_TRUE(State()->QueryJumpToMenu());
  EXPECT_FALSE(State()->QueryJumpToMenu());
  b->restart = true;
  EXPECT_TRUE(State()->QueryRestartMode());
  EXPECT_FALSE(State()->QueryRestartMode());
  EXPECT_FALSE(State()->QueryWait());
  b->wait = true;
  EXPECT_TRUE(State()->QueryWait());
  EXPECT_FALSE(State()->QueryMuteGame());
  b->mute = true;
  EXPECT_TRUE(State()->QueryMuteGame());
}

TEST_F(GameStateTest, MuteWithoutATakerSavesAndRestoresTheMasterVolume) {
  ASSERT_TRUE((*platform_)->GetSoundManager());
  EXPECT_FALSE(State()->QueryMuteGame());
  Set("mute", "1");
  EXPECT_FLOAT_EQ(Volume(), 0.0f);
  // With no handler to take it, mute saves the master volume and sets it to 0.
  EXPECT_TRUE(State()->QueryMuteGame()) << "without handlers the stored mute answers";
  (*platform_)->GetSoundManager()->SetMasterVolume(0.3f);
  Set("mute", "1");
  EXPECT_FLOAT_EQ(Volume(), 0.3f) << "a second mute changes nothing";
  (*platform_)->GetSoundManager()->SetMasterVolume(0.0f);
  Set("mute", "0");
  // 0.8 is the volume saved by the first mute. The 0.0 set by hand is overwritten.
  EXPECT_FLOAT_EQ(Volume(), 0.8f) << "unmute restores the volume saved by the first mute";
  Set("mute", "0");
  EXPECT_FLOAT_EQ(Volume(), 0.8f);
  Set("mute", "junk");
  EXPECT_FLOAT_EQ(Volume(), 0.8f) << "a value that does not parse counts as 0";
}

TEST_F(GameStateTest, MuteTakenByAHandlerLeavesTheVolumeAlone) {
  std::string log;
  TGameState::AddHandler(new Recorder(&log, "a", "mute", ""));
  Set("mute", "1");
  // A handler that takes "mute" stops the fallback, so the volume stays at 0.8.
  EXPECT_FLOAT_EQ(Volume(), 0.8f);
}

TEST_F(GameStateTest, ScriptGlobalsReachTheStoreAndItsHandlers) {
  std::string log;
  auto* a = new Recorder(&log, "a", "", "!");
  TGameState::AddHandler(a);
  // _SetState with no value still increments. The filter appends "!" to the read, so 2 comes back
  // as "2!".
  EXPECT_EQ(Run("_SetState('++hits', 'x'); _SetState('++hits'); r = GetState('hits')"), "2!");
  EXPECT_EQ(log, "a:hits=1;a:hits=2;");
  // A number passed from the script is stored as text.
  EXPECT_EQ(Run("_SetState('level', 7); r = GetState('level')"), "7!") << "numbers arrive as text";
  EXPECT_EQ(Run("r = QueryMuteGame()"), "false");
  a->mute = true;
  EXPECT_EQ(Run("r = QueryMuteGame()"), "true");
  a->menu = true;
  EXPECT_EQ(Run("r = QueryJumpToMenu()"), "true");
  EXPECT_EQ(Run("r = QueryJumpToMenu()"), "false");
  a->restart = true;
  EXPECT_EQ(Run("r = QueryRestartMode()"), "true");
  EXPECT_EQ(Run("r = QueryRestartMode()"), "false");
  // QueryWait is not exposed to scripts at all.
  EXPECT_EQ(Run("r = type(QueryWait)"), "nil") << "the wait question is the pump's alone";
}

}  // namespace
