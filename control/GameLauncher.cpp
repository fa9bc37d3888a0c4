/*
 * Turns the page's parameters into the game's command line, checks the event texts the game hands
 * back, and unpacks and removes the carried game. Each parameter is checked against the program's
 * own switch list and then quoted before BuildGameArguments appends it after the window switch.
 * UnpackGameCabinet holds the record's busy mutex while it makes a mkdtemp folder under a private
 * temporary base, writes the cabinet resource there and walks it with the setup cabinet API.
 * EndGameAndRemoveFolder runs on another thread: it sets stopped, waits a bounded time for busy,
 * ends the game and deletes the folder only once folderWhole is set.
 */
#include "GameLauncher.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "app/switches.h"

namespace marrowbyweb {

std::string NarrowParameter(const char16_t* text, size_t length) {
  // Only each unit's low byte is kept, so U+0141 becomes 0x41; null or 1048576 units or more give
  // the empty string, which every later check refuses.
  if (!text || length >= 1048576) return {};
  std::string out(length, '\0');
  for (size_t i = 0; i < length; ++i) out[i] = static_cast<char>(text[i] & 0xFF);
  return out;
}

namespace {

bool ContainsNoCase(const std::string& haystack, const char* needle) {
  const size_t n = std::strlen(needle);
  // Tries every start offset; an empty needle matches at offset 0, even in an empty haystack.
  for (size_t i = 0; i + n <= haystack.size(); ++i)
    if (strncasecmp(haystack.c_str() + i, needle, n) == 0) return true;
  return false;
}

// One word of a command line: printable, without a quote, and free of switches it may not carry.
bool AcceptableWord(Parameter which, const std::string& word) {
  if (word.empty()) return false;
  for (unsigned char c : word)
    if (c <= 0x20 || c == 0x7F || c == '"') return false;
  using programswitches::PageUse;
  // A switch found anywhere in the word, in any case, refuses it if restricted or owned by another
  // parameter; a DownloadUrl-only switch inside an Options value is refused.
  for (const programswitches::ProgramSwitch& s : programswitches::kProgramSwitches) {
    if (!ContainsNoCase(word, s.text)) continue;
    if (s.use == PageUse::Restricted) return false;
    if (s.use == PageUse::DownloadUrl && which != Parameter::DownloadUrl) return false;
    if (s.use == PageUse::Options && which != Parameter::Options) return false;
  }
  // These three follow -options= on the command line, so an '&' in them is refused.
  const bool afterOptions =
      which == Parameter::AnonymousScores || which == Parameter::HideLogos || which == Parameter::GameData;
  return !(afterOptions && word.find('&') != std::string::npos);
}

}  // namespace

bool AcceptableParameter(Parameter which, const std::string& value) {
  if (which == Parameter::GameData) {
    bool any = false;
    size_t start = 0;
    // GameData is split on single spaces and the empty pieces between repeated spaces are skipped,
    // so "a  b" checks "a" and "b"; a value of only spaces leaves any false and is refused.
    while (start < value.size()) {
      size_t end = value.find(' ', start);
      if (end == std::string::npos) end = value.size();
      if (end > start) {
        if (!AcceptableWord(which, value.substr(start, end - start))) return false;
        any = true;
      }
      start = end + 1;
    }
    return any;
  }
  if (!AcceptableWord(which, value)) return false;
  if (which == Parameter::DownloadUrl) {
    const bool http = strncasecmp(value.c_str(), "http://", 7) == 0 && value.size() > 7;
    const bool https = strncasecmp(value.c_str(), "https://", 8) == 0 && value.size() > 8;
    return http || https;
  }
  return true;
}

std::string PageOptions(const std::string& options) {
  std::string kept;
  // Pairs are read by the program's own parser and the page keys are rejoined with '&' in input
  // order; with a key k that IsPageOptionKey refuses, "width=5&k=1" gives "width=5".
  programswitches::ForEachOptionPair(
      options.c_str(), [&](const char* key, size_t keyLength, const char* value, size_t valueLength) {
        if (!programswitches::IsPageOptionKey(key, keyLength)) return;  // the game would refuse it too
        if (!kept.empty()) kept += '&';
        kept.append(key, keyLength).append("=").append(value, valueLength);
      });
  return kept;
}

std::string BuildGameArguments(const PageParameters& p, HWND window, const std::string& hostProgram) {
  char wnd[32];
  // The handle is printed as lowercase hex without 0x, so 0x1a2b gives "-wnd=1a2b"; 32 bytes hold
  // the switch and all 16 digits of a 64-bit value.
  std::snprintf(wnd, sizeof wnd, "-wnd=%llx",
                static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(window)));
  std::string args = wnd;
  auto add = [&](Parameter which, const std::string& value, const char* prefix) {
    // A refused value, including an empty one, adds nothing. Other values add prefix plus quoted
    // value, while each GameData piece becomes its own quoted argument.
    if (!AcceptableParameter(which, value)) return;
    if (which != Parameter::GameData) {
      args += prefix + winshim::QuoteArgument(value);
      return;
    }
    size_t start = 0;
    while (start < value.size()) {
      size_t end = value.find(' ', start);
      if (end == std::string::npos) end = value.size();
      if (end > start) args += " " + winshim::QuoteArgument(value.substr(start, end - start));
      start = end + 1;
    }
  };
  add(Parameter::DownloadUrl, p.downloadUrl, " -url=");
  // The raw options are checked first, then the reduced string is checked again inside add; when
  // PageOptions keeps nothing, the empty result is refused and no -options= appears.
  if (AcceptableParameter(Parameter::Options, p.options)) add(Parameter::Options, PageOptions(p.options), " -options=");
  add(Parameter::AnonymousScores, p.anonymousScores, " -anon ");
  add(Parameter::HideLogos, p.hideLogos, " -hidelogo ");
  add(Parameter::GameData, p.gameData, " ");
  // Any nonempty msn value selects -msn and its content is never checked. Otherwise -host= is
  // always added, followed by the host path only when it has no blank, quote or control byte.
  if (!p.msn.empty()) {
    args += " -msn";
  } else {
    args += " -host=";
    bool usable = !hostProgram.empty();
    for (unsigned char c : hostProgram)
      if (c <= 0x20 || c == 0x7F || c == '"') usable = false;
    if (usable) args += hostProgram;
  }
  return args;
}

