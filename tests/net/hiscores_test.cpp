// The high-score client: local tables and medals, requests with their exact parameters and
// texts, and the handling of every reply shape.
#include <gtest/gtest.h>

#include <cstring>

#include "HiscoreFixture.h"
#include "winshim/testing.h"

namespace {

using qvtest::HiscoreTest;
using qvtest::HttpRequestRecord;
using qvtest::kTestKey;
using qvtest::Misbehaviour;
using qvtest::ScoreServer;

// Parameter names in arrival order; tests compare whole ordered lists.
std::vector<std::string> Names(const HttpRequestRecord& r) { return r.ParamNames(); }

// Reverses the client's encipherment with the shared test key, taking the base64 text exactly as
// decoded from the request.
std::string Decipher(const std::string& base64) {
  TCipher cipher(kTestKey);
  return cipher.DecryptString(base64.c_str()).CStr();
}

struct RowView {
  int rank;
  int score;
  std::string name;
  bool flag;
};

// Reads the local table only through the public GetScoreEntry. EXPECT rather than ASSERT reports a
// failing entry and keeps collecting; names are cut to the 64-byte buffer.
std::vector<RowView> LocalRows(const TQvHiscores& h) {
  std::vector<RowView> rows;
  for (int i = 0; i < h.GetScoreCount(true); ++i) {
    int rank = 0, score = 0;
    char name[64];
    bool flag = false;
    EXPECT_TRUE(h.GetScoreEntry(true, i, &rank, name, sizeof name, &flag, &score, nullptr, 0));
    rows.push_back({rank, score, name, flag});
  }
  return rows;
}

// ---- local tables ----

TEST_F(HiscoreTest, FirstScoreCreatesTheTable) {
  // The name, version and table key are not set here, so they come from the client that Make
  // builds.
  auto h = Make();
  h->AddScore(1200, true, "lvl=3");
  ASSERT_EQ(h->GetScoreCount(true), 1);
  const TScoreRow& row = h->Data().localTables.at("arcade").rows[0];
  EXPECT_EQ(row.rank, 1);
  EXPECT_EQ(row.score, 1200);
  EXPECT_STREQ(row.name.CStr(), "Alice");
  EXPECT_STREQ(row.gameData.CStr(), "lvl=3");
  EXPECT_STREQ(row.version.CStr(), "1.2.3.4");
  EXPECT_TRUE(row.flag);
  EXPECT_FALSE(row.submitted);
  // The guid must be exactly 32 lower-case hex digits.
  ASSERT_EQ(row.guid.Length(), 32);
  EXPECT_EQ(std::string(row.guid.CStr()).find_first_not_of("0123456789abcdef"), std::string::npos);
  // The received table stays empty because nothing was requested from the server.
  EXPECT_EQ(h->GetScoreCount(false), 0);
}

TEST_F(HiscoreTest, EqualScoresShareARankAndTheNewRowComesLast) {
  auto h = Make();
  const char* players[] = {"P100", "P90", "P80"};
  const int scores[] = {100, 90, 80};
  for (int i = 0; i < 3; ++i) {
    // Option 1 sets the name recorded in later rows, as the expectations below show.
    h->SetOption(1, players[i]);
    h->AddScore(scores[i], true, "");
  }
  h->SetOption(1, "New");
  // Worked ranks: 100, 90, 80, then a second 90 gives 1, 2, 2, 4. The tie shares rank 2, the new
  // row goes after the older equal one, and the next rank skips to 4.
  h->AddScore(90, false, "");
  auto rows = LocalRows(*h);
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0].score, 100);
  EXPECT_EQ(rows[1].name, "P90");
  EXPECT_EQ(rows[2].name, "New");
  EXPECT_EQ(rows[3].score, 80);
  EXPECT_EQ(rows[0].rank, 1);
  EXPECT_EQ(rows[1].rank, 2);
  EXPECT_EQ(rows[2].rank, 2);
  EXPECT_EQ(rows[3].rank, 4);
}

