// The preference store: per-installation sections of byte values under text keys, one global map
// and one map per player, kept enciphered in user:prefs.dat (chunk format; the old XML format is
// read and converted). Main thread only.
#pragma once
#include <cstdint>
#include <map>
#include <vector>

#include "base/TCipher.h"
#include "base/str.h"

class TFile;

class TPrefs {
 public:
  using Value = std::vector<uint8_t>;
  using UserMap = std::map<str, Value>;
  using Section = std::vector<UserMap>;  // [0] global, [n + 1] player n

  // Keyed with the setting "encryptionkey"; loads at once.
  explicit TPrefs(bool saveEnabled);
  ~TPrefs();  // saves
  TPrefs(const TPrefs&) = delete;
  TPrefs& operator=(const TPrefs&) = delete;

  // user -1 is the global map, n is player n.
  str GetString(const str& key, const str& def, int user) const;
  int GetInt(const str& key, int def, int user) const;
  void SetString(const str& key, const str& value, int user, bool saveNow);
  void SetInt(const str& key, int value, int user, bool saveNow);
  int GetUserCount() const;
  // Removes a player's map; later players move down by one. Does not save.
  void DeleteUser(int user);

  // Reads every chunk that parses and, in a file that carries check values, matches its value,
  // also past damaged ones; the players of a section whose key chunk is lost are kept only where
  // their section can be told. A damaged file is logged (with the offsets of the damage) and moved
  // aside, and the previous generation replaces it when that one loads whole.
  void Load();
  void LoadLegacyXml();
  // Writes the whole store through a temporary file that replaces the old one only once it is
  // complete; a failed save keeps the old file. False on failure (logged).
  bool Save();

  // The file image Save writes (tests, tools).
  std::vector<uint8_t> Serialize();
  const std::map<str, Section>& Sections() const { return sections_; }
  const str& GetInstallKey() const { return installKey_; }

 private:
  enum class Chunk { kGood, kBadPayload, kBadFrame };
  // The chunk at offset at: tag and deciphered payload; *next is the offset behind it whenever its
  // header is readable.
  Chunk ReadChunk(const std::vector<uint8_t>& data, size_t at, std::vector<uint8_t>& payload, char tag[4],
                  size_t* next);
  // Fills store from a chunk file; *fileKey gets the first installation key read. False when any
  // part of the file was damaged (logged under what).
  bool ReadStore(const std::vector<uint8_t>& data, const char* what, std::map<str, Section>& store, str* fileKey);
  void AppendEncrypted(std::vector<uint8_t>& out, const char* tag, const uint8_t* data, int length);
  void WriteUserRecords(const UserMap& map, std::vector<uint8_t>& out);
  void SelectSection(const str& key);

  TCipher cipher_;
  std::map<str, Section> sections_;
  Section* current_ = nullptr;
  str key_;
  str fileName_;
  str installKey_;
  bool saveEnabled_;
};
