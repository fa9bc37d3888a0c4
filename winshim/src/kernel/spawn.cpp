// Processes of other programs: started with posix_spawn from a Windows command line, never through
// a shell, and watched through their handles.
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kernel/waitable.h"
#include "winshim/kernel.h"
#include "winshim/process.h"

extern char** environ;

namespace winshim {

std::vector<std::string> SplitCommandLine(const char* line) {
  std::vector<std::string> args;
  if (!line) return args;
  const char* p = line;
  auto blank = [](char c) { return c == ' ' || c == '\t'; };
  // The program name: up to the next blank, or between quotes; backslashes are plain characters.
  std::string first;
  if (*p == '"') {
    for (++p; *p && *p != '"'; ++p) first += *p;
    if (*p == '"') ++p;
  } else {
    for (; *p && !blank(*p); ++p) first += *p;
  }
  args.push_back(first);
  for (;;) {
    while (blank(*p)) ++p;
    if (!*p) break;
    std::string arg;
    bool quoted = false;
    while (*p && (quoted || !blank(*p))) {
      if (*p == '\\') {
        size_t n = 0;
        while (*p == '\\') ++n, ++p;
        if (*p == '"') {
          arg.append(n / 2, '\\');
          if (n % 2) {
            arg += '"';
            ++p;
          }
        } else {
          arg.append(n, '\\');
        }
      } else if (*p == '"') {
        ++p;
        if (quoted && *p == '"') {  // "" inside quotes: a quote character
          arg += '"';
          ++p;
        } else {
          quoted = !quoted;
        }
      } else {
        arg += *p++;
      }
    }
    args.push_back(arg);
  }
  return args;
}

std::string QuoteArgument(const std::string& arg) {
  if (!arg.empty() && arg.find_first_of(" \t\"") == std::string::npos) return arg;
  std::string out = "\"";
  size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    // Backslashes before a quote are doubled, and the quote itself escaped.
    out.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, '\\');  // the closing quote must stay a quote
  out += '"';
  return out;
}

namespace {

class ProcessObject : public Waitable {
 public:
  explicit ProcessObject(pid_t pid) : pid_(pid) {}
  ~ProcessObject() override { Poll(); }  // reaps an ended child; a running one is left alone

  // True once the process has ended (it is then reaped and its code kept).
  bool Poll(DWORD* code = nullptr) {
    std::lock_guard<std::mutex> lock(mu_);
    if (!done_) {
      int status = 0;
      pid_t r = waitpid(pid_, &status, WNOHANG);
      if (r == pid_) {
        done_ = true;
        if (terminated_) exitCode_ = terminateCode_;
        else if (WIFEXITED(status)) exitCode_ = static_cast<DWORD>(WEXITSTATUS(status));
        else if (WIFSIGNALED(status)) exitCode_ = 128u + static_cast<DWORD>(WTERMSIG(status));
      } else if (r < 0 && errno == ECHILD) {
        done_ = true;  // reaped elsewhere: its code is lost
        exitCode_ = terminated_ ? terminateCode_ : 0;
      }
    }
    if (code) *code = done_ ? exitCode_ : STILL_ACTIVE;
    return done_;
  }

  bool Terminate(UINT code) {
    std::lock_guard<std::mutex> lock(mu_);
    if (done_) return false;
    if (!terminated_) {
      terminated_ = true;
      terminateCode_ = code;
    }
    return kill(pid_, SIGKILL) == 0;
  }