TEST_F(HiscoreTest, TableKeepsAtMost500Rows) {
  auto h = Make(false);
  for (int i = 0; i < 500; ++i) {
    h->SetOption(1, str::Format("p%d", i));
    // Scores 1000 to 1499 fill the table exactly to its cap of 500.
    h->AddScore(1000 + i, false, "");
  }
  ASSERT_EQ(h->GetScoreCount(true), 500);
  h->SetOption(1, "low");
  h->AddScore(1000, false, "");  // equal to the lowest: not kept
  h->AddScore(5, false, "");
  EXPECT_EQ(h->GetScoreCount(true), 500);
  for (const RowView& r : LocalRows(*h)) EXPECT_NE(r.name, "low");
  h->SetOption(1, "high");
  // Rows sit in descending order, so index i holds 1499-i and p250 (1250) is at 249. The new 1250
  // lands at 250 after its equal, and 1000 falls off the end.
  h->AddScore(1250, false, "");
  auto rows = LocalRows(*h);
  ASSERT_EQ(rows.size(), 500u);
  EXPECT_EQ(rows.back().score, 1001);  // the old last row (1000) dropped out
  EXPECT_EQ(rows[249].name, "p250");
  EXPECT_EQ(rows[250].name, "high");
}

TEST_F(HiscoreTest, KeepBestReplacesOnlyWithABetterScoreAndKeepsTheGuid) {
  auto h = Make();
  h->AddScore(500, true, "first");
  str guid = h->Data().localTables.at("arcade").rows[0].guid;
  // Deleting the save file shows whether an equal score still rewrites it.
  std::filesystem::remove(SavePath());
  h->AddScore(500, true, "equal");
  EXPECT_TRUE(std::filesystem::exists(SavePath()));  // written again although nothing changed
  // With one row per table, a lower score changes nothing; a better one replaces the score and
  // data but keeps the guid.
  h->AddScore(100, true, "lower");
  ASSERT_EQ(h->GetScoreCount(true), 1);
  EXPECT_STREQ(h->Data().localTables.at("arcade").rows[0].gameData.CStr(), "first");
  h->AddScore(900, true, "better");
  ASSERT_EQ(h->GetScoreCount(true), 1);
  const TScoreRow& row = h->Data().localTables.at("arcade").rows[0];
  EXPECT_EQ(row.score, 900);
  EXPECT_STREQ(row.gameData.CStr(), "better");
  EXPECT_EQ(row.guid, guid);
}

TEST_F(HiscoreTest, MedalsAreStoredOncePerGameOrPerMode) {
  auto h = Make();
  h->AddMedal("Speedy", false, "g1");
  h->AddMedal("Speedy", false, "g2");
  h->AddMedal("Sharp", true, "");
  h->AddMedal("Sharp", true, "");
  // Option 2 switches the mode the later medal is stored under. That gives three entries: Speedy
  // once per game with the first data g1, and Sharp once for arcade and once for story.
  h->SetOption(2, "story");
  h->AddMedal("Sharp", true, "");
  h->AddMedal("Speedy", false, "");
  const TMedalList& list = h->Data().medals.at("Alice");
  ASSERT_EQ(list.size(), 3u);
  EXPECT_STREQ(list[0].per.CStr(), "game");
  EXPECT_STREQ(list[0].gameData.CStr(), "g1");
  EXPECT_STREQ(list[1].mode.CStr(), "arcade");
  EXPECT_STREQ(list[2].mode.CStr(), "story");
}

TEST_F(HiscoreTest, TableNamesAreCutToTheBuffer) {
  server_.Configure(ScoreServer::WithTables({{"w", "Weekly"}, {"a", "All time"}}));
  auto h = Make();
  h->RequestTables();
  ASSERT_EQ(PollToEnd(*h).result, 0);
  // Five bytes hold four characters plus the terminator, so "Weekly" comes back as "Week".
  char buf[5];
  ASSERT_TRUE(h->GetTableName(0, buf, sizeof buf));
  EXPECT_STREQ(buf, "Week");
  // Index 2 is past the two tables; a negative index and a null buffer also fail.
  EXPECT_FALSE(h->GetTableName(2, buf, sizeof buf));
  EXPECT_FALSE(h->GetTableName(-1, buf, sizeof buf));
  EXPECT_FALSE(h->GetTableName(0, nullptr, 5));
}

// ---- requests and their exact parameters ----

