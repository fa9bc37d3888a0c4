// The game's high-score client: local score tables, medals and remembered accounts kept in
// "user:hiscore.dat", and asynchronous exchanges with the score server (over HTTP, or with the
// optional local score-server library).
#pragma once
#include <map>
#include <memory>
#include <vector>

#include "base/ConfigMap.h"
#include "base/TCipher.h"
#include "base/ids.h"
#include "base/log.h"
#include "base/str.h"
#include "files/TFile.h"
#include "files/TXmlNode.h"
#include "files/paths.h"
#include "winshim/windows.h"

class TSimpleHttp;

struct TScoreRow {
  int rank = 0;
  int score = 0;
  str name;
  str gameData;
  str serverData;
  str version;
  bool flag = false;  // 1 on local rows; on received rows the server's anonymous mark
  bool submitted = false;
  str guid;
};

struct TScoreTable {
  str name;
  std::vector<TScoreRow> rows;  // best score first
  int Count() const { return static_cast<int>(rows.size()); }
};

struct TScoreTableInfo {
  str id;
  str name;
};

struct THiscoreAccount {
  str player;
  str name;
  str password;
};

struct TMedalRecord {
  str medalName;
  str per;  // "game" or "type"
  str mode;
  str gameData;
  bool submitted = false;
};

using TMedalList = std::vector<TMedalRecord>;

// The exports of the local score-server library.
struct THiscoreServerLibrary {
  HMODULE module = nullptr;
  int (*CreateLocalServer)() = nullptr;
  void (*LoadServerDefFile)(int) = nullptr;
  void (*SetServerInfo)(int, const char*, const char*, const char**, int, const char**, int) = nullptr;
  void (*RequestCategoryInformation)(int, const char*) = nullptr;
  void (*RequestScores)(int, const char*, const char*, const char*, const char*) = nullptr;
  void (*SubmitScore)(int, const char*, const char*, const char*, const char*, const char*, const char*, const char*,
                      int, const char*, const char*) = nullptr;
  void (*SubmitMedals)(int, const char*, const char*, const char*, const char*, const char*, const char*) = nullptr;
  int (*GetStatus)(int) = nullptr;
  const char* (*GetContents)(int) = nullptr;
  void (*FreeLocalServer)(int) = nullptr;
};

struct TQvHiscoresData {
  str game;
  str key;
  str language = "en";
  str version;
  str playerName;
  str gameMode;
  int requestKind = -1;  // 0 submission, 1 score table, 2 table list; -1 before the first
  std::unique_ptr<TSimpleHttp> http;
  std::vector<TScoreTableInfo> tables;
  str serverUrl;
  str errorMessage;
  str reply;
  str username;
  TScoreTable received;
  int playerRow = -1;
  std::map<str, TScoreTable> localTables;
  std::map<str, TMedalList> medals;
  std::map<str, THiscoreAccount> accounts;
  // The running submission: its local table (by game mode) and the medals it carries (by
  // player, and how many of the list travelled, so medals earned meanwhile stay unsubmitted).
  bool hasPendingTable = false;
  str pendingTable;
  bool hasPendingMedals = false;
  str pendingMedalsPlayer;
  size_t pendingMedalCount = 0;
  bool languageFixed = false;
  str defaultError;
  std::unique_ptr<TCipher> cipher;
  bool saveEnabled = false;
  THiscoreServerLibrary serverLibrary;
  int serverHandle = 0;
};

class TQvHiscores {
 public:
  static constexpr int kMaxRows = 500;
  static const char* const kDefaultServerUrl;

  explicit TQvHiscores(bool saveEnabled);
  ~TQvHiscores();
  TQvHiscores(const TQvHiscores&) = delete;
  TQvHiscores& operator=(const TQvHiscores&) = delete;

  void SetOption(int which, const str& value);
  void RequestTables();
  int GetTableCount() const;
  bool GetTableName(int index, char* buffer, int size) const;
  void RequestScores(int tableIndex);
  int Poll(char* buffer, int size, bool* scoreAccepted);
  int GetScoreCount(bool local) const;
  bool GetScoreEntry(bool local, int index, int* rank, char* name, int nameSize, bool* flag, int* score, char* gameData,
                     int gameDataSize) const;
  bool GetPlayerScore(int source, int* score, int* rank, char* gameData, int size) const;
  void AddScore(int score, bool keepBest, const char* gameData);
  void AddMedal(const char* medalName, bool perMode, const str& gameData);
  bool GetAccount(str* name, str* password) const;
  bool Submit(const str& name, const str& password, bool remember, int what);

  // Replies of the score server.
  bool CheckReply(const char* text);
  bool ParseScoresReply(const char* text);
  bool ParseTablesReply(const char* text);

  // Texts of the submissions, before enciphering.
  str BuildScoreText(const TScoreRow& row, const str& name, const str& password, const str& medalText) const;
  str BuildMedalsText(const str& name, const str& password, const str& medalText) const;
  static str MedalListText(const TMedalList& list, bool withModes);

  const TQvHiscoresData& Data() const { return *d_; }

 private:
  bool SubmitScore(const str& name, const str& password, bool remember, bool alsoMedals);
  bool SubmitMedals(const str& medalText, const str& name, const str& password, bool remember);
  void UpdateAccount(const str& name, const str& password, bool remember);
  bool HasUnsubmittedMedals() const;
  void SendTableListRequest();
  void SendScoresRequest(const char* tableId);
  void SendScoreSubmission(const TScoreRow& row, const str& scoreText, const str& medalText, const str& name,
                           const str& password);
  void SendMedalSubmission(const str& medalsText, const str& medalText, const str& name, const str& password);
  str Encipher(const str& text) const;
  void StartHttp(const char* const* params, int count);

  void SaveScores();
  str BuildSaveText() const;
  void LoadScores();
  void LoadSaveText(const char* text, int length);
  void ReadSettingsFile();
  void ReadServerUrlFile();
  void LoadLocalServer(const str& folder);
  void FreeLocalServer();

  std::unique_ptr<TQvHiscoresData> d_;
};

// Copies text into buffer as at most size - 1 bytes and a NUL; nothing for a null buffer or a
// size below 1.
void CopyOut(const str& text, char* buffer, int size);

// The check word of the saved scores: byte j is the XOR of the bytes at positions i with
// i mod 4 = j, the first byte lowest.
uint32_t HiscoreChecksum(const unsigned char* bytes, size_t size);

// The XOR word misses changes that cancel out, so the saved text ends in one more element: a CRC-32
// of the n bytes of text in front of it, written after them. Readers of the file look only at the
// user, score and medal elements. The trailer's plain text then holds this mark behind the check
// word, where such readers do not look either, so that the element cannot be lost unnoticed.
str HiscoreDigestElement(const char* text, size_t n);
inline constexpr unsigned char kHiscoreDigestMark = 'D';