bool IsPortalEventText(const char* text) {
  static const char* const kEvents[] = {"ScoreSubmit",  "GameEnd",     "ScoreBroadcast", "MaxLevelReached",
                                        "GameBreak",    "GameReady",   "LoadBroadcast",  "SessionReady",
                                        "GoDeluxe",     "CustomEvent", "GamePause",      "Restart"};
  if (!text) return false;
  // The first name that prefixes the text decides: "GameEnd" and "GameEnd(\"42\")" pass, while
  // "GameEnd(42)" or "GameBreakX" fail without trying later names.
  for (const char* name : kEvents) {
    const size_t n = std::strlen(name);
    if (std::strncmp(text, name, n) != 0) continue;
    const char* rest = text + n;
    if (!*rest) return true;
    if (std::strncmp(rest, "(\"", 2) != 0) return false;
    const char* arg = rest + 2;
    const char* close = std::strchr(arg, '"');
    // strchr stops at the first quote, so the text must end exactly there in "\")"; an argument
    // holding a quote is refused.
    if (!close || std::strcmp(close, "\")") != 0) return false;
    for (const char* c = arg; c < close; ++c) {
      const auto b = static_cast<unsigned char>(*c);
      if (b < 0x20 || b == 0x7F || b == '\\') return false;
    }
    return true;
  }
  return false;
}

}  // namespace marrowbyweb

namespace {

// mkdtemp replaces the trailing six X characters in place with a unique suffix.
constexpr char kFolderPattern[] = "qv_MarrowbyWeb.1.0.0.9.XXXXXX";

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

std::string HostPath(std::string path) {
  for (char& c : path)
    if (c == '\\') c = '/';
  return path;
}

// The base for unpack folders: a real folder of this user that no one else may enter.
bool PrivateBase(const std::string& folder) {
  std::string path = HostPath(folder);
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  struct stat st {};
  return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & 077) == 0;
}

bool WriteAll(const std::string& path, const void* data, size_t size) {
  // O_EXCL and O_NOFOLLOW make open fail when anything, a link included, already has that name.
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const auto* p = static_cast<const unsigned char*>(data);
  bool ok = true;
  while (ok && size > 0) {
    ssize_t n = write(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    // EINTR retries, a short write advances, and a zero-byte write counts as failure so the loop
    // cannot spin; a failing close also fails the whole write.
    ok = n > 0;
    if (ok) {
      p += n;
      size -= static_cast<size_t>(n);
    }
  }
  return close(fd) == 0 && ok;
}

// The cabinet walk of one launcher run: it ends before the next file once the clean-up has begun.
UINT WINAPI RecordFileCallback(LPVOID context, UINT notification, UINT_PTR param1, UINT_PTR param2) {
  auto* record = static_cast<UnpackRecord*>(context);
  // Abort is checked only before each file, so a file already being copied is finished.
  if (notification == SPFILENOTIFY_FILEINCABINET && record->stopped.load()) return FILEOP_ABORT;
  return CabinetFileCallback(record->unpackFolder, notification, param1, param2);
}

}  // namespace