TEST_F(HiscoreTest, TableListRequest) {
  server_.Configure(ScoreServer::WithTables({{"t-week", "Weekly"}, {"t-all", "All time"}}));
  auto h = Make();
  // Option 0 becomes the lang parameter.
  h->SetOption(0, "de");
  h->RequestTables();
  auto r = PollToEnd(*h);
  ASSERT_EQ(r.result, 0);
  HttpRequestRecord rec = server_.LastRequest();
  EXPECT_EQ(rec.method, "GET");
  EXPECT_EQ(rec.path, "/go/hiscore");
  // The order of the parameters is part of what is checked.
  EXPECT_EQ(rec.query, "lang=de&ver=1.0&action=tables&game=mbgame");
  EXPECT_EQ(h->GetTableCount(), 2);  // the other element is not a table
  EXPECT_STREQ(h->Data().tables[1].id.CStr(), "t-all");
}

struct ScoresRequestCase {
  const char* label;
  int tableIndex;
  bool named;  // a named submission went before, so the user name travels
  const char* query;
};

class HiscoreScoresRequestTest : public HiscoreTest, public ::testing::WithParamInterface<ScoresRequestCase> {};

// Tables are fetched first so an index can resolve to a table id. An index outside the list drops
// the table parameter. After a named submission the stored name is sent too, with its space as
// %20.
TEST_P(HiscoreScoresRequestTest, Parameters) {
  const ScoresRequestCase& c = GetParam();
  server_.Configure(ScoreServer::WithTables({{"t-week", "Weekly"}}));
  auto h = Make();
  h->RequestTables();
  ASSERT_EQ(PollToEnd(*h).result, 0);
  if (c.named) {
    h->AddScore(10, true, "");
    ASSERT_TRUE(h->Submit("bob smith", "pw", false, 1));
    ASSERT_EQ(PollToEnd(*h).result, 0);
  }
  h->RequestScores(c.tableIndex);
  ASSERT_EQ(PollToEnd(*h).result, 0);
  EXPECT_EQ(server_.LastRequest().query, c.query);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HiscoreScoresRequestTest,
    ::testing::Values(
        ScoresRequestCase{"ValidTable", 0, false,
                          "lang=en&ver=1.0&action=get&game=mbgame&type=arcade&table=t-week&numScores=500"},
        ScoresRequestCase{"NoValidTable", 3, false, "lang=en&ver=1.0&action=get&game=mbgame&type=arcade&numScores=500"},
        ScoresRequestCase{"NegativeIndex", -1, false,
                          "lang=en&ver=1.0&action=get&game=mbgame&type=arcade&numScores=500"},
        ScoresRequestCase{"WithUserName", 0, true,
                          "lang=en&ver=1.0&action=get&game=mbgame&type=arcade&table=t-week&numScores=500&"
                          "username=bob%20smith"}),
    [](const ::testing::TestParamInfo<ScoresRequestCase>& info) { return std::string(info.param.label); });

TEST_F(HiscoreTest, AnonymousScoreSubmission) {
  auto h = Make();
  h->AddScore(1200, true, "lvl=3");
  str guid = h->Data().localTables.at("arcade").rows[0].guid;
  // As the tests show, the last argument 1 sends a score submission and 2 sends only medals.
  ASSERT_TRUE(h->Submit("Bob", "", true, 1));
  auto r = PollToEnd(*h);
  ASSERT_EQ(r.result, 0);
  EXPECT_TRUE(r.accepted);
  HttpRequestRecord rec = server_.LastRequest();
  // An anonymous submission sends exactly these five parameters, with no user name or password.
  EXPECT_EQ(Names(rec), (std::vector<std::string>{"lang", "ver", "game", "action", "score"}));
  EXPECT_EQ(rec.Param("action"), "submit");
  // The enciphered text travels URL-encoded: no raw '+', '/' or '=' in the query.
  std::string encodedValue = rec.query.substr(rec.query.find("score=") + 6);
  EXPECT_EQ(encodedValue.find_first_of("+/="), std::string::npos);
  // The plain text has one attribute per line, indented four spaces, in this fixed order.
  std::string expected = std::string("<?xml version=\"1.0\"?>\n<score\n    guid=\"") + guid.CStr() +
                         "\"\n    name=\"Bob\"\n    type=\"arcade\"\n    game=\"mbgame\"\n    score=\"1200\"\n"
                         "    data=\"lvl=3\"\n    ver=\"1.2.3.4\">\n</score>\n";
  EXPECT_EQ(Decipher(rec.Param("score")), expected);
  EXPECT_TRUE(h->Data().username.IsEmpty());
  EXPECT_TRUE(h->Data().localTables.at("arcade").rows[0].submitted);
  // The submitted mark reached the file.
  EXPECT_NE(qvtest::OpenSaveFile(qvtest::ReadFileBytes(SavePath())).find("submit=\"1\""), std::string::npos);
  str name, password;
  EXPECT_TRUE(h->GetAccount(&name, &password));
  EXPECT_STREQ(name.CStr(), "Bob");
}

