// Saved scores, the optional settings files and the local score-server library.
#include <gtest/gtest.h>

#include <vector>
#include <sys/stat.h>

#include <cstdlib>

#include <zlib.h>

#include "HiscoreFixture.h"
#include "write_limit.h"

namespace {

using qvtest::HiscoreTest;
using qvtest::kTestKey;
using qvtest::MakeSaveFile;
using qvtest::OpenSaveFile;
using qvtest::ReadFileBytes;
using qvtest::ScoreServer;
using qvtest::WriteTextFile;

// ---- saved scores ----

TEST_F(HiscoreTest, SaveAndLoadRestoreEverything) {
  {
    // The inner block destroys this client before the second one is made, so everything checked
    // below must come back through the save file alone.
    auto h = Make();
    // Game data with XML-special characters must be escaped on save and read back unchanged, as
    // checked below.
    h->AddScore(300, true, "a&b<c>");
    // Option 1 picks the player, so the next score's row and the medals are stored under "Bea";
    // the 300 score above was added before this.
    h->SetOption(1, "Bea");
    // 500 outranks the 300 already in the table, so after the reload it is row 0 with rank 1, and
    // 300 drops to rank 2.
    h->AddScore(500, true, "");
    // Option 2 switches the mode: the next score goes into a second table named "story", and the
    // per-type medal below records this mode.
    h->SetOption(2, "story");
    // Non-ASCII UTF-8 game data, which must survive the round trip byte for byte.
    h->AddScore(42, true, "\xC3\xA9t\xC3\xA9");
    // With false the medal is stored per game; with true, as for "Sharp", it is stored per type
    // together with the current mode.
    h->AddMedal("Speedy", false, "gd");
    h->AddMedal("Sharp", true, "");
    // The password holds a double quote, which the saved account must keep through the file's
    // quoted attributes.
    ASSERT_TRUE(h->Submit("bea", "pa\"ss", true, 2));  // remembers the account
    // The submit must complete successfully before the two medals above count as submitted; the
    // 300 row still reloads as unsubmitted.
    ASSERT_EQ(PollToEnd(*h).result, 0);
    h->AddMedal("Third", false, "");  // the medals' marks reach the file with the next save
  }
  // A new client on the same folder loads the file written by the one destroyed above.
  auto h = Make();
  const TQvHiscoresData& d = h->Data();
  // One table per mode used: "arcade" for the first two scores and "story" for the third.
  ASSERT_EQ(d.localTables.size(), 2u);
  const TScoreTable& arcade = d.localTables.at("arcade");
  ASSERT_EQ(arcade.Count(), 2);
  EXPECT_STREQ(arcade.rows[0].name.CStr(), "Bea");
  EXPECT_EQ(arcade.rows[0].rank, 1);
  EXPECT_EQ(arcade.rows[1].score, 300);
  EXPECT_EQ(arcade.rows[1].rank, 2);
  EXPECT_STREQ(arcade.rows[1].gameData.CStr(), "a&b<c>");
  // Each row also carries the client's version string and a 32-character GUID.
  EXPECT_STREQ(arcade.rows[1].version.CStr(), "1.2.3.4");
  EXPECT_EQ(arcade.rows[1].guid.Length(), 32);
  EXPECT_TRUE(arcade.rows[1].flag);
  EXPECT_FALSE(arcade.rows[1].submitted);
  const TScoreTable& story = d.localTables.at("story");
  EXPECT_STREQ(story.rows[0].gameData.CStr(), "\xC3\xA9t\xC3\xA9");
  EXPECT_EQ(story.rows[0].score, 42);
  // Medals are keyed by player name; the third one, added after the submit, is the only one still
  // unsubmitted.
  const TMedalList& medals = d.medals.at("Bea");
  ASSERT_EQ(medals.size(), 3u);
  EXPECT_FALSE(medals[2].submitted);
  EXPECT_STREQ(medals[0].medalName.CStr(), "Speedy");
  EXPECT_STREQ(medals[0].per.CStr(), "game");
  EXPECT_STREQ(medals[0].gameData.CStr(), "gd");
  EXPECT_TRUE(medals[0].submitted);
  EXPECT_STREQ(medals[1].per.CStr(), "type");
  EXPECT_STREQ(medals[1].mode.CStr(), "story");
  // Accounts are stored per player, so the player is selected again before GetAccount reads the
  // account the submit remembered.
  h->SetOption(1, "Bea");
  str name, password;
  ASSERT_TRUE(h->GetAccount(&name, &password));
  EXPECT_STREQ(name.CStr(), "bea");
  EXPECT_STREQ(password.CStr(), "pa\"ss");
}

TEST_F(HiscoreTest, SaveFileFormat) {
  auto h = Make();
  h->AddScore(300, true, "");
  std::string file = ReadFileBytes(SavePath());
  // Payload and trailer are both whole 8-byte blocks, so the size is a multiple of 8 and, with
  // real text, larger than the trailer plus one block.
  ASSERT_GT(file.size(), 16u);
  EXPECT_EQ(file.size() % 8, 0u);
  // OpenSaveFile drops the 8-byte trailer, deciphers the rest and cuts the text at its first NUL.
  std::string text = OpenSaveFile(file);
  // The GUID is generated per row, so the expected text takes it from the loaded data.
  str guid = h->Data().localTables.at("arcade").rows[0].guid;
  // The exact layout the client writes: the XML declaration, then one score element per table,
  // with each attribute on its own line and four spaces deeper per level.
  const std::string records = std::string("<?xml version=\"1.0\"?>\n<score\n    name=\"arcade\">\n    <row\n        rank=\"1\"\n"
                                          "        score=\"300\"\n        submit=\"0\"\n        guid=\"") +
                              guid.CStr() +
                              "\"\n        name=\"Alice\"\n        version=\"1.2.3.4\">\n    </row>\n"
                              "</score>\n";
  // Then the CRC-32 of all that, as the last element.
  char crc[9];
  // zlib's CRC-32 with a zero seed over exactly the records text, printed as eight lowercase hex
  // digits.
  std::snprintf(crc, sizeof crc, "%08lx",
                crc32(0L, reinterpret_cast<const Bytef*>(records.data()), static_cast<uInt>(records.size())));
  EXPECT_EQ(text, records + "<digest\n    crc32=\"" + crc + "\">\n</digest>\n");
  // The file is exactly what the format generator makes of that text, with the trailer's mark.
  EXPECT_EQ(MakeSaveFile(text, true, kTestKey, true), file);
  // A completed save leaves no temporary file behind.
  EXPECT_FALSE(std::filesystem::exists(folder_->Path() / "hiscore.dat.tmp"));
}

// One input and the XOR word HiscoreChecksum must give for it.
struct ChecksumCase {
  std::vector<unsigned char> bytes;
  uint32_t sum;
};

// Byte i is XORed into byte i % 4 of the word, with byte 0 lowest. For {1,2,4,8,16,32,64,128,1},
// position 0 gets 1^16^1 = 0x10, position 1 gets 2^32 = 0x22, position 2 gets 4^64 = 0x44 and
// position 3 gets 8^128 = 0x88, giving 0x88442210; eight 7s cancel in pairs to 0.
TEST(HiscoreChecksum, WordBytesAreXorsByPositionModulo4) {
  const ChecksumCase cases[] = {
      {{}, 0u},
      {{1, 2, 3, 4, 5}, 0x04030204u},  // the fifth byte folds onto the first
      {{0xFF}, 0x000000FFu},
      {{0, 0, 0, 0x80}, 0x80000000u},
      {{7, 7, 7, 7, 7, 7, 7, 7}, 0u},
      {{1, 2, 4, 8, 16, 32, 64, 128, 1}, 0x88442210u},
  };
  for (const ChecksumCase& c : cases)
    EXPECT_EQ(HiscoreChecksum(c.bytes.data(), c.bytes.size()), c.sum) << c.bytes.size() << " bytes";
}

struct CorruptCase {
  const char* label;
  int offsetFromEnd;  // byte changed, counted back from the end (1 = last byte)
  // When true, offsetFromEnd is instead an index counted from the start of the file.
  bool fromStart;
};

// Runs the fixture once for each CorruptCase listed in the instantiation below.
class HiscoreCorruptTest : public HiscoreTest, public ::testing::WithParamInterface<CorruptCase> {};

TEST_P(HiscoreCorruptTest, ChangedByteLoadsNothing) {
  {
    auto h = Make();
    h->AddScore(300, true, "");
  }
  std::string file = ReadFileBytes(SavePath());
  // For an n-byte file, a case counted from the end picks byte n - offset, so offset 1 is the last
  // byte.
  size_t at = GetParam().fromStart ? static_cast<size_t>(GetParam().offsetFromEnd)
                                   : file.size() - static_cast<size_t>(GetParam().offsetFromEnd);
  // XOR with 0x5A changes the byte whatever its value.
  file[at] = static_cast<char>(file[at] ^ 0x5A);
  WriteTextFile(SavePath(), file);
  auto h = Make();
  // A rejected file loads nothing at all, not even its unchanged rows.
  EXPECT_TRUE(h->Data().localTables.empty());
  EXPECT_TRUE(log_.Contains("HiScores: Checksum did not match! Ignoring saved score data.")) << log_.All();
  // The next save writes a new file; the rejected one is kept aside, untouched.
  h->AddScore(7, true, "");
  // The new save holds only the score added after the rejection.
  auto again = Make();
  EXPECT_EQ(again->GetScoreCount(true), 1);
  // hiscore.dat.bad keeps the damaged bytes exactly as they were found.
  EXPECT_EQ(ReadFileBytes(folder_->Path() / "hiscore.dat.bad"), file);
}

TEST_F(HiscoreTest, RejectedFileFallsBackToThePreviousGeneration) {
  {
    auto h = Make();
    h->AddScore(100, true, "");
  }
  const std::string first = ReadFileBytes(SavePath());
  {
    auto h = Make();
    h->AddScore(900, true, "");
  }
  EXPECT_EQ(ReadFileBytes(folder_->Path() / "hiscore.dat.bak"), first) << "each save keeps the file it replaces";
  std::string damaged = ReadFileBytes(SavePath());
  // One bit flipped mid-file breaks the checksum.
  damaged[damaged.size() / 2] ^= 0x10;
  WriteTextFile(SavePath(), damaged);
  {
    // The load falls back to hiscore.dat.bak, which holds only the 100 score.
    auto h = Make();
    EXPECT_TRUE(log_.Contains("Checksum did not match"));
    EXPECT_TRUE(log_.Contains("previous generation"));
    ASSERT_EQ(h->GetScoreCount(true), 1);
    EXPECT_EQ(h->Data().localTables.at("arcade").rows[0].score, 100);
    // Two more saves after the fallback, so the kept-aside file is checked to outlive more than
    // one save.
    h->AddScore(500, true, "");
    h->AddScore(600, true, "");
  }
  EXPECT_EQ(ReadFileBytes(folder_->Path() / "hiscore.dat.bad"), damaged) << "no save overwrites it";
  auto h = Make();
  // The new scores were added to the fallback data, and 600 ranks first.
  EXPECT_EQ(h->Data().localTables.at("arcade").rows[0].score, 600);
}

// Offsets 0 and 13 from the start hit the payload; 9 from the end is the payload's last byte,
// because the trailer takes the final 8, and 3 from the end falls inside the trailer.
INSTANTIATE_TEST_SUITE_P(
    Bytes, HiscoreCorruptTest,
    ::testing::Values(CorruptCase{"FirstPayloadByte", 0, true}, CorruptCase{"MiddlePayloadByte", 13, true},
                      CorruptCase{"LastPayloadByte", 9, false}, CorruptCase{"TrailerByte", 3, false}),
    [](const ::testing::TestParamInfo<CorruptCase>& info) { return std::string(info.param.label); });

// A file sealed with another key: under the client's key its trailer deciphers to a word that does
// not match the payload's checksum.
TEST_F(HiscoreTest, OtherKeyFailsTheChecksum) {
  WriteTextFile(SavePath(),
                MakeSaveFile("<?xml version=\"1.0\"?>\n<score name=\"arcade\"><row rank=\"1\" score=\"5\"/></score>",
                             true, "AnotherKey99"));
  auto h = Make();
  EXPECT_TRUE(h->Data().localTables.empty());
  EXPECT_TRUE(log_.Contains("Checksum did not match"));
}

// Damage that the checksum does not see: the file is kept aside, logged, and the previous
// generation loads.
TEST_F(HiscoreTest, DamageBesideTheChecksumFallsBackToThePreviousGeneration) {
  // One block whose deciphered padding byte is above 0x7F: no text at all.
  TCipher cipher(kTestKey);
  uint8_t block[8] = {'<', 'x', '/', '>', 0, 0, 0, 0x80};
  uint8_t sealed[16];
  ASSERT_EQ(cipher.Encrypt(block, 8, sealed, 16, false), 0);
  // Only the first 8 bytes of the output are kept, so the file's payload is this single block.
  const std::string hollow(reinterpret_cast<char*>(sealed), 8);
  const std::string plainText = "<?xml version=\"1.0\"?>\n<score name=\"x\"><row rank=\"1\" score=\"5\"/></score>";
  // A damaged hiscore.dat, and the reason the log must give for it.
  struct Case {
    const char* label;
    std::string bytes;
    const char* why;
  };
  // Files of 0, 1 and 8 bytes have no payload beyond the 8-byte trailer; the last two cases carry
  // the trailer's digest mark, but one has no digest element and the other has a zero CRC.
  const Case cases[] = {
      {"empty", "", "too short"},
      {"one byte", "x", "too short"},
      {"eight bytes", std::string(8, '\x11'), "too short"},
      {"text that does not decipher", qvtest::AddTrailer(hollow), "the text does not decipher"},
      {"marked, without its digest", MakeSaveFile(plainText, true, kTestKey, true), "its digest is missing"},
      {"a digest that does not match",
       MakeSaveFile(plainText + "<digest\n    crc32=\"00000000\">\n</digest>\n", true, kTestKey, true),
       "its digest does not match"},
  };
  {
    // A valid save of 200 that serves as the previous generation in every round.
    auto h = Make();
    h->AddScore(200, true, "");
  }
  const std::string previous = ReadFileBytes(SavePath());
  for (const Case& c : cases) {
    // Each round puts back this case's file and the good previous generation, then removes any
    // kept-aside copy, so the check after the block sees only this case's bytes.
    WriteTextFile(SavePath(), c.bytes);
    WriteTextFile(folder_->Path() / "hiscore.dat.bak", previous);
    std::filesystem::remove(folder_->Path() / "hiscore.dat.bad");
    log_.Clear();
    {
      auto h = Make();
      EXPECT_TRUE(log_.Contains(std::string("hiscore.dat is damaged (") + c.why)) << c.label;
      EXPECT_TRUE(log_.Contains("previous generation")) << c.label;
      ASSERT_EQ(h->GetScoreCount(true), 1) << c.label;
      EXPECT_EQ(h->Data().localTables.at("arcade").rows[0].score, 200) << c.label;
    }
    EXPECT_EQ(ReadFileBytes(folder_->Path() / "hiscore.dat.bad"), c.bytes) << c.label << ": kept aside";
  }
  // Without a previous generation nothing loads, and the damage is still told.
  std::filesystem::remove(folder_->Path() / "hiscore.dat.bak");
  WriteTextFile(SavePath(), "x");
  log_.Clear();
  // Built with saving switched off; with no .bak, the load ends with empty tables.
  auto h = Make(false);
  EXPECT_TRUE(h->Data().localTables.empty());
  EXPECT_TRUE(log_.Contains("hiscore.dat is damaged (too short)"));
}

// Two bytes four apart changed by the same bits leave the XOR word as it was; the digest of the
// text still tells.
TEST_F(HiscoreTest, ChangesThatCancelInTheChecksumAreCaught) {
  {
    // The older generation holds just one arcade score and no medals, which sets it apart from the
    // newer one.
    auto h = Make();
    h->AddScore(100, true, "");
  }
  const std::string previous = ReadFileBytes(SavePath());
  {
    // The newer file adds a story score and a medal for "Bea", so its text differs from the older
    // one.
    auto h = Make(true, "Bea", "story");
    h->AddScore(900, true, "gd");
    h->AddMedal("Speedy", false, "");
  }
  const std::string good = ReadFileBytes(SavePath());
  // The last 8 bytes are the trailer; the checksum covers only the payload before it.
  const size_t payload = good.size() - 8;
  const uint32_t sum = HiscoreChecksum(reinterpret_cast<const unsigned char*>(good.data()), payload);
  // Every pair of payload bytes four apart is flipped in its lowest and in its highest bit. Both
  // bytes of a pair fold onto the same word byte: bytes 2 and 6 flipped by 0x80 XOR that word byte
  // with 0x80 twice, so the sum stays as it was.
  for (size_t at = 0; at + 4 < payload; ++at)
    for (int bits : {0x01, 0x80}) {
      std::string bad = good;
      bad[at] = static_cast<char>(bad[at] ^ bits);
      bad[at + 4] = static_cast<char>(bad[at + 4] ^ bits);
      ASSERT_EQ(HiscoreChecksum(reinterpret_cast<const unsigned char*>(bad.data()), payload), sum);
      WriteTextFile(SavePath(), bad);
      WriteTextFile(folder_->Path() / "hiscore.dat.bak", previous);
      log_.Clear();
      // Saving is off for this client; each iteration writes hiscore.dat and the .bak itself
      // before loading.
      auto h = Make(false);
      const std::string where = "bytes " + std::to_string(at) + " and " + std::to_string(at + 4) + " ^ " + std::to_string(bits);
      // The checksum still passes, so only the digest can reveal this damage.
      EXPECT_TRUE(log_.Contains("hiscore.dat is damaged")) << where;
      // Exactly one table and no medals: nothing from the damaged file is mixed in.
      ASSERT_EQ(h->Data().localTables.size(), 1u) << where << ": the previous generation only";
      EXPECT_EQ(h->Data().localTables.at("arcade").rows[0].score, 100) << where;
      EXPECT_TRUE(h->Data().medals.empty()) << where;
    }
}

// A file written before there was a digest loads under the checksum alone.
TEST_F(HiscoreTest, FileWithoutADigestLoadsAsBefore) {
  // No digest element and no digest mark in the trailer, which is what MakeSaveFile builds by
  // default.
  WriteTextFile(SavePath(), MakeSaveFile("<?xml version=\"1.0\"?>\n<score name=\"arcade\"><row rank=\"1\" "
                                         "score=\"5\" name=\"Alice\"/></score>",
                                         true));
  auto h = Make();
  EXPECT_EQ(h->GetScoreCount(true), 1);
  // Such a file is not reported as damaged.
  EXPECT_FALSE(log_.Contains("damaged"));
}

TEST_F(HiscoreTest, HandMadePayloads) {
  // Edge cases in one payload: two account entries for one player, a table without rows, a score
  // with trailing letters, a stray element inside a table, a medals element with no medals, and
  // one with an empty user name.
  const char* text =
      "<?xml version=\"1.0\"?>\n"
      "<user player=\"Alice\" name=\"old\" pass=\"p1\"/><user player=\"Alice\" name=\"new\" pass=\"p2\"/>"
      "<score name=\"empty\"></score>"
      "<score name=\"arcade\"><row rank=\"1\" score=\"90abc\" submit=\"2\" guid=\"g\" name=\"Alice\"/>"
      "<junk/><row rank=\"2\" score=\"80\" submit=\"0\" name=\"Bob\"/></score>"
      "<medals user=\"Alice\"></medals><medals user=\"\"><medal medalname=\"lost\"/></medals>"
      "<medals user=\"Bob\"><medal medalname=\"M\" type=\"type\" mode=\"arcade\" gameData=\"x\" "
      "submit=\"1\"/></medals>";
  WriteTextFile(SavePath(), MakeSaveFile(text, true));
  auto h = Make();
  const TQvHiscoresData& d = h->Data();
  EXPECT_EQ(d.localTables.count("empty"), 0u);  // a table without rows is dropped
  const TScoreTable& arcade = d.localTables.at("arcade");
  ASSERT_EQ(arcade.Count(), 2);
  // Only the leading digits of "90abc" are read.
  EXPECT_EQ(arcade.rows[0].score, 90);
  // A submit value of 2 reads as submitted, as 1 does for Bob's medal; 0 reads as not submitted.
  EXPECT_TRUE(arcade.rows[0].submitted);
  EXPECT_FALSE(arcade.rows[1].submitted);
  // Bob's row has no attribute for this flag, yet it loads with the flag true.
  EXPECT_TRUE(arcade.rows[1].flag);
  // A player's medals element without medal elements still yields an entry, holding an empty list.
  EXPECT_TRUE(d.medals.at("Alice").empty());
  // The medals under an empty user name are dropped together with their medal.
  EXPECT_EQ(d.medals.count(""), 0u);
  EXPECT_TRUE(d.medals.at("Bob")[0].submitted);
  // Of two account entries for the same player, the later one is kept.
  EXPECT_STREQ(d.accounts.at("Alice").name.CStr(), "new");
}

TEST_F(HiscoreTest, PayloadWithoutItsNulIsReadWithinItsLength) {
  // With withNul false the enciphered text has no terminating NUL, so the loader must stop at the
  // payload's length.
  WriteTextFile(SavePath(),
                MakeSaveFile("<score name=\"arcade\"><row rank=\"1\" score=\"5\" name=\"Alice\"/></score>", false));
  auto h = Make();
  EXPECT_EQ(h->GetScoreCount(true), 1);
}

TEST_F(HiscoreTest, SavingCanBeSwitchedOff) {
  {
    auto h = Make(true);
    h->AddScore(100, true, "");
  }
  std::string before = ReadFileBytes(SavePath());
  auto h = Make(false);
  EXPECT_EQ(h->GetScoreCount(true), 1);  // still read
  h->AddScore(900, true, "");
  h->AddMedal("M", false, "");
  // Neither the new score nor the new medal changed the file.
  EXPECT_EQ(ReadFileBytes(SavePath()), before);
}

TEST_F(HiscoreTest, SaveInterruptedBeforeTheRenameKeepsTheOldFile) {
  {
    auto h = Make();
    h->AddScore(100, true, "");
  }
  std::string before = ReadFileBytes(SavePath());
  {
    auto h = Make();
    h->AddScore(900, true, "");
  }
  // A crash between writing the temporary file and the rename leaves the complete new file
  // beside the old one.
  std::filesystem::rename(SavePath(), folder_->Path() / "hiscore.dat.tmp");
  WriteTextFile(SavePath(), before);
  EXPECT_EQ(ReadFileBytes(SavePath()), before);
  EXPECT_TRUE(std::filesystem::exists(folder_->Path() / "hiscore.dat.tmp"));  // what a crash leaves
  // The load reads hiscore.dat and ignores the leftover temporary file, so only the 100 score is
  // seen.
  auto h = Make();
  ASSERT_EQ(h->GetScoreCount(true), 1);
  EXPECT_EQ(h->Data().localTables.at("arcade").rows[0].score, 100);
  // The next save goes through and replaces the leftover.
  h->AddScore(950, true, "");
  EXPECT_FALSE(std::filesystem::exists(folder_->Path() / "hiscore.dat.tmp"));
  auto after = Make();
  // The 950 save is the one now on disk.
  EXPECT_EQ(after->Data().localTables.at("arcade").rows[0].score, 950);
}

TEST_F(HiscoreTest, SaveThatCannotBeWrittenLeavesTheOldFile) {
  {
    auto h = Make();
    h->AddScore(100, true, "");
  }
  std::string before = ReadFileBytes(SavePath());
  {
    qvtest::WriteLimit limit;  // the temporary cannot be written
    auto h = Make();
    h->AddScore(900, true, "");
  }
  // The failed write left hiscore.dat unchanged.
  EXPECT_EQ(ReadFileBytes(SavePath()), before);
}

TEST_F(HiscoreTest, MissingUserFolderSkipsTheSave) {
  // With the paths reset there is no user folder, so the save is skipped.
  ResetPathsForTesting();
  auto h = Make();
  h->AddScore(100, true, "");
  // The score is still kept in memory.
  EXPECT_EQ(h->GetScoreCount(true), 1);
  EXPECT_FALSE(std::filesystem::exists(SavePath()));
}

// ---- settings files ----

TEST_F(HiscoreTest, SettingsFileFixesLanguageAndDefaultError) {
  // A settings file in the user folder that fixes the language and the text used as the default
  // error.
  WriteTextFile(folder_->Path() / "hiscore.xml",
                "<?xml version=\"1.0\"?>\n<hiscore><language>fr</language><defaulterror>Serveur absent</defaulterror>"
                "</hiscore>");
  server_.Configure(ScoreServer::WithTables({{"t", "T"}}));
  auto h = Make();
  h->SetOption(0, "de");  // ignored: the file fixed the language
  h->RequestTables();
  ASSERT_EQ(PollToEnd(*h).result, 0);
  // The request carries the file's language, not the one set by option 0.
  EXPECT_EQ(server_.LastRequest().Param("lang"), "fr");
  char buf[64];
  // A client that has started no request polls 2 and writes the default error text into buf.
  auto idle = Make();
  EXPECT_EQ(idle->Poll(buf, sizeof buf, nullptr), 2);
  EXPECT_STREQ(buf, "Serveur absent");
}

TEST_F(HiscoreTest, DefaultServerIsHttps) {
  // Without hiscoreserver.txt the built-in URL is used.
  std::filesystem::remove(folder_->Path() / "hiscoreserver.txt");
  auto h = Make();
  EXPECT_STREQ(h->Data().serverUrl.CStr(), TQvHiscores::kDefaultServerUrl);
  // rfind with position 0 matches only at the start, so this checks for the https scheme prefix.
  EXPECT_EQ(std::string(TQvHiscores::kDefaultServerUrl).rfind("https://", 0), 0u);
  EXPECT_NE(std::string(TQvHiscores::kDefaultServerUrl).find("/go/hiscore"), std::string::npos);
}

TEST_F(HiscoreTest, ServerFileLineEndIsDropped) {
  auto h = Make();
  // The loaded URL must equal the fixture server's URL exactly, with no line end kept from
  // hiscoreserver.txt.
  EXPECT_EQ(std::string(h->Data().serverUrl.CStr()), server_.HiscoreUrl());
}

TEST_F(HiscoreTest, MissingKeyIsLoggedAndTheClientStillWorks) {
  SetConfig("encryptionkey", "");
  auto h = Make();
  EXPECT_TRUE(log_.Contains("ERROR: No encryption key set before TQvHiscores construction!"));
  h->AddScore(5, true, "");
  // Saving and loading still round-trip one score despite the empty key.
  auto again = Make();
  EXPECT_EQ(again->GetScoreCount(true), 1);
}

// ---- the local score-server library ----

class LocalServerTest : public HiscoreTest {
 protected:
  void SetUp() override {
    HiscoreTest::SetUp();
    callLog_ = folder_->Path() / "stub-calls.txt";
    // The stub library writes one line per call to the file named by QV_STUB_LOG; overwrite 1
    // replaces any value already in the environment.
    setenv("QV_STUB_LOG", callLog_.c_str(), 1);
  }
  void TearDown() override {
    // Unset before the base TearDown, so the variable does not outlive this test's folder.
    unsetenv("QV_STUB_LOG");
    HiscoreTest::TearDown();
  }
  void InstallLibrary(const char* built, const std::filesystem::path& where) {
    // Copies the built stub into the folder as qvservlet_stub.so, replacing any earlier copy.
    std::filesystem::copy_file(built, where / "qvservlet_stub.so", std::filesystem::copy_options::overwrite_existing);
  }
  std::vector<std::string> Calls() const {
    std::vector<std::string> lines;
    // One string per logged call, in call order.
    std::istringstream in(ReadFileBytes(callLog_));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  std::filesystem::path callLog_;
};

TEST_F(LocalServerTest, ServesEveryRequestInsteadOfHttp) {
  // These config entries supply the two mode names and the medal name sent with the server info.
  InstallLibrary(QV_STUB_LIBRARY, folder_->Path());
  SetConfig("qvgamemodename1", "mbgame_story");
  SetConfig("qvgamemodename2", "mbgame_arcade");
  SetConfig("qvgamemedalname1", "mbgame_m1");
  {
    auto h = Make();
    h->RequestTables();
    ASSERT_EQ(PollToEnd(*h).result, 0);
    EXPECT_EQ(h->GetTableCount(), 1);
    h->RequestScores(0);
    ASSERT_EQ(PollToEnd(*h).result, 0);
    EXPECT_EQ(h->Data().playerRow, 0);
    h->AddScore(55, true, "gd");
    h->AddMedal("Speedy", false, "");
    ASSERT_TRUE(h->Submit("bob", "pw", false, -1));
    auto r = PollToEnd(*h);
    ASSERT_EQ(r.result, 0);
    EXPECT_TRUE(r.accepted);
    h->AddMedal("Sharp", true, "");
    ASSERT_TRUE(h->Submit("bob", "pw", false, 2));
    ASSERT_EQ(PollToEnd(*h).result, 0);
    str guid = h->Data().localTables.at("arcade").rows[0].guid;
    std::vector<std::string> calls = Calls();
    // Six calls: creation, server info, then one for each request made above.
    ASSERT_EQ(calls.size(), 6u);
    EXPECT_EQ(calls[0], "CreateLocalServer");
    EXPECT_EQ(calls[1],
              std::string("SetServerInfo 7 mbgame ") + kTestKey + " modes mbgame_story mbgame_arcade medals mbgame_m1");
    EXPECT_EQ(calls[2], "RequestCategoryInformation 7 mbgame");
    EXPECT_EQ(calls[3], "RequestScores 7 mbgame arcade local-1 (null)");
    // The score submit also carries the pending Speedy medal.
    EXPECT_EQ(calls[4], std::string("SubmitScore 7 mbgame arcade bob pw ") + guid.CStr() + " 1.2.3.4 gd 55 " +
                            kTestKey + " <medal name=\"Speedy\" per=\"game\"/>");
    // The second submit sends both medals in a single SubmitMedals call.
    EXPECT_EQ(calls[5], std::string("SubmitMedals 7 mbgame arcade bob pw <medal name=\"Speedy\" per=\"game\"/>"
                                    "<medal name=\"Sharp\" per=\"type\" type=\"arcade\"/> ") +
                            kTestKey);
  }
  // The free call is logged when the client is destroyed at the end of the block.
  EXPECT_EQ(Calls().back(), "FreeLocalServer 7");
  EXPECT_TRUE(server_.Requests().empty());  // nothing went over HTTP
}

TEST_F(LocalServerTest, WithoutGameHandleTheDefinitionFileIsLoaded) {
  InstallLibrary(QV_STUB_LIBRARY, folder_->Path());
  // With an empty game handle, the client loads a definition file instead of sending server info.
  SetConfig("qvgamehandle", "");
  SetConfig("qvgamemodename1", "m");
  { auto h = Make(); }
  EXPECT_EQ(Calls(), (std::vector<std::string>{"CreateLocalServer", "LoadServerDefFile 7", "FreeLocalServer 7"}));
}

TEST_F(LocalServerTest, WithoutModeNamesNoServerInfo) {
  InstallLibrary(QV_STUB_LIBRARY, folder_->Path());
  { auto h = Make(); }
  // Without mode names, only creation and freeing are logged.
  EXPECT_EQ(Calls(), (std::vector<std::string>{"CreateLocalServer", "FreeLocalServer 7"}));
}

TEST_F(LocalServerTest, IncompleteLibraryIsTreatedAsAbsent) {
  // The incomplete stub is treated as absent: nothing is logged from it, and the request goes over
  // HTTP.
  InstallLibrary(QV_STUB_INCOMPLETE_LIBRARY, folder_->Path());
  server_.Configure(ScoreServer::WithTables({{"t", "T"}}));
  auto h = Make();
  h->RequestTables();
  ASSERT_EQ(PollToEnd(*h).result, 0);
  EXPECT_EQ(server_.Requests().size(), 1u);  // over HTTP
  EXPECT_TRUE(Calls().empty());
  EXPECT_TRUE(log_.Contains("local score server library is incomplete"));
}

TEST_F(LocalServerTest, LibraryOutsideTheProgramFolderIsNotLoaded) {
  // In the current folder (and the user folder), but the program folder is elsewhere.
  InstallLibrary(QV_STUB_LIBRARY, folder_->Path());
  std::filesystem::path program = folder_->Path() / "program";
  std::filesystem::create_directory(program);
  // The program folder is moved elsewhere, so the copy in the current and user folder is not
  // loaded.
  winshim::testing::SetProgramFolder(program.string());
  server_.Configure(ScoreServer::WithTables({{"t", "T"}}));
  auto h = Make();
  h->RequestTables();
  ASSERT_EQ(PollToEnd(*h).result, 0);
  EXPECT_TRUE(Calls().empty());
  EXPECT_EQ(server_.Requests().size(), 1u);
}

}  // namespace
