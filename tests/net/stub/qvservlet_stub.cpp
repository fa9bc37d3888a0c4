// A local score-server library for tests. Every call is appended as one line to the file
// named by QV_STUB_LOG; replies have the shapes the client reads.
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// The reply text that Answer last built. GetContents returns a pointer into this string, so that
// pointer stays valid only until the next request call rebuilds it.
std::string gContents;
// Starts at 2 and becomes 1 after the first request call answers. Nothing sets it back. Because
// the getters ignore their handle, every handle sees this same value.
int gStatus = 2;  // no request yet

// Opens the log in append mode for each line and closes it straight away. Lines therefore land in
// call order and are flushed before the call returns. If QV_STUB_LOG is unset or the file cannot
// be opened, the call leaves no trace.
void Record(const std::string& line) {
  const char* path = std::getenv("QV_STUB_LOG");
  if (!path) return;
  if (FILE* f = std::fopen(path, "a")) {
    std::fprintf(f, "%s\n", line.c_str());
    std::fclose(f);
  }
}

// Lets a log line be built from any pointer. An empty string adds nothing between its spaces, so
// game "" and key "k" log as "SetServerInfo 7  k".
std::string S(const char* s) { return s ? s : "(null)"; }

// Wraps the inner element in an XML declaration and a hiscore root. For example, "<medals/>"
// becomes "<?xml version=\"1.0\"?>\n<hiscore><medals/></hiscore>\n". It also marks the status as
// 1.
void Answer(const std::string& inner) {
  gContents = "<?xml version=\"1.0\"?>\n<hiscore>" + inner + "</hiscore>\n";
  gStatus = 1;
}

}  // namespace

extern "C" {

// Hands out the same handle, 7, on every call. The other exports log the handle they receive but
// don't look it up.
__attribute__((visibility("default"))) int HiscoreServer_CreateLocalServer() {
  Record("CreateLocalServer");
  return 7;
}

__attribute__((visibility("default"))) void HiscoreServer_LoadServerDefFile(int h) {
  Record("LoadServerDefFile " + std::to_string(h));
}

__attribute__((visibility("default"))) void HiscoreServer_SetServerInfo(int h, const char* game, const char* key,
                                                                        const char** modes, int modeCount,
                                                                        const char** medals, int medalCount) {
  // Example: game "g", key "k", modes {"a","b"} and null medals log as "SetServerInfo 7 g k modes
  // a b medals (null)".
  std::string line = "SetServerInfo " + std::to_string(h) + " " + S(game) + " " + S(key) + " modes";
  for (int i = 0; i < modeCount; ++i) line += " " + S(modes[i]);
  line += " medals";
  // A null medals array logs "(null)" once, and the loop below then reads nothing. A non-null
  // array with count 0 leaves "medals" with nothing after it.
  if (!medals) line += " (null)";
  for (int i = 0; medals && i < medalCount; ++i) line += " " + S(medals[i]);
  Record(line);
}

__attribute__((visibility("default"))) void HiscoreServer_RequestCategoryInformation(int h, const char* game) {
  Record("RequestCategoryInformation " + std::to_string(h) + " " + S(game));
  // Every category request gets the same single table, whatever game is named.
  Answer("<tables><table table=\"local-1\" name=\"Local table\"/></tables>");
}

__attribute__((visibility("default"))) void HiscoreServer_RequestScores(int h, const char* game, const char* mode,
                                                                        const char* table, const char* user) {
  Record("RequestScores " + std::to_string(h) + " " + S(game) + " " + S(mode) + " " + S(table) + " " + S(user));
  // Always one fixed row, whatever table or user was asked for.
  Answer("<scores><score name=\"Local\" score=\"77\" rank=\"1\" account=\"true\"/></scores>");
}

__attribute__((visibility("default"))) void HiscoreServer_SubmitScore(int h, const char* game, const char* mode,
                                                                      const char* account, const char* password,
                                                                      const char* guid, const char* version,
                                                                      const char* gameData, int score, const char* key,
                                                                      const char* extra) {
  // Every argument is logged in call order, space-separated, with score written in decimal.
  Record("SubmitScore " + std::to_string(h) + " " + S(game) + " " + S(mode) + " " + S(account) + " " + S(password) +
         " " + S(guid) + " " + S(version) + " " + S(gameData) + " " + std::to_string(score) + " " + S(key) + " " +
         S(extra));
  Answer("<score/>");
}

__attribute__((visibility("default"))) void HiscoreServer_SubmitMedals(int h, const char* game, const char* mode,
                                                                       const char* account, const char* password,
                                                                       const char* medals, const char* key) {
  Record("SubmitMedals " + std::to_string(h) + " " + S(game) + " " + S(mode) + " " + S(account) + " " + S(password) +
         " " + S(medals) + " " + S(key));
  Answer("<medals/>");
}

__attribute__((visibility("default"))) int HiscoreServer_GetStatus(int) { return gStatus; }

__attribute__((visibility("default"))) const char* HiscoreServer_GetContents(int) { return gContents.c_str(); }

#ifndef QV_STUB_INCOMPLETE
// Exported only when QV_STUB_INCOMPLETE is not defined at build time.
__attribute__((visibility("default"))) void HiscoreServer_FreeLocalServer(int h) {
  Record("FreeLocalServer " + std::to_string(h));
}
#endif

}  // extern "C"