TEST_F(HiscoreTest, NamedSubmissionCarriesServerDataAndMedals) {
  auto h = Make();
  h->AddScore(300, true, "");
  h->AddMedal("Speedy", false, "");
  h->AddMedal("Sharp", true, "");
  ASSERT_TRUE(h->Submit("bob", "pw", true, -1));
  auto r = PollToEnd(*h);
  ASSERT_EQ(r.result, 0);
  std::string text = Decipher(server_.LastRequest().Param("score"));
  // The password travels only inside the enciphered text.
  EXPECT_NE(text.find("\n    password=\"pw\"\n"), std::string::npos);
  // Medals follow the score element. A per-mode medal shows per="type" here and has no type
  // attribute.
  const std::string tail = "\">\n<medal name=\"Speedy\" per=\"game\"/><medal name=\"Sharp\" per=\"type\"/></score>";
  ASSERT_GE(text.size(), tail.size());
  EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
  EXPECT_STREQ(h->Data().username.CStr(), "bob");
  for (const TMedalRecord& m : h->Data().medals.at("Alice")) EXPECT_TRUE(m.submitted);
}

TEST_F(HiscoreTest, ServerDataIsSplicedBeforeTheClosingTag) {
  auto h = Make();
  TScoreRow row;
  row.guid = "0123456789abcdef0123456789abcdef";
  row.score = 5;
  row.serverData = "X";
  // Server data is spliced directly before the closing tag, with no trailing newline; without it
  // the text ends "</score>\n". Both tails are 12 characters.
  std::string text = h->BuildScoreText(row, "n", "", "").CStr();
  EXPECT_EQ(text.substr(text.size() - 12), "\">\nX</score>");
  row.serverData = "";
  text = h->BuildScoreText(row, "n", "", "").CStr();
  EXPECT_EQ(text.substr(text.size() - 12), "\">\n</score>\n");
}

TEST_F(HiscoreTest, MedalOnlySubmission) {
  auto h = Make();
  h->AddMedal("Speedy", false, "");
  h->AddMedal("Sharp", true, "");
  ASSERT_TRUE(h->Submit("bob", "pw", false, 2));
  // Medals are chosen when Submit is called, so this one stays unsubmitted.
  h->AddMedal("Late", false, "");  // earned while the submission runs
  auto r = PollToEnd(*h);
  ASSERT_EQ(r.result, 0);
  // The medals reply holds no score element, so nothing counts as accepted.
  EXPECT_FALSE(r.accepted);
  HttpRequestRecord rec = server_.LastRequest();
  EXPECT_EQ(Names(rec), (std::vector<std::string>{"lang", "ver", "game", "action", "medals"}));
  EXPECT_EQ(rec.Param("action"), "medals");
  EXPECT_EQ(Decipher(rec.Param("medals")),
            "<?xml version=\"1.0\"?>\n<medals\n    name=\"bob\"\n    password=\"pw\"\n    game=\"mbgame\">\n"
            "<medal name=\"Speedy\" per=\"game\"/><medal name=\"Sharp\" per=\"type\" type=\"arcade\"/></medals>");
  const TMedalList& list = h->Data().medals.at("Alice");
  EXPECT_TRUE(list[0].submitted);
  EXPECT_TRUE(list[1].submitted);
  EXPECT_FALSE(list[2].submitted);  // it did not travel
  // A medal-only submission stores no account.
  EXPECT_FALSE(h->GetAccount(nullptr, nullptr));
}

TEST_F(HiscoreTest, ScoreSubmissionWithoutARowFallsBackToMedals) {
  auto h = Make();
  h->AddMedal("Speedy", false, "");
  // Kind 3 with no score row still sends the medal, as a medals request.
  ASSERT_TRUE(h->Submit("bob", "pw", false, 3));
  ASSERT_EQ(PollToEnd(*h).result, 0);
  EXPECT_EQ(server_.LastRequest().Param("action"), "medals");
}

