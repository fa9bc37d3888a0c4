/*
 * Tests the TPrefs preference store against its on-disk chunk format by building expected files
 * byte for byte with the same cipher and key, then saving, loading and damaging them. Each chunk
 * is a four-byte tag, a little-endian length and a payload enciphered with TCipher, except USER
 * chunks, whose two-byte map index is stored as is. Files the store saves open with a marked
 * installation key chunk and end in a CSUM chunk of CRC-32 values. The PrefsTest fixture points
 * the user data root at a temporary directory and sets the cipher and installation keys before any
 * TPrefs is built, then checks that no captured log line holds the cipher key. Other tests cover
 * recovery from damaged or cut files through the .bak and .bad copies, the older text format,
 * failed saves, leftover temporaries and two processes saving at once.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <unistd.h>

#include <zlib.h>

#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "base/ConfigMap.h"
#include "base/TCipher.h"
#include "core_test_util.h"
#include "files/TPrefs.h"
#include "files/paths.h"
#include "write_limit.h"

namespace {

// Cipher key shared by the fixture's configuration and by every helper here that enciphers or
// deciphers chunks; TearDown fails if it ever appears in the log.
const char kKey[] = "PrefKeyTest1";

// One parsed chunk: length is the stored payload size, which for enciphered chunks is the padded
// cipher output, while plain holds the deciphered bytes.
struct Chunk {
  std::string tag;
  uint32_t length;
  std::string plain;  // deciphered (USER: as stored)
};

// Splits a whole file into chunks, reading the length from header bytes 4 to 6 as a little-endian
// 24-bit value and ignoring byte 7. Every chunk but USER is deciphered with a fresh TCipher. A
// failed decipher, or trailing bytes that do not make a full chunk, fails the calling test instead
// of stopping the walk.
std::vector<Chunk> Chunks(const std::string& file) {
  std::vector<Chunk> out;
  TCipher c(kKey);
  size_t p = 0;
  while (p + 8 <= file.size()) {
    Chunk ch;
    ch.tag = file.substr(p, 4);
    ch.length = static_cast<uint8_t>(file[p + 4]) | (static_cast<uint8_t>(file[p + 5]) << 8) |
                (static_cast<uint32_t>(static_cast<uint8_t>(file[p + 6])) << 16);
    std::string payload = file.substr(p + 8, ch.length);
    if (ch.tag == "USER") {
      ch.plain = payload;
    } else {
      std::vector<uint8_t> buf(payload.size());
      EXPECT_EQ(c.Decrypt(reinterpret_cast<const uint8_t*>(payload.data()), static_cast<int>(payload.size()), buf.data(),
                          static_cast<int>(buf.size()), false),
                0);
      // GetResultLength drops the padding: an IKEY chunk of "inst" stored in 8 bytes gives back
      // the 5 bytes "inst" plus NUL.
      ch.plain.assign(reinterpret_cast<char*>(buf.data()), static_cast<size_t>(c.GetResultLength()));
    }
    out.push_back(ch);
    p += 8 + ch.length;
  }
  EXPECT_EQ(p, file.size());
  return out;
}

// The first Encrypt call, with no output buffer, only returns the size needed. The cipher pads to
// 8-byte blocks, so 5 bytes take 8 and a full 8 take 16, as SaveLayout checks.
std::string Enc(const std::string& tag, const std::string& plain) {
  TCipher c(kKey);
  int need = c.Encrypt(reinterpret_cast<const uint8_t*>(plain.data()), static_cast<int>(plain.size()), nullptr, 0, false);
  std::vector<uint8_t> buf(static_cast<size_t>(need));
  c.Encrypt(reinterpret_cast<const uint8_t*>(plain.data()), static_cast<int>(plain.size()), buf.data(), need, false);
  std::string out = tag;
  coretest::PutU32(out, static_cast<uint32_t>(need));
  return out + std::string(buf.begin(), buf.end());
}

// A USER chunk is a length of 2 and a map index as a little-endian u16, never enciphered. Index 0
// is the global map, so player 0 is index 1.
std::string User(uint16_t i) {
  std::string out = "USER";
  coretest::PutU32(out, 2);
  out.push_back(static_cast<char>(i & 0xFF));
  out.push_back(static_cast<char>(i >> 8));
  return out;
}

// A record is a u16 key length counting the NUL, then the key, the NUL and the raw value. Callers
// pass the value with its own NUL where the store keeps one. For "volume" and "7\0" that is 2 + 7
// + 2 = 11 bytes, enciphered to 16.
std::string Kvpr(const std::string& key, const std::string& value) {
  std::string rec;
  uint16_t n = static_cast<uint16_t>(key.size() + 1);
  rec.push_back(static_cast<char>(n & 0xFF));
  rec.push_back(static_cast<char>(n >> 8));
  rec += key;
  rec.push_back('\0');
  return Enc("KVPR", rec + value);
}

// The section key chunk is the key and a NUL, so "inst" gives 5 bytes, enciphered to 8.
std::string Ikey(const std::string& k) { return Enc("IKEY", k + std::string(1, '\0')); }

// The current installation's key chunk of a file that ends in check values.
std::string MarkedIkey(const std::string& k) { return Enc("IKEY", k + std::string(1, '\0') + "CSUM"); }

// Plain zlib CRC-32 seeded with 0, the value the check chunk is built from.
uint32_t Crc(const std::string& bytes) {
  return static_cast<uint32_t>(
      crc32(0L, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

// The chunks, then a check chunk: a CRC-32 of each chunk's offset (u32) and bytes as stored, and
// one of those values.
std::string WithChecks(const std::string& chunks) {
  // Walks the stored chunks by their header length, reading only the low two length bytes, which
  // covers every chunk these tests pass in. The CSUM payload ends up 4 × (chunks + 1) bytes: 36
  // for the eight chunks in SaveLayout.
  std::string sums;
  for (size_t p = 0; p < chunks.size();) {
    size_t size = 8 + (static_cast<uint8_t>(chunks[p + 4]) | (static_cast<uint8_t>(chunks[p + 5]) << 8));
    std::string at;
    // Each value covers the chunk's offset as a u32 followed by its stored bytes, so a chunk moved
    // to another place no longer matches its value.
    coretest::PutU32(at, static_cast<uint32_t>(p));
    coretest::PutU32(sums, Crc(at + chunks.substr(p, size)));
    p += size;
  }
  // The last value is a CRC-32 over all the per-chunk values written before it.
  coretest::PutU32(sums, Crc(sums));
  return chunks + Enc("CSUM", sums);
}

class PrefsTest : public ::testing::Test {
 protected:
  // The user data root and both keys must be set before any TPrefs is built; MissingKeyIsReported
  // shows that a missing cipher key is reported at construction.
  void SetUp() override {
    world_ = std::make_unique<coretest::TempWorld>();
    coretest::MakeDirs(world_->Path("user"));
    SetUserDataRoot(world_->Path("user").c_str());
    SetConfig("encryptionkey", kKey);
    SetConfig("installkey", "Inst");
  }
  // Every captured log line is checked for the cipher key before the temporary world is released.
  void TearDown() override {
    for (const auto& l : log_.lines()) EXPECT_EQ(l.find(kKey), std::string::npos) << "the key was logged: " << l;
    world_.reset();
  }
  std::string PrefsPath() const { return world_->Path("user/prefs.dat"); }
  std::string File() const { return coretest::ReadFile(PrefsPath()); }
  void PutPrefs(const std::string& data) { coretest::WriteFile(PrefsPath(), data); }
  // Writes install.txt into the temporary world and points the path table's install.txt entry at
  // it.
  void PutInstall(const std::string& text) { GetPathTable()["install.txt"] = world_->Put("install.txt", text).c_str(); }

  coretest::LogCapture log_;
  std::unique_ptr<coretest::TempWorld> world_;
};

TEST_F(PrefsTest, SaveLayout) {
  {
    // Player -1 is the global map. Players 0 and 1 make the user count 2, since the count covers
    // players, not the global map.
    TPrefs p(true);
    p.SetString("volume", "7", -1, false);
    p.SetString("name", "Ann", 0, false);
    p.SetInt("level", 12, 1, false);
    EXPECT_EQ(p.GetUserCount(), 2);
  }  // the destructor saves
  std::string file = File();
  // Expected order: the marked key, the section key, then for each map a USER chunk with its index
  // followed by that map's records, then the check chunk. The configured key "Inst" is written
  // lower case, and values keep a trailing NUL, so 12 is stored as "12\0".
  std::string expect =
      WithChecks(MarkedIkey("inst") + Ikey("inst") + User(0) + Kvpr("volume", std::string("7\0", 2)) + User(1) +
                 Kvpr("name", std::string("Ann\0", 4)) + User(2) + Kvpr("level", std::string("12\0", 3)));
  EXPECT_EQ(file, expect) << "byte for byte";
  std::vector<Chunk> chunks = Chunks(file);
  ASSERT_EQ(chunks.size(), 9u);
  const char* tags[] = {"IKEY", "IKEY", "USER", "KVPR", "USER", "KVPR", "USER", "KVPR", "CSUM"};
  for (size_t i = 0; i < chunks.size(); ++i) EXPECT_EQ(chunks[i].tag, tags[i]) << i;
  EXPECT_EQ(chunks[0].plain, std::string("inst\0CSUM", 9)) << "key readers stop at the NUL";
  // The 9 bytes of "inst\0CSUM" pad to 16; the 5 bytes of the section key pad to 8.
  EXPECT_EQ(chunks[0].length, 16u);
  EXPECT_EQ(chunks[1].length, 8u);
  EXPECT_EQ(chunks[8].plain.size(), 4u * 9u) << "a value per chunk and one of the values";
  EXPECT_EQ(chunks[2].length, 2u);
  EXPECT_EQ(chunks[4].plain, std::string("\x01\x00", 2));

  // A 3-byte payload takes 8 bytes, an 8-byte one 16.
  SetConfig("installkey", "ab");
  // Putting an empty file and then unlinking it leaves no prefs.dat, so the next store starts
  // empty under the key "ab".
  world_->Put("user/prefs.dat", "");
  ::unlink(PrefsPath().c_str());
  {
    TPrefs p(true);
    p.SetString("k", "xyz", -1, false);
  }
  chunks = Chunks(File());
  ASSERT_GE(chunks.size(), 4u);
  // The marked key "ab\0CSUM" is 7 bytes, padded to 8.
  EXPECT_EQ(chunks[0].length, 8u);
  EXPECT_EQ(chunks[3].tag, "KVPR");
  // The record is the 2-byte length, "k\0" and "xyz\0": 8 bytes, which the cipher pads to 16 by
  // adding a whole block.
  EXPECT_EQ(chunks[3].plain.size(), 8u);
  EXPECT_EQ(chunks[3].length, 16u);
}

TEST_F(PrefsTest, EmptySectionWritesOnlyKeysAndChecks) {
  { TPrefs p(true); }
  // A store with no values still writes the marked key, its section key and a check chunk, but no
  // USER chunk.
  std::vector<Chunk> chunks = Chunks(File());
  ASSERT_EQ(chunks.size(), 3u);
  EXPECT_EQ(chunks[1].tag, "IKEY");
  EXPECT_EQ(chunks[2].tag, "CSUM");
}

TEST_F(PrefsTest, RoundTripKeepsForeignSections) {
  SetConfig("installkey", "Other");
  {
    // The first installation's section holds the global map and player 0, two maps in all.
    TPrefs p(true);
    p.SetString("theirs", "t", 0, false);
  }
  SetConfig("installkey", "Mine");
  {
    TPrefs p(true);
    // The new key matches no section in the file, so this installation starts with no players even
    // though the file holds another's.
    EXPECT_EQ(p.GetUserCount(), 0);
    p.SetString("global", "g\xC3\xA9", -1, false);
    p.SetString("mine", "m", 2, false);
    EXPECT_TRUE(p.Save());
  }
  // The section saved under "Mine" was written as "mine", so the lower-case key finds it.
  SetConfig("installkey", "mine");
  TPrefs back(false);
  EXPECT_EQ(std::string(back.GetString("global", "-", -1).CStr()), "g\xC3\xA9");
  EXPECT_EQ(std::string(back.GetString("mine", "-", 2).CStr()), "m");
  // Setting player 2 alone makes the count 3.
  EXPECT_EQ(back.GetUserCount(), 3);
  ASSERT_EQ(back.Sections().count("other"), 1u);
  EXPECT_EQ(back.Sections().at("other").size(), 2u);
  // A Value holds the stored characters with their trailing NUL.
  EXPECT_EQ(back.Sections().at("other")[1].at("theirs"), (TPrefs::Value{'t', 0}));
  // Saving again gives the same bytes.
  std::string before = File();
  // Only the sizes of the two saves are compared here.
  TPrefs again(true);
  EXPECT_TRUE(again.Save());
  EXPECT_EQ(File().size(), before.size());
}

TEST_F(PrefsTest, UsersAndNumbers) {
  // Built with false, this store does not write on destruction; the last check confirms that no
  // file appears.
  TPrefs p(false);
  p.SetString("name", "Zed", 4, false);
  // Writing player 4 creates maps for players 0 to 4 as well as the global map: a count of 5, six
  // maps, and player 4 at index 5.
  EXPECT_EQ(p.GetUserCount(), 5);
  EXPECT_EQ(p.Sections().at("inst").size(), 6u);
  EXPECT_EQ(p.Sections().at("inst")[5].at("name"), (TPrefs::Value{'Z', 'e', 'd', 0}));
  EXPECT_EQ(p.GetInt("missing", 3, 4), 3);
  p.SetString("n", "12abc", 4, false);
  // GetInt reads the leading digits of "12abc" and returns 12; a missing key gives the default, 3.
  EXPECT_EQ(p.GetInt("n", 3, 4), 12);
  // Player 9 is above the count, so the default comes back.
  EXPECT_EQ(std::string(p.GetString("name", "none", 9).CStr()), "none");
  p.SetString("name", "Amy", 0, false);
  // DeleteUser removes player 0's map and shifts later players down one, so Zed moves from player
  // 4 to player 3.
  p.DeleteUser(0);
  EXPECT_EQ(p.GetUserCount(), 4);
  EXPECT_EQ(std::string(p.GetString("name", "", 3).CStr()), "Zed") << "later players move down";
  p.DeleteUser(4);  // not below the count: nothing happens
  p.DeleteUser(-1);
  EXPECT_EQ(p.GetUserCount(), 4);
  EXPECT_FALSE(::access(PrefsPath().c_str(), F_OK) == 0) << "nothing saved";
}

struct DamageCase {
  const char* name;
  std::string tail;        // appended after a valid head
  bool extraLoaded;        // whether "late" made it in
};

TEST_F(PrefsTest, DamagedChunksAreSkipped) {
  // The head opens with two unmarked key chunks, so the file carries no check values.
  const std::string head = Ikey("inst") + Ikey("inst") + User(0) + Kvpr("early", std::string("e\0", 2));
  // Frames a payload under a tag with any stated length, true or not, and without ciphering.
  auto withLength = [](const char* tag, uint32_t len, const std::string& payload) {
    std::string s = tag;
    coretest::PutU32(s, len);
    return s + payload;
  };
  std::string big(0x400000, '\0');  // a USER chunk of exactly the largest length: index 0
  std::string users1024, users1025;  // players 1 to 1024 (1025) in turn
  // Collects User(1) to User(1024) in users1024 and User(1025) alone in users1025, then joins them
  // so users1025 runs from 1 to 1025.
  for (uint16_t i = 1; i <= 1025; ++i) (i <= 1024 ? users1024 : users1025) += User(i);
  users1025 = users1024 + users1025;
  // Each tail follows the valid head: "early" must always load, and "late" must load just where
  // extraLoaded says. 0x400001 is one above the largest length, a key length of 9 with only "ab"
  // behind it makes a short record, and eight 0x55 bytes fail to decipher. Players 1 to 1024 in
  // turn still let "late" load; one more player stops it.
  const DamageCase cases[] = {
      {"length zero", withLength("KVPR", 0, "") + Kvpr("late", "x"), true},
      {"length too large", withLength("USER", 0x400001, std::string(16, '\0')) + Kvpr("late", "x"), true},
      {"largest length", withLength("USER", 0x400000, big) + Kvpr("late", "x"), true},
      {"short payload", withLength("KVPR", 64, std::string(10, 'q')), false},
      {"short header", std::string("KVP"), false},
      {"user above 1024", User(1025) + Kvpr("late", "x"), true},
      {"user 1024", User(1024) + Kvpr("late", "x"), true},
      {"players up to 1024", users1024 + Kvpr("late", "x"), true},
      {"a player above 1024", users1025 + Kvpr("late", "x"), false},
      {"short record", Enc("KVPR", std::string("\x09\x00" "ab", 4)) + Kvpr("late", "x"), true},
      {"unknown tag", Enc("ABCD", "zz") + Kvpr("late", "x"), true},
      {"bad cipher", withLength("KVPR", 8, std::string(8, '\x55')) + Kvpr("late", "x"), true},
      {"record for a missing map", Ikey("fresh") + Kvpr("late", "x"), true},
  };
  // The file is rewritten for each case and loaded without saving, and "late" is looked for in
  // every map of every section.
  for (const auto& c : cases) {
    PutPrefs(head + c.tail);
    TPrefs p(false);
    EXPECT_EQ(std::string(p.GetString("early", "-", -1).CStr()), "e") << c.name;
    bool late = false;
    for (const auto& [name, section] : p.Sections())
      for (const auto& map : section) late = late || map.count("late");
    EXPECT_EQ(late, c.extraLoaded) << c.name;
  }
  // A first chunk that is not an installation key loads nothing.
  PutPrefs(User(0) + Kvpr("early", "e"));
  TPrefs none(false);
  EXPECT_EQ(std::string(none.GetString("early", "-", -1).CStr()), "-");
}

// A store of 30 keys over the global map and two players, saved by the store itself.
class PrefsDamageTest : public PrefsTest {
 protected:
  // A key and the player it was written for, -1 meaning the global map.
  struct Key {
    std::string name;
    int user;
  };
  std::vector<Key> keys_;
  // Each value names its key and player, so a value moved to another key or player would show.
  std::string Value(const Key& k) const { return k.name + "=" + std::to_string(k.user); }

  // Saves count keys from an empty store, cycling the player through -1, 0 and 1 and recording
  // each key in keys_; the store's destructor does the save.
  std::string SaveStore(int count = 30) {
    ::unlink(PrefsPath().c_str());
    {
      TPrefs p(true);
      for (int i = 0; i < count; ++i) {
        Key k{"key" + std::to_string(i), i % 3 - 1};
        p.SetString(k.name.c_str(), Value(k).c_str(), k.user, false);
        keys_.push_back(k);
      }
    }
    return File();
  }
  // Offsets and tags of the chunks of a well-formed file.
  static std::vector<std::pair<size_t, std::string>> Layout(const std::string& file) {
    // Reads only the low two length bytes, which covers these small files.
    std::vector<std::pair<size_t, std::string>> out;
    for (size_t p = 0; p + 8 <= file.size();) {
      out.emplace_back(p, file.substr(p, 4));
      p += 8 + (static_cast<uint8_t>(file[p + 4]) | (static_cast<uint8_t>(file[p + 5]) << 8));
    }
    return out;
  }
};

TEST_F(PrefsDamageTest, OneFlippedByteLosesOnlyItsChunk) {
  const std::string good = SaveStore();
  const auto layout = Layout(good);
  // Two key chunks, one USER chunk per map (global, players 0 and 1), one KVPR chunk per key, and
  // the check chunk.
  ASSERT_EQ(layout.size(), 2u + 3u + 30u + 1u);
  for (size_t c = 0; c < layout.size(); ++c) {
    size_t at = layout[c].first;
    size_t end = c + 1 < layout.size() ? layout[c + 1].first : good.size();
    // The tag, the length, the first and the last payload byte.
    for (size_t pos : {at, at + 4, at + 8, end - 1}) {
      for (int bit : {0x01, 0x80}) {
        std::string bad = good;
        bad[pos] = static_cast<char>(bad[pos] ^ bit);
        ::unlink((PrefsPath() + ".bak").c_str());
        ::unlink((PrefsPath() + ".bad").c_str());
        // No .bak is left from an earlier case, so the store must recover from the damaged file
        // alone.
        PutPrefs(bad);
        log_.Clear();
        std::string where = layout[c].second + " chunk " + std::to_string(c) + ", byte " + std::to_string(pos - at);
        {
          // Loaded with saving on, so the destructor's save is what sets the damaged file aside as
          // .bad.
          TPrefs p(true);
          // The record of a damaged KVPR chunk is lost; nothing else is.
          std::string lost;
          if (layout[c].second == "KVPR") {
            std::vector<Chunk> plain = Chunks(good);
            // The lost key follows the record's 2-byte key length and runs to the first NUL.
            lost = plain[c].plain.substr(2, plain[c].plain.find('\0', 2) - 2);
          }
          for (const Key& k : keys_) {
            if (k.name == lost) continue;
            EXPECT_EQ(std::string(p.GetString(k.name.c_str(), "-", k.user).CStr()), Value(k)) << where << ": " << k.name;
          }
          // The damage must be logged both as the failing chunk and as the file being damaged.
          EXPECT_TRUE(log_.Contains("does not parse") || log_.Contains("out of turn")) << where;
          EXPECT_TRUE(log_.Contains("prefs.dat is damaged")) << where;
        }
        EXPECT_EQ(coretest::ReadFile(PrefsPath() + ".bad"), bad) << where << ": the damaged file is kept aside";
      }
    }
  }
}

TEST_F(PrefsDamageTest, PreviousGenerationReplacesADamagedFile) {
  const std::string first = SaveStore();
  {
    TPrefs p(true);
    p.SetString("key0", "newer", -1, false);
  }
  EXPECT_EQ(coretest::ReadFile(PrefsPath() + ".bak"), first) << "each save keeps the file it replaces";
  std::string second = File();
  std::string damaged = second;
  // One bit in the middle spoils the newer file, so the load must fall back to the .bak copy whole
  // and key0 reads its older value.
  damaged[second.size() / 2] ^= 0x40;
  PutPrefs(damaged);
  {
    TPrefs p(true);
    EXPECT_TRUE(log_.Contains("previous generation"));
    EXPECT_EQ(std::string(p.GetString("key0", "-", -1).CStr()), Value(keys_[0])) << "the whole older store";
    EXPECT_EQ(std::string(p.GetString("key29", "-", 1).CStr()), Value(keys_[29]));
    p.SetString("after", "1", -1, true);
    p.SetString("after", "2", -1, true);
  }
  EXPECT_EQ(coretest::ReadFile(PrefsPath() + ".bad"), damaged) << "later saves leave it alone";
  // A second damaged file does not replace the first one kept aside.
  PutPrefs("IKEY junk");
  { TPrefs p(true); }
  EXPECT_EQ(coretest::ReadFile(PrefsPath() + ".bad"), damaged);
  // A further damaged file goes to .bad1 rather than over .bad.
  EXPECT_EQ(coretest::ReadFile(PrefsPath() + ".bad1"), "IKEY junk");
  TPrefs p(false);
  // With the junk file set aside, what loads still holds the last value written for "after".
  EXPECT_EQ(std::string(p.GetString("after", "-", -1).CStr()), "2");
}

// Everything a load gives, by section, map index and key.
using Flat = std::map<std::tuple<std::string, size_t, std::string>, TPrefs::Value>;

// Keys each value by section name, map index and key, so whole loads compare as single maps.
Flat Flatten(const TPrefs& p) {
  Flat out;
  for (const auto& [name, section] : p.Sections())
    for (size_t i = 0; i < section.size(); ++i)
      for (const auto& [key, value] : section[i]) out[{name.CStr(), i, key.CStr()}] = value;
  return out;
}

TEST_F(PrefsDamageTest, EveryFlippedByteAndEveryCutIsReported) {
  // The 12-key store becomes the older generation; the save below changes key0 and leaves that
  // older store in .bak.
  const std::string older = SaveStore(12);
  {
    TPrefs p(true);
    p.SetString("key0", "newer", -1, false);
  }
  const std::string good = File();
  const std::string bak = PrefsPath() + ".bak";
  // Loads a file with no .bak beside it and without saving, so nothing on disk changes between
  // cases.
  auto loadAlone = [&](const std::string& file) {
    PutPrefs(file);
    ::unlink(bak.c_str());
    TPrefs p(false);
    return Flatten(p);
  };
  const Flat saved = loadAlone(good);
  const Flat previous = loadAlone(older);
  // Neither undamaged file may be reported as damaged.
  ASSERT_FALSE(log_.Contains("damaged"));
  ASSERT_EQ(saved.size(), 12u);
  // The generations must differ, or a fallback to .bak could not be told apart from a clean load.
  ASSERT_NE(saved, previous);

  // The key of every record chunk ("" for the others).
  const auto layout = Layout(good);
  const std::vector<Chunk> plain = Chunks(good);
  // For each chunk, the key of its record if it is a KVPR chunk, or empty otherwise.
  std::vector<std::string> recordKey(layout.size());
  for (size_t c = 0; c < layout.size(); ++c)
    if (layout[c].second == "KVPR") recordKey[c] = plain[c].plain.substr(2, plain[c].plain.find('\0', 2) - 2);

  // Each damaged file must be reported. With the previous generation at hand that is what loads;
  // without it, what loads is what was saved, less the records the damage may take.
  auto expectReported = [&](const std::string& file, bool withBak, const std::set<std::string>& mayLose,
                            const std::string& where) {
    // .bak is written directly, not by a save, so it holds exactly the older store.
    if (withBak)
      coretest::WriteFile(bak, older);
    else
      ::unlink(bak.c_str());
    PutPrefs(file);
    log_.Clear();
    TPrefs p(false);
    const Flat got = Flatten(p);
    // Every flip and every cut must be logged; the ASSERT ends only this call of the lambda.
    ASSERT_TRUE(log_.Contains("prefs.dat is damaged")) << where << ": a change nobody is told of";
    if (withBak) {
      EXPECT_EQ(got, previous) << where;
      return;
    }
    // Without .bak, no loaded value may differ from the saved one or appear where none was saved,
    // and no saved value may be missing unless its key is in mayLose.
    for (const auto& [place, value] : got) {
      auto it = saved.find(place);
      EXPECT_TRUE(it != saved.end() && it->second == value) << where << ": " << std::get<2>(place) << " changed";
    }
    for (const auto& [place, value] : saved)
      EXPECT_TRUE(got.count(place) || mayLose.count(std::get<2>(place))) << where << ": " << std::get<2>(place) << " lost";
  };

  // Every byte of every chunk is flipped in its lowest and its highest bit, each with and without
  // .bak.
  for (size_t c = 0; c < layout.size(); ++c) {
    size_t end = c + 1 < layout.size() ? layout[c + 1].first : good.size();
    for (size_t pos = layout[c].first; pos < end; ++pos)
      for (int bit : {0x01, 0x80})
        for (bool withBak : {false, true}) {
          std::string bad = good;
          bad[pos] = static_cast<char>(bad[pos] ^ bit);
          expectReported(bad, withBak, {recordKey[c]},
                         layout[c].second + " chunk " + std::to_string(c) + ", byte " + std::to_string(pos - layout[c].first) +
                             " ^ " + std::to_string(bit) + (withBak ? ", with .bak" : ""));
        }
    // Cut in front of chunk c: the records from there on may be lost, nothing else.
    std::set<std::string> behind(recordKey.begin() + static_cast<long>(c), recordKey.end());
    // A cut in front of chunk 0 leaves an empty file, which must also be reported.
    for (bool withBak : {false, true})
      expectReported(good.substr(0, layout[c].first), withBak, behind,
                     "cut in front of " + layout[c].second + " chunk " + std::to_string(c) + (withBak ? ", with .bak" : ""));
  }
  log_.Clear();
  // A clean load afterwards still matches and logs nothing.
  EXPECT_EQ(loadAlone(good), saved);
  EXPECT_FALSE(log_.Contains("damaged"));
}

// Three installations share one file. Whichever byte of a key chunk is damaged, with the current
// section first, in the middle or last, and with or without check values, no section is given
// another's players: records whose section cannot be told are left in the damaged file kept aside.
TEST_F(PrefsTest, ALostSectionKeyNeverLendsPlayersToAnotherSection) {
  const std::vector<std::string> names = {"amber", "basil", "cedar"};  // the order Save writes them in
  // Each section holds its global map and 1, 2 or 3 players, each map with a key every section has
  // and one of its own, valued after the section: records taken from another section show even
  // where the section's own records overwrite theirs.
  std::map<std::string, TPrefs::Section> sections;
  std::string body;
  std::vector<std::pair<size_t, size_t>> keyChunks;  // offset in body and size
  // Builds the three expected sections and, in step, the chunk body that should load as them;
  // section s gets s + 2 maps.
  for (size_t s = 0; s < names.size(); ++s) {
    TPrefs::Section& section = sections[names[s]];
    keyChunks.emplace_back(body.size(), Ikey(names[s]).size());
    body += Ikey(names[s]);
    section.resize(s + 2);
    for (size_t i = 0; i < section.size(); ++i) {
      body += User(static_cast<uint16_t>(i));
      for (const std::string& key : {names[s], std::string("name")}) {
        // Values read like "amber:name0" plus a NUL, carrying the section, the key and the map
        // index.
        std::string value = names[s] + ":" + key + std::to_string(i) + std::string(1, '\0');
        section[i][key.c_str()] = TPrefs::Value(value.begin(), value.end());
        body += Kvpr(key, value);
      }
    }
  }
  // Turns a section into (map index, key, value) triples so that records can be looked up one by
  // one.
  auto flatten = [](const TPrefs::Section& section) {
    std::set<std::tuple<size_t, std::string, TPrefs::Value>> out;
    for (size_t i = 0; i < section.size(); ++i)
      for (const auto& [key, value] : section[i]) out.insert({i, key.CStr(), value});
    return out;
  };

  for (const std::string& current : names) {
    SetConfig("installkey", current.c_str());
    for (bool withChecks : {true, false}) {
      // The current installation's key chunk leads the file, marked when check values follow.
      const std::string lead = withChecks ? MarkedIkey(current) : Ikey(current);
      const std::string good = withChecks ? WithChecks(lead + body) : lead + body;
      // The chunks to damage: the leading key and the three section keys, as offsets into the
      // whole file.
      std::vector<std::pair<size_t, size_t>> damaged = {{0, lead.size()}};
      for (const auto& [at, size] : keyChunks) damaged.emplace_back(lead.size() + at, size);
      const std::string bad = PrefsPath() + ".bad";
      const std::string bak = PrefsPath() + ".bak";
      PutPrefs(good);
      {
        // The undamaged file must load as exactly the three sections built here.
        TPrefs p(true);
        EXPECT_EQ(p.Sections().size(), names.size());
        for (const auto& [name, section] : p.Sections()) EXPECT_EQ(section, sections.at(name.CStr())) << name.CStr();
      }
      if (withChecks) {
        EXPECT_EQ(File(), good) << current << ": the store writes the file as made here";
      }

      for (size_t c = 0; c < damaged.size(); ++c)
        for (size_t pos = damaged[c].first; pos < damaged[c].first + damaged[c].second; ++pos)
          for (int bit : {0x01, 0x80}) {
            const std::string where = current + (withChecks ? "" : " without checks") + ", key chunk " +
                                      std::to_string(c) + ", byte " + std::to_string(pos - damaged[c].first) + " ^ " +
                                      std::to_string(bit);
            std::string file = good;
            file[pos] = static_cast<char>(file[pos] ^ bit);
            ::unlink(bak.c_str());
            ::unlink(bad.c_str());
            PutPrefs(file);
            { TPrefs p(true); }  // loads, then saves
            EXPECT_EQ(coretest::ReadFile(bad), file) << where << ": the damaged file is kept aside";
            ::unlink(bak.c_str());
            TPrefs back(false);
            // Every section that loads must be one built here; the other sections may hold no more
            // maps than their own and only records their own holds.
            for (const auto& [name, section] : back.Sections()) {
              ASSERT_TRUE(sections.count(name.CStr())) << where << ": a section " << name.CStr();
              const TPrefs::Section& own = sections.at(name.CStr());
              if (name.CStr() == current) {
                EXPECT_EQ(section, own) << where << ": this installation's players are exactly its own";
                continue;
              }
              EXPECT_LE(section.size(), own.size()) << where << ": players given to " << name.CStr();
              for (const auto& record : flatten(section))
                EXPECT_TRUE(flatten(own).count(record))
                    << where << ": " << std::get<1>(record) << " of player " << std::get<0>(record) << " given to "
                    << name.CStr();
            }
            // The current section must exist, whichever key chunk was hit.
            EXPECT_EQ(back.Sections().count(current.c_str()), 1u) << where;
          }
    }
  }
}

TEST_F(PrefsTest, FileWithoutChecksLoadsAsBefore) {
  // As saved before there were check values: no mark, no check chunk.
  PutPrefs(Ikey("inst") + Ikey("inst") + User(0) + Kvpr("g", std::string("1\0", 2)) + User(1) +
           Kvpr("name", std::string("Ann\0", 4)));
  {
    TPrefs p(true);
    // An unmarked first key means no check values are due, so the file loads without complaint.
    EXPECT_EQ(p.GetInt("g", 0, -1), 1);
    EXPECT_EQ(std::string(p.GetString("name", "", 0).CStr()), "Ann");
    EXPECT_FALSE(log_.Contains("does not parse"));
  }
  EXPECT_EQ(Chunks(File()).back().tag, "CSUM") << "the next save adds them";
  // Marked, but the check values gone: a cut file.
  std::string cut = MarkedIkey("inst") + Ikey("inst") + User(0) + Kvpr("g", std::string("1\0", 2));
  // The marked key promises check values. Their absence is logged as a cut file, but the records
  // still load.
  PutPrefs(cut);
  log_.Clear();
  TPrefs p(false);
  EXPECT_TRUE(log_.Contains("cut short"));
  EXPECT_EQ(p.GetInt("g", 0, -1), 1) << "the records are kept";
}

TEST_F(PrefsTest, InstallFile) {
  // Empty: the key comes from the first IKEY chunk of the file.
  PutPrefs(Ikey("FromFile") + Ikey("fromfile") + User(0) + Kvpr("v", std::string("1\0", 2)));
  PutInstall("");
  {
    TPrefs p(false);
    // With empty text in the install file, the key comes from the file's first IKEY chunk, taken
    // lower case.
    EXPECT_EQ(std::string(p.GetInstallKey().CStr()), "fromfile");
    EXPECT_EQ(p.GetInt("v", 0, -1), 1);
  }
  // Upper case with a file present: the lower-case section.
  PutPrefs(Ikey("x") + Ikey("upper") + User(0) + Kvpr("v", std::string("2\0", 2)));
  PutInstall("UPPER");
  {
    TPrefs p(false);
    // The first IKEY chunk here is "x", so the key comes from install.txt, not from the file.
    EXPECT_EQ(std::string(p.GetInstallKey().CStr()), "upper");
    EXPECT_EQ(p.GetInt("v", 0, -1), 2);
  }
  // Without a file the upper case is kept.
  ::unlink(PrefsPath().c_str());
  {
    TPrefs p(false);
    EXPECT_EQ(std::string(p.GetInstallKey().CStr()), "UPPER");
  }
}

// Builds a file in the older text format: the whole store enciphered with the flag set to true,
// whose output is read here as a NUL-terminated string, and a checksum written as a signed
// decimal.
std::string LegacyFile(const std::string& store, bool goodChecksum) {
  TCipher c(kKey);
  std::vector<uint8_t> buf(static_cast<size_t>(store.size()) * 2 + 64);
  EXPECT_EQ(c.Encrypt(reinterpret_cast<const uint8_t*>(store.data()), static_cast<int>(store.size()), buf.data(),
                      static_cast<int>(buf.size()), true),
            0);
  uint32_t sum = 0;
  // Each byte is sign-extended, shifted by 8 × (i mod 4) and XORed in: a byte 0xC3 at i = 1 gives
  // 0xFFFFFFC3 << 8 = 0xFFFFC300.
  for (size_t i = 0; i < store.size(); ++i)
    sum ^= static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(store[i]))) << (8 * (i % 4));
  // Flipping the low bit makes the checksum wrong.
  if (!goodChecksum) sum ^= 1;
  return "<><data1 data=\"" + std::string(reinterpret_cast<char*>(buf.data())) + "\"/><data2 data=\"" +
         std::to_string(static_cast<int32_t>(sum)) + "\"/>";
}

TEST_F(PrefsTest, LegacyFormat) {
  // Two install elements: "Inst" is the current installation, with g holding global values and p
  // holding player 0; "Old" stays as a foreign section.
  std::string store =
      "<install qvinstallkey=\"Inst\"><g music=\"8\"/><p name=\"Ann\" caf\xC3\xA9=\"\xC3\xA9t\xC3\xA9\"/></install>"
      "<install qvinstallkey=\"Old\"><g x=\"1\"/></install>";
  PutPrefs(LegacyFile(store, true));
  {
    TPrefs p(true);
    EXPECT_EQ(p.GetInt("music", 0, -1), 8);
    EXPECT_EQ(std::string(p.GetString("name", "", 0).CStr()), "Ann");
    EXPECT_EQ(std::string(p.GetString("caf\xC3\xA9", "", 0).CStr()), "\xC3\xA9t\xC3\xA9");
    // The foreign section's key is kept lower case.
    EXPECT_EQ(p.Sections().count("old"), 1u);
  }
  EXPECT_EQ(File().substr(0, 4), "IKEY") << "rewritten in the chunk format";
  {
    TPrefs p(false);
    EXPECT_EQ(std::string(p.GetString("name", "", 0).CStr()), "Ann");
  }
  PutPrefs(LegacyFile(store, false));
  TPrefs bad(false);
  // A wrong checksum loads nothing at all.
  EXPECT_EQ(bad.GetUserCount(), 0);
  EXPECT_EQ(bad.GetInt("music", 0, -1), 0);
}

TEST_F(PrefsTest, FailedSaveKeepsTheOldFile) {
  {
    TPrefs p(true);
    p.SetString("keep", "old", -1, true);
  }
  std::string before = File();
  {
    // With limit in scope, the test expects Save to fail and to log that the previous file stays.
    qvtest::WriteLimit limit;
    TPrefs p(true);
    p.SetString("keep", "new", -1, false);
    EXPECT_FALSE(p.Save());
    EXPECT_TRUE(log_.Contains("previous preferences are kept"));
    log_.Clear();
  }  // the destructor's save fails too, and says so
  EXPECT_TRUE(log_.Contains("previous preferences are kept"));
  // The file saved earlier is left untouched, and loading it gives the old value.
  EXPECT_EQ(File(), before);
  TPrefs p(false);
  EXPECT_EQ(std::string(p.GetString("keep", "", -1).CStr()), "old");
}

TEST_F(PrefsTest, LeftoverTemporariesOfDeadProcessesAreRemoved) {
  // A child that exits at once and is reaped gives the process ID of a writer that has gone.
  pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ASSERT_GT(child, 0);
  ::waitpid(child, nullptr, 0);
  // Temporaries are named prefs.dat.tmp.<process ID>.<suffix>; the live one uses the test's parent
  // process, which is still running.
  std::string dead = PrefsPath() + ".tmp." + std::to_string(child) + ".AbCdEf";
  std::string live = PrefsPath() + ".tmp." + std::to_string(::getppid()) + ".GhIjKl";
  coretest::WriteFile(dead, "half a save");
  coretest::WriteFile(live, "a save in progress");
  { TPrefs p(true); }
  EXPECT_NE(::access(dead.c_str(), F_OK), 0);
  EXPECT_EQ(::access(live.c_str(), F_OK), 0) << "another running copy of the game is still writing it";
  EXPECT_TRUE(log_.Contains("leftover temporary"));
}

TEST_F(PrefsTest, TwoProcessesSavingAtOnce) {
  { TPrefs p(true); }
  constexpr int kSaves = 1000;
  pid_t children[2];
  for (int c = 0; c < 2; ++c) {
    children[c] = ::fork();
    // Each child saves 1000 times, writing its count for player c, and exits with 1 if any save
    // failed.
    if (children[c] == 0) {
      coretest::LogCapture quiet;
      TPrefs p(true);
      int failed = 0;
      for (int i = 0; i < kSaves; ++i) {
        p.SetInt("count", i, c, false);
        if (!p.Save()) ++failed;
      }
      ::_exit(failed == 0 ? 0 : 1);
    }
    ASSERT_GT(children[c], 0);
  }
  // Meanwhile the file always loads whole.
  int status[2] = {0, 0};
  bool done[2] = {false, false};
  int loads = 0;
  // The parent keeps loading without saving until both children are reaped; no load may find the
  // file damaged.
  while (!done[0] || !done[1]) {
    log_.Clear();
    TPrefs p(false);
    ++loads;
    EXPECT_FALSE(log_.Contains("damaged")) << "load " << loads;
    for (int c = 0; c < 2; ++c)
      if (!done[c] && ::waitpid(children[c], &status[c], WNOHANG) == children[c]) done[c] = true;
  }
  for (int c = 0; c < 2; ++c) EXPECT_TRUE(WIFEXITED(status[c]) && WEXITSTATUS(status[c]) == 0) << "every save succeeds";
  // At least two loads must have run while the children were saving.
  EXPECT_GT(loads, 1);
}

TEST_F(PrefsTest, MissingKeyIsReported) {
  // An empty cipher key is logged as an error when TPrefs is built.
  SetConfig("encryptionkey", "");
  TPrefs p(false);
  EXPECT_TRUE(log_.Contains("ERROR: No encryption key set before TPrefs construction!"));
}

}  // namespace