  DWORD Wait(DWORD milliseconds) override {
    auto start = std::chrono::steady_clock::now();
    for (;;) {
      if (Poll()) return WAIT_OBJECT_0;
      auto waited = std::chrono::steady_clock::now() - start;
      if (milliseconds != INFINITE && waited >= std::chrono::milliseconds(milliseconds)) return WAIT_TIMEOUT;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }

  pid_t Pid() const { return pid_; }

 private:
  const pid_t pid_;
  std::mutex mu_;
  bool done_ = false;
  bool terminated_ = false;
  DWORD exitCode_ = STILL_ACTIVE;
  DWORD terminateCode_ = 0;
};

// The program file: a name with a folder as it is, a bare name in the starting directory only.
std::string ProgramPath(const std::string& name, const char* currentDirectory) {
  std::string path = NativePath(name.c_str());
  if (path.find('/') == std::string::npos) {
    std::string dir;
    if (currentDirectory && *currentDirectory) {
      dir = NativePath(currentDirectory);
    } else {
      char cwd[4096];
      if (!getcwd(cwd, sizeof cwd)) return {};
      dir = cwd;
    }
    if (!dir.empty() && dir.back() != '/') dir += '/';
    path = dir + path;
  }
  struct stat st {};
  if (stat(path.c_str(), &st) != 0 && path.find('.', path.rfind('/') + 1) == std::string::npos &&
      stat((path + ".exe").c_str(), &st) == 0)
    path += ".exe";
  return path;
}

BOOL Spawn(LPCSTR applicationName, LPSTR commandLine, LPVOID environment, LPCSTR currentDirectory,
           PROCESS_INFORMATION* info) {
  if (!info || (!applicationName && !commandLine)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::memset(info, 0, sizeof *info);
  std::vector<std::string> args = SplitCommandLine(commandLine ? commandLine : applicationName);
  const std::string program = ProgramPath(applicationName ? applicationName : args[0], currentDirectory);
  struct stat st {};
  if (program.empty() || stat(program.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return FALSE;
  }
  if (access(program.c_str(), X_OK) != 0) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // An environment block: NUL-terminated "name=value" texts, ended by an empty one.
  std::vector<char*> envp;
  if (environment)
    for (char* e = static_cast<char*>(environment); *e; e += std::strlen(e) + 1) envp.push_back(e);
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);  // handles are never inherited
  std::string dir = currentDirectory ? NativePath(currentDirectory) : std::string();
  if (!dir.empty()) posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
  pid_t pid = 0;
  // A process started meanwhile by another thread holds copies of this process's descriptors
  // until it execs, a program just written here among them: the program reads as busy for that
  // moment, which Windows knows nothing of. Only a writer that stays is a sharing violation.
  int rc = 0;
  for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);;) {
    rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environment ? envp.data() : environ);
    if (rc != ETXTBSY || std::chrono::steady_clock::now() >= until) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    SetLastError(rc == ENOENT   ? ERROR_FILE_NOT_FOUND
                 : rc == EACCES ? ERROR_ACCESS_DENIED
                 : rc == ETXTBSY ? ERROR_SHARING_VIOLATION
                                 : ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  auto process = std::make_shared<ProcessObject>(pid);
  info->hProcess = NewHandle(process);
  info->hThread = NewHandle(process);  // the primary thread ends with the process here
  info->dwProcessId = static_cast<DWORD>(pid);
  info->dwThreadId = static_cast<DWORD>(pid);
  return TRUE;
}

}  // namespace
}  // namespace winshim

BOOL CreateProcessA(LPCSTR applicationName, LPSTR commandLine, LPSECURITY_ATTRIBUTES, LPSECURITY_ATTRIBUTES, BOOL,
                    DWORD, LPVOID environment, LPCSTR currentDirectory, STARTUPINFOA*,
                    PROCESS_INFORMATION* processInformation) {
  return winshim::Spawn(applicationName, commandLine, environment, currentDirectory, processInformation);
}

BOOL CreateProcessAsUserA(HANDLE, LPCSTR applicationName, LPSTR commandLine, LPSECURITY_ATTRIBUTES,
                          LPSECURITY_ATTRIBUTES, BOOL, DWORD, LPVOID environment, LPCSTR currentDirectory,
                          STARTUPINFOA*, PROCESS_INFORMATION* processInformation) {
  return winshim::Spawn(applicationName, commandLine, environment, currentDirectory, processInformation);
}

BOOL GetExitCodeProcess(HANDLE process, LPDWORD exitCode) {
  auto p = winshim::LookupHandleAs<winshim::ProcessObject>(process);
  if (!p || !exitCode) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  p->Poll(exitCode);
  return TRUE;
}

BOOL TerminateProcess(HANDLE process, UINT exitCode) {
  auto p = winshim::LookupHandleAs<winshim::ProcessObject>(process);
  if (!p) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (!p->Terminate(exitCode)) {
    SetLastError(ERROR_ACCESS_DENIED);  // it has already ended
    return FALSE;
  }
  return TRUE;
}