TEST_F(HiscoreTest, NothingToSubmitSendsNothing) {
  auto h = Make();
  // With no rows and no medals every kind returns false and no request is made.
  EXPECT_FALSE(h->Submit("bob", "pw", false, -1));
  EXPECT_FALSE(h->Submit("bob", "pw", false, 2));
  EXPECT_FALSE(h->Submit("bob", "pw", false, 0));
  EXPECT_TRUE(server_.Requests().empty());
}

TEST_F(HiscoreTest, MultiByteUserNameIsRefused) {
  auto h = Make();
  h->AddScore(10, true, "");
  // The name is refused before any request, with this exact log line.
  EXPECT_FALSE(h->Submit("J\xC3\xB6rg", "pw", true, -1));
  EXPECT_TRUE(log_.Contains("ERROR -------- ERROR -------- Invalid User name J\xC3\xB6rg")) << log_.All();
  EXPECT_TRUE(server_.Requests().empty());
  EXPECT_FALSE(h->GetAccount(nullptr, nullptr));
}

// ---- replies ----

TEST_F(HiscoreTest, ScoresReplyMarksTheRequestersRowAndAnonymousRows) {
  ScoreServer::Config c;
  c.tables = {{"t", "T"}};
  // Ann is anonymous and comes back flagged. Alice and Carl are both marked as the requester's,
  // but playerRow takes the first of them.
  c.scores = {ScoreServer::Row("Ann", 900, 1, "g-ann", true, false, "d1", "", "1.0"),
              ScoreServer::Row("Alice", 800, 2, "g-alice", false, true, "d2", "sd", "1.1"),
              ScoreServer::Row("Carl", 800, 2, "g-carl", false, true)};
  server_.Configure(c);
  auto h = Make();
  h->RequestScores(-1);
  ASSERT_EQ(PollToEnd(*h).result, 0);
  ASSERT_EQ(h->GetScoreCount(false), 3);
  EXPECT_EQ(h->Data().playerRow, 1);  // the first row marked as the requester's
  const TScoreRow& ann = h->Data().received.rows[0];
  EXPECT_TRUE(ann.flag);
  EXPECT_STREQ(ann.gameData.CStr(), "d1");
  EXPECT_STREQ(ann.version.CStr(), "1.0");
  const TScoreRow& alice = h->Data().received.rows[1];
  EXPECT_FALSE(alice.flag);
  EXPECT_STREQ(alice.serverData.CStr(), "sd");
  int score = 0, rank = 0;
  char data[8];
  // Index 1 yields the marked row; "d2" fits the 8-byte data buffer.
  ASSERT_TRUE(h->GetPlayerScore(1, &score, &rank, data, sizeof data));
  EXPECT_EQ(score, 800);
  EXPECT_EQ(rank, 2);
  EXPECT_STREQ(data, "d2");
}

TEST_F(HiscoreTest, PlayerScoreFoundByGuidWhenNoRowIsMarked) {
  auto h = Make();
  h->AddScore(700, true, "");
  str guid = h->Data().localTables.at("arcade").rows[0].guid;
  ScoreServer::Config c;
  c.scores = {ScoreServer::Row("Alice", 990, 1, "someone-else"), ScoreServer::Row("Alice", 700, 2, guid.CStr()),
              ScoreServer::Row("Bob", 600, 3, "g")};
  server_.Configure(c);
  h->RequestScores(-1);
  ASSERT_EQ(PollToEnd(*h).result, 0);
  // No row is marked, so the lookup uses the guid of the local best row. Argument 1 finds the 700
  // row at rank 2, 0 also succeeds, and 2 fails.
  EXPECT_EQ(h->Data().playerRow, -1);
  int score = 0, rank = 0;
  ASSERT_TRUE(h->GetPlayerScore(1, &score, &rank, nullptr, 0));
  EXPECT_EQ(score, 700);
  EXPECT_EQ(rank, 2);
  ASSERT_TRUE(h->GetPlayerScore(0, &score, &rank, nullptr, 0));
  EXPECT_FALSE(h->GetPlayerScore(2, &score, &rank, nullptr, 0));
}

struct ReplyCase {
  const char* label;
  ScoreServer::Config config;
  int requestKind;  // 2 tables, 1 scores, 0 submission
  int result;
  const char* message;  // the buffer after a failure
  const char* logLine;
};

