// Score-server replies and saved scores. The first byte picks the parser: '0' scores reply,
// '1' tables reply, '2' reply check, '3' a save file around the rest as its text (valid
// checksum), '4' the same with the text's digest appended (as the game saves), anything else the
// rest as raw save-file bytes.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "../net/savefile.h"
#include "base/ConfigMap.h"
#include "files/TFile.h"
#include "files/paths.h"
#include "fuzz_folder.h"
#include "net/TQvHiscores.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const std::string& folder = fuzzfolder::Make("hs");
  SetConfig("encryptionkey", qvtest::kTestKey);
  SetConfig("qvgamehandle", "mbgame");
  SetConfig("gamename", "Marrowby");
  SetConfig("version", "1.2.3.4");
  SetUserDataRoot(str(folder.c_str()));
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  int mode = data[0] - '0';
  std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
  if (mode < 0 || mode >= 3) {
    std::string file = rest;
    if (mode == 3) file = qvtest::MakeSaveFile(rest, true);
    if (mode == 4) {
      str digest = HiscoreDigestElement(rest.data(), rest.size());
      file = qvtest::MakeSaveFile(rest + digest.CStr(), true, qvtest::kTestKey, true);
    }
    TFile* f = FileOpen("user:hiscore.dat", 2);
    if (!f) return 0;
    FileWrite(f, file.data(), static_cast<int>(file.size()));
    FileClose(f);
    TQvHiscores scores(false);
    char name[64], game[64];
    int rank = 0, score = 0;
    bool flag = false;
    for (int i = 0; i < scores.GetScoreCount(true); ++i)
      scores.GetScoreEntry(true, i, &rank, name, sizeof name, &flag, &score, game, sizeof game);
    return 0;
  }
  TQvHiscores scores(false);
  if (mode == 0) scores.ParseScoresReply(rest.c_str());
  if (mode == 1) scores.ParseTablesReply(rest.c_str());
  if (mode == 2) scores.CheckReply(rest.c_str());
  char buffer[64];
  for (int i = 0; i < scores.GetTableCount(); ++i) scores.GetTableName(i, buffer, sizeof buffer);
  return 0;
}