bool UnpackGameCabinet(UnpackRecord& record, HMODULE module) {
  const std::lock_guard<std::timed_mutex> busy(record.busy);
  // Clearing these first means a path from an earlier run is never removed for this one.
  record.folderWhole.store(false);
  record.unpackFolder[0] = 0;
  if (record.stopped.load()) return false;
  char temp[MAX_PATH];
  const DWORD n = GetTempPathA(MAX_PATH, temp);
  // GetTempPathA returns the needed size when the buffer is too small, so n >= MAX_PATH means the
  // path did not fit.
  if (n == 0 || n >= MAX_PATH) return false;
  std::string base = temp;
  if (!IsSeparator(base.back())) base += '/';
  // Room for the folder, its separator and the longest name below it is checked per file.
  if (base.size() + sizeof kFolderPattern + 1 > MAX_PATH || !PrivateBase(base)) return false;
  std::string folder = HostPath(base + kFolderPattern);
  if (!mkdtemp(folder.data())) return false;
  folder += '/';
  std::snprintf(record.unpackFolder, MAX_PATH, "%s", folder.c_str());
  // Only a whole path is removed: one read half-written could name the temporary folder itself.
  record.folderWhole.store(true);

  HRSRC found = FindResourceA(module, "DATA", "GAME");
  // A missing resource leaves data null and size zero, so nothing is written, yet true is returned
  // with the empty folder in place.
  const DWORD size = found ? SizeofResource(module, found) : 0;
  const void* data = found ? LockResource(LoadResource(module, found)) : nullptr;
  const std::string cabinet = folder + "__game.cab";
  // stopped is checked again here so a clean-up that began after the folder was made prevents the
  // write.
  const bool written = !record.stopped.load() && data && size > 0 && WriteAll(cabinet, data, size);
  // A failed unpack shows itself as a failed start: the program is not there.
  if (written) SetupIterateCabinetA(cabinet.c_str(), 0, &RecordFileCallback, &record);
  return true;
}

UINT WINAPI CabinetFileCallback(LPVOID context, UINT notification, UINT_PTR param1, UINT_PTR) {
  if (notification != SPFILENOTIFY_FILEINCABINET) return NO_ERROR;
  auto* info = reinterpret_cast<FILE_IN_CABINET_INFO_A*>(param1);
  // A target that would overflow MAX_PATH is skipped, not written under a cut-off name.
  const int n = std::snprintf(info->FullTargetName, MAX_PATH, "%s%s", static_cast<const char*>(context),
                              info->NameInCabinet);
  if (n < 0 || n >= static_cast<int>(MAX_PATH)) {
    info->FullTargetName[0] = 0;
    return FILEOP_SKIP;
  }
  CreateFolderPath(info->FullTargetName);
  return FILEOP_DOCOPY;
}

void CreateFolderPath(const char* path) {
  if (!path) return;
  const std::string p = path;
  for (size_t i = 0; i < p.size(); ++i) {
    // Index 0 is skipped so a leading separator never yields an empty prefix; the last part, the
    // file name, is never created, and failures are ignored.
    if (!IsSeparator(p[i]) || i == 0) continue;
    const std::string prefix = p.substr(0, i);
    if (GetFileAttributesA(prefix.c_str()) == INVALID_FILE_ATTRIBUTES) CreateDirectoryA(prefix.c_str(), nullptr);
  }
}

void DeleteFolderTree(const char* path) {
  if (!path || !*path) return;
  // snprintf writes at most MAX_PATH bytes, so the zeroed extra byte keeps the second NUL that
  // ends the list.
  char from[MAX_PATH + 1] = {};  // the list ends in two NULs
  std::snprintf(from, MAX_PATH, "%s", path);
  size_t len = std::strlen(from);
  if (len > 0 && IsSeparator(from[len - 1])) from[len - 1] = 0;
  SHFILEOPSTRUCTA op{};
  op.wFunc = FO_DELETE;
  op.pFrom = from;
  op.fFlags = FOF_SILENT | FOF_NOCONFIRMATION | FOF_NOERRORUI;
  // At most 100 tries, 20 ms apart.
  for (DWORD slept = 0; slept < 2000; slept += 20) {
    const int result = SHFileOperationA(&op);
    if (result == 0 || result == static_cast<int>(ERROR_FILE_NOT_FOUND)) return;  // gone already: nothing to retry
    Sleep(20);
  }
}

void EndGameAndRemoveFolder(void* context) {
  auto* record = static_cast<UnpackRecord*>(context);
  // The launcher stops at its next step; the file it is writing, or the start it is in, is
  // finished first. Past the bound, what is there is removed all the same.
  record->stopped.store(true);
  // The stop flag is set before the wait, so a launcher between steps gives up busy soon; unlock
  // happens only when the lock was got.
  const bool quiet = record->busy.try_lock_for(std::chrono::seconds(2));
  // A handle the launcher has closed meanwhile is refused: handles are never used again.
  if (HANDLE game = record->game.load()) {
    TerminateProcess(game, 1);
    WaitForSingleObject(game, 2000);  // its files are closed before the folder goes
  }
  // Only a whole path is deleted, so the folder name is never read half-written.
  if (record->folderWhole.load()) DeleteFolderTree(record->unpackFolder);
  if (quiet) record->busy.unlock();
}