ScoreServer::Config Raw(const char* text) {
  ScoreServer::Config c;
  c.rawReply = text;
  return c;
}
ScoreServer::Config Message(const char* text) {
  ScoreServer::Config c;
  c.message = text;
  // The table is never sent, because the message replaces every reply.
  c.tables = {{"t", "T"}};
  return c;
}
ScoreServer::Config ProtocolError(const char* text) {
  ScoreServer::Config c;
  c.protocolError = text;
  return c;
}

class HiscoreReplyTest : public HiscoreTest, public ::testing::WithParamInterface<ReplyCase> {};

TEST_P(HiscoreReplyTest, FailedReplies) {
  const ReplyCase& c = GetParam();
  server_.Configure(c.config);
  auto h = Make();
  h->AddScore(10, true, "");
  // MissingType clears the mode, so the scores request has no type and the server answers with a
  // protocol error.
  h->SetOption(2, c.requestKind == 1 && std::string(c.label) == "MissingType" ? "" : "arcade");
  if (c.requestKind == 2) h->RequestTables();
  if (c.requestKind == 1) h->RequestScores(-1);
  if (c.requestKind == 0) {
    // The submission restores the mode so the row added under arcade is found.
    h->SetOption(2, "arcade");
    ASSERT_TRUE(h->Submit("bob", "pw", true, 1));
  }
  auto r = PollToEnd(*h);
  EXPECT_EQ(r.result, c.result);
  EXPECT_EQ(r.message, c.message);
  // An empty logLine skips the log check.
  if (*c.logLine) {
    EXPECT_TRUE(log_.Contains(c.logLine)) << log_.All();
  }
}

// Result 2 means failure, and message is the text the client hands back. The scores cases show
// fixed client texts instead of the server's message.
INSTANTIATE_TEST_SUITE_P(
    Replies, HiscoreReplyTest,
    ::testing::Values(
        ReplyCase{"UserMessage", Message("Try later"), 2, 2, "Try later", "HiScore User Message: Try later"},
        ReplyCase{"UserMessageOnScores", Message("Closed today"), 1, 2,
                  "Score request failed because no category information has been received yet",
                  "HiScore User Message: Closed today"},
        ReplyCase{"ProtocolError", ProtocolError("bad request"), 2, 2,
                  "Unable to connect to server. Please try again later.", "HiScore Protocol Error: bad request"},
        ReplyCase{"MissingType", ScoreServer::Config{}, 1, 2, "Score request failed because game mode is not valid",
                  "HiScore Protocol Error: Missing required parameter: type"},
        ReplyCase{"NotXml", Raw("Service Unavailable"), 2, 2, "Unable to connect to server. Please try again later.",
                  "HiScore XML parsing error!"},
        ReplyCase{"NoTablesElement", Raw("<hiscore><other/></hiscore>"), 2, 2,
                  "Unable to connect to server. Please try again later.", ""},
        ReplyCase{"NoScoresElement", Raw("<hiscore><other/></hiscore>"), 1, 2,
                  "Score request failed because no category information has been received yet",
                  "HiScores parsed incorrectly"},
        ReplyCase{"SubmissionMessage", Message("Name taken"), 0, 2, "Name taken", "HiScore User Message: Name taken"},
        ReplyCase{"SubmissionNotXml", Raw("<html>oops</html>"), 0, 2,
                  "Unable to connect to server. Please try again later.", "HiScore XML parsing error!"}),
    [](const ::testing::TestParamInfo<ReplyCase>& info) { return std::string(info.param.label); });

TEST_F(HiscoreTest, InvalidLoginForgetsTheAccount) {
  auto h = Make();
  h->AddScore(10, true, "");
  ASSERT_TRUE(h->Submit("bob", "pw", true, 1));
  ASSERT_EQ(PollToEnd(*h).result, 0);
  ASSERT_TRUE(h->GetAccount(nullptr, nullptr));
  h->AddScore(20, true, "");
  // This message key makes the client forget the stored account and leaves the new best row (20)
  // unsubmitted.
  server_.Configure(Message("hiscore.error.invalidUsernameOrPassword"));
  ASSERT_TRUE(h->Submit("bob", "wrong", true, 1));
  auto r = PollToEnd(*h);
  EXPECT_EQ(r.result, 2);
  EXPECT_FALSE(h->GetAccount(nullptr, nullptr));
  EXPECT_FALSE(h->Data().localTables.at("arcade").rows[0].submitted);
}

TEST_F(HiscoreTest, AcceptedSubmissionWithoutScoreElement) {
  ScoreServer::Config c;
  c.acceptScore = false;
  server_.Configure(c);
  auto h = Make();
  h->AddScore(10, true, "");
  ASSERT_TRUE(h->Submit("bob", "", false, 1));
  auto r = PollToEnd(*h);
  EXPECT_EQ(r.result, 0);
  EXPECT_FALSE(r.accepted);
}

TEST_F(HiscoreTest, PollBeforeAnyRequestFails) {
  auto h = Make();
  char buf[80];
  // Before any request Poll fails with the connect message; the 7-byte buffer keeps "Unable" plus
  // its terminator.
  EXPECT_EQ(h->Poll(buf, sizeof buf, nullptr), 2);
  EXPECT_STREQ(buf, "Unable to connect to server. Please try again later.");
  char tiny[7];
  EXPECT_EQ(h->Poll(tiny, sizeof tiny, nullptr), 2);
  EXPECT_STREQ(tiny, "Unable");
}

struct TransportCase {
  const char* label;
  Misbehaviour mode;
  // Failure is the default; only the slow case expects success.
  int result = 2;
};

class HiscoreTransportTest : public HiscoreTest, public ::testing::WithParamInterface<TransportCase> {};

TEST_P(HiscoreTransportTest, BrokenServerGivesTheConnectMessage) {
  // Only the stalling server needs a short stall limit; the others must finish on their own.
  if (GetParam().mode == Misbehaviour::Stall) winshim::testing::SetHttpTimeouts(0, 400);
  server_.Configure(ScoreServer::WithTables({{"t", "T"}}));
  server_.SetMisbehaviour(GetParam().mode);
  auto h = Make();
  h->RequestTables();
  auto r = PollToEnd(*h);
  winshim::testing::SetHttpTimeouts(0, 0);
  EXPECT_EQ(r.result, GetParam().result);
  if (GetParam().result == 2) {
    EXPECT_EQ(r.message, "Unable to connect to server. Please try again later.");
    EXPECT_EQ(h->GetTableCount(), 0);
  } else {
    // The slow reply arrives whole, so its one table is parsed.
    EXPECT_EQ(h->GetTableCount(), 1);
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, HiscoreTransportTest,
                         ::testing::Values(TransportCase{"Stall", Misbehaviour::Stall},
                                           TransportCase{"Truncated", Misbehaviour::Truncated},
                                           TransportCase{"GarbageReply", Misbehaviour::GarbageReply},
                                           TransportCase{"GarbageBody", Misbehaviour::GarbageBody},
                                           TransportCase{"Oversized", Misbehaviour::Oversized},
                                           TransportCase{"ErrorStatus", Misbehaviour::ErrorStatus},
                                           TransportCase{"CloseAtOnce", Misbehaviour::CloseAtOnce},
                                           TransportCase{"SlowButWhole", Misbehaviour::Slow, 0}),
                         [](const ::testing::TestParamInfo<TransportCase>& info) {
                           return std::string(info.param.label);
                         });

TEST_F(HiscoreTest, PasswordsNeverReachTheLog) {
  const char* secret = "S3cret-Pa55";
  auto h = Make();
  h->AddScore(10, true, "");
  h->AddMedal("Speedy", false, "");
  // Passwords go through a successful, a rejected and a dropped submission, then a reload of the
  // saved accounts.
  ASSERT_TRUE(h->Submit("bob", secret, true, -1));
  PollToEnd(*h);
  server_.Configure(Message("hiscore.error.invalidUsernameOrPassword"));
  h->AddScore(20, true, "");
  ASSERT_TRUE(h->Submit("bob", secret, true, 1));
  PollToEnd(*h);
  server_.SetMisbehaviour(Misbehaviour::CloseAtOnce);
  h->AddScore(30, true, "");
  ASSERT_TRUE(h->Submit("bob", secret, true, 1));
  PollToEnd(*h);
  { auto again = Make(); }  // a load of the saved accounts
  // Guards the check below: with no captured lines, the absence of the secret would prove nothing.
  EXPECT_FALSE(log_.All().empty());
  EXPECT_FALSE(log_.Contains(secret)) << log_.All();
}

}  // namespace
