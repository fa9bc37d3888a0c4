// Mutexes, events, threads, modules, folders, version answers, links and process exit.
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "child.h"
#include "support/folders.h"
#include "winshim/testing.h"
#include "winshim/windows.h"

namespace {

std::string UniqueName(const char* base) { return std::string(base) + "_" + std::to_string(getpid()); }

// In a helper process: 1 when the named mutex already exists elsewhere, 0 when this process got it.
int ProbeMutex() {
  HANDLE h = CreateMutexA(nullptr, TRUE, shelltest::RoleVar("MUTEX_NAME").c_str());
  if (!h) return 2;
  const int existed = GetLastError() == ERROR_ALREADY_EXISTS ? 1 : 0;
  CloseHandle(h);  // the helper ends without the exit that leaves named mutexes
  return existed;
}
bool gProbeRole = shelltest::RegisterRole("probe-mutex", ProbeMutex);

TEST(NamedMutex, ASecondProcessSeesAlreadyExistsWhileTheFirstHoldsIt) {
  // The program folder path of a Windows install, with separators and a colon in it.
  std::string name = UniqueName("c:\\games\\marrow~1.exe_MUTEX");
  HANDLE mine = CreateMutexA(nullptr, TRUE, name.c_str());
  ASSERT_NE(mine, nullptr);
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  int pid = shelltest::SpawnRole("probe-mutex", {{"MUTEX_NAME", name}});
  ASSERT_GT(pid, 0);
  EXPECT_EQ(shelltest::WaitChild(pid), 1);
  // The same process creating it again also hears that it exists.
  HANDLE again = CreateMutexA(nullptr, TRUE, name.c_str());
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  CloseHandle(again);
  EXPECT_TRUE(CloseHandle(mine));
  pid = shelltest::SpawnRole("probe-mutex", {{"MUTEX_NAME", name}});
  EXPECT_EQ(shelltest::WaitChild(pid), 0);
}

TEST(NamedMutex, ALockFolderThatDoesNotExistYetIsCreated) {
  char base[] = "/tmp/lockdirXXXXXX";
  ASSERT_NE(mkdtemp(base), nullptr);
  const std::string folder = std::string(base) + "/locks";
  const char* old = std::getenv("WINSHIM_LOCK_DIR");
  const std::string saved = old ? old : "";
  setenv("WINSHIM_LOCK_DIR", folder.c_str(), 1);
  HANDLE h = CreateMutexA(nullptr, TRUE, UniqueName("fresh_lock_folder").c_str());
  EXPECT_NE(h, nullptr);
  if (h) CloseHandle(h);
  if (old) setenv("WINSHIM_LOCK_DIR", saved.c_str(), 1); else unsetenv("WINSHIM_LOCK_DIR");
  std::string cleanup = "rm -rf " + std::string(base);
  EXPECT_EQ(std::system(cleanup.c_str()), 0);
}

// A fresh lock folder for this process and the helpers it starts, removed with the object.
class FreshLockFolder {
 public:
  FreshLockFolder() {
    char base[] = "/tmp/lockdirXXXXXX";
    if (mkdtemp(base)) path_ = base;
    if (const char* old = std::getenv("WINSHIM_LOCK_DIR")) saved_ = old;
    had_ = std::getenv("WINSHIM_LOCK_DIR") != nullptr;
    setenv("WINSHIM_LOCK_DIR", path_.c_str(), 1);
  }
  ~FreshLockFolder() {
    if (had_) setenv("WINSHIM_LOCK_DIR", saved_.c_str(), 1);
    else unsetenv("WINSHIM_LOCK_DIR");
    if (!path_.empty()) std::system(("rm -rf '" + path_ + "'").c_str());
  }
  const std::string& path() const { return path_; }
  // The names of the files in it.
  std::vector<std::string> Files() const { return testsupport::FilesIn(path_); }

 private:
  std::string path_, saved_;
  bool had_ = false;
};

bool Exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

// Waits for the file to appear (sixty seconds at most).
bool AppearsWithin60s(const std::string& path) {
  for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
       std::chrono::steady_clock::now() < until; std::this_thread::sleep_for(std::chrono::milliseconds(5)))
    if (Exists(path)) return true;
  return Exists(path);
}

// In a helper process: opens the named mutex, says so (the file READY), holds it until the file
// RELEASE appears and closes it. 1 when it already existed, 0 when this process made it.
int HoldMutex() {
  HANDLE h = CreateMutexA(nullptr, FALSE, shelltest::RoleVar("MUTEX_NAME").c_str());
  if (!h) return 2;
  const int existed = GetLastError() == ERROR_ALREADY_EXISTS ? 1 : 0;
  std::ofstream(shelltest::RoleVar("READY")) << existed;
  if (!AppearsWithin60s(shelltest::RoleVar("RELEASE"))) return 4;
  CloseHandle(h);
  return existed;
}
bool gHoldRole = shelltest::RegisterRole("hold-mutex", HoldMutex);

TEST(NamedMutex, ItsFileGoesWithTheLastHandleInTheLastProcess) {
  FreshLockFolder locks;
  const std::string name = UniqueName("last_handle");
  HANDLE first = CreateMutexA(nullptr, FALSE, name.c_str());
  ASSERT_NE(first, nullptr);
  HANDLE second = CreateMutexA(nullptr, FALSE, name.c_str());
  ASSERT_NE(second, nullptr);
  ASSERT_EQ(locks.Files().size(), 1u);
  EXPECT_TRUE(CloseHandle(first));
  EXPECT_EQ(locks.Files().size(), 1u) << "a handle of this process is still open";

  const std::string ready = locks.path() + "/../" + name + ".ready", release = locks.path() + "/../" + name + ".go";
  int pid = shelltest::SpawnRole("hold-mutex", {{"MUTEX_NAME", name}, {"READY", ready}, {"RELEASE", release}});
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(AppearsWithin60s(ready));
  EXPECT_TRUE(CloseHandle(second));
  EXPECT_EQ(locks.Files().size(), 1u) << "the other process still has it open";
  std::ofstream(release) << 1;
  EXPECT_EQ(shelltest::WaitChild(pid), 1) << "the mutex already existed for it";
  EXPECT_EQ(locks.Files(), std::vector<std::string>{}) << "its last handle closed in the last process";
  std::remove(ready.c_str());
  std::remove(release.c_str());
}

// In a helper process: makes the named mutex and ends through ExitProcess with it open.
int ExitHoldingMutex() {
  if (!CreateMutexA(nullptr, TRUE, shelltest::RoleVar("MUTEX_NAME").c_str())) return 2;
  ExitProcess(0);
}
bool gExitHoldingRole = shelltest::RegisterRole("exit-holding-mutex", ExitHoldingMutex);

TEST(NamedMutex, AProgramThatExitsWithItOpenLeavesNoFile) {
  FreshLockFolder locks;
  int pid = shelltest::SpawnRole("exit-holding-mutex", {{"MUTEX_NAME", UniqueName("exit_holding")}});
  ASSERT_GT(pid, 0);
  EXPECT_EQ(shelltest::WaitChild(pid), 0);
  EXPECT_EQ(locks.Files(), std::vector<std::string>{}) << "the exit leaves it as closing it would";
}

// In a helper process: once the file GO is there, takes the named mutex again and again, as its
// creator (CREATE) or by waiting for it; while it owns it, it alone may hold the file OWNER. 3 when
// another process owned it at the same time, 2 when the mutex could not be had.
int ChurnMutex() {
  const std::string name = shelltest::RoleVar("MUTEX_NAME"), owner = shelltest::RoleVar("OWNER");
  const bool create = shelltest::RoleVar("CREATE") == "1";
  if (!AppearsWithin60s(shelltest::RoleVar("GO"))) return 4;
  for (int round = 0; round < 2000; ++round) {
    HANDLE h = CreateMutexA(nullptr, create ? TRUE : FALSE, name.c_str());
    if (!h) return 2;
    const bool owns = create ? GetLastError() != ERROR_ALREADY_EXISTS : WaitForSingleObject(h, INFINITE) == WAIT_OBJECT_0;
    if (owns) {
      const int fd = open(owner.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
      if (fd < 0) return 3;
      close(fd);
      unlink(owner.c_str());
      if (!create) ReleaseMutex(h);
    }
    CloseHandle(h);
  }
  return 0;
}
bool gChurnRole = shelltest::RegisterRole("churn-mutex", ChurnMutex);

struct ChurnCase {
  const char* name;
  bool create;  // owned as its creator; else by waiting for it
};

void PrintTo(const ChurnCase& c, std::ostream* out) { *out << c.name; }

class NamedMutexRace : public ::testing::TestWithParam<ChurnCase> {};

// Processes making, owning and closing one name as fast as they can: never two owners at once, and
// nothing left in the lock folder once all have closed it (a process that opened the file just as
// its last closer removed it must not take the lock on the removed file).
TEST_P(NamedMutexRace, NeverTwoOwnersAndNoFileLeft) {
  FreshLockFolder locks;
  const std::string name = UniqueName(GetParam().name);
  const std::string owner = locks.path() + "/../" + name + ".owner", go = locks.path() + "/../" + name + ".go";
  std::vector<int> pids;
  for (int i = 0; i < 3; ++i)
    pids.push_back(shelltest::SpawnRole("churn-mutex", {{"MUTEX_NAME", name},
                                                        {"OWNER", owner},
                                                        {"GO", go},
                                                        {"CREATE", GetParam().create ? "1" : "0"}}));
  std::ofstream(go) << 1;  // all at once
  for (int pid : pids) {
    ASSERT_GT(pid, 0);
    EXPECT_EQ(shelltest::WaitChild(pid), 0) << "3: two processes owned the mutex at once";
  }
  EXPECT_EQ(locks.Files(), std::vector<std::string>{});
  std::remove(owner.c_str());
  std::remove(go.c_str());
}

INSTANTIATE_TEST_SUITE_P(Owners, NamedMutexRace,
                         ::testing::Values(ChurnCase{"Created", true}, ChurnCase{"WaitedFor", false}),
                         [](const ::testing::TestParamInfo<ChurnCase>& info) { return std::string(info.param.name); });

TEST(Mutex, IsRecursiveAndOnlyTheOwnerReleases) {
  HANDLE m = CreateMutexA(nullptr, FALSE, nullptr);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);
  DWORD otherWait = 0;
  BOOL otherRelease = TRUE;
  std::thread([&] {
    otherWait = WaitForSingleObject(m, 5);
    otherRelease = ReleaseMutex(m);
  }).join();
  EXPECT_EQ(otherWait, WAIT_TIMEOUT);
  EXPECT_FALSE(otherRelease);
  EXPECT_TRUE(ReleaseMutex(m));
  EXPECT_TRUE(ReleaseMutex(m));
  EXPECT_FALSE(ReleaseMutex(m));
  std::thread([&] { otherWait = WaitForSingleObject(m, 0); ReleaseMutex(m); }).join();
  EXPECT_EQ(otherWait, WAIT_OBJECT_0);
  EXPECT_TRUE(CloseHandle(m));
  EXPECT_FALSE(CloseHandle(m));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_FAILED);
}

TEST(Event, AutoResetWakesOneAndManualStaysSet) {
  HANDLE autoEv = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  HANDLE manual = CreateEventA(nullptr, TRUE, TRUE, nullptr);
  EXPECT_EQ(WaitForSingleObject(autoEv, 0), WAIT_TIMEOUT);
  SetEvent(autoEv);
  EXPECT_EQ(WaitForSingleObject(autoEv, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(autoEv, 0), WAIT_TIMEOUT);
  EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);
  ResetEvent(manual);
  EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_TIMEOUT);
  CloseHandle(autoEv);
  CloseHandle(manual);
}

DWORD WINAPI WaitThenAnswer(LPVOID arg) {
  WaitForSingleObject(static_cast<HANDLE>(arg), INFINITE);
  return 77;
}

TEST(Threads, ExitCodeIsStillActiveUntilTheThreadEnds) {
  HANDLE go = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  DWORD id = 0;
  HANDLE t = CreateThread(nullptr, 0, WaitThenAnswer, go, 0, &id);
  ASSERT_NE(t, nullptr);
  EXPECT_NE(id, 0u);
  EXPECT_NE(id, GetCurrentThreadId());
  EXPECT_TRUE(SetThreadPriority(t, THREAD_PRIORITY_TIME_CRITICAL));  // best effort, never an error
  DWORD code = 0;
  ASSERT_TRUE(GetExitCodeThread(t, &code));
  EXPECT_EQ(code, STILL_ACTIVE);
  SetEvent(go);
  EXPECT_EQ(WaitForSingleObject(t, INFINITE), WAIT_OBJECT_0);
  GetExitCodeThread(t, &code);
  EXPECT_EQ(code, 77u);
  CloseHandle(t);
  CloseHandle(go);
}

// A library's thread: holds the test module and a lock, registered for release at its end.
struct EndOfThread {
  std::atomic<LONG> lock{1};
  std::string modulePath;
  bool registered = false;
  LONG lockAtReturn = -1;
  bool loadedAtReturn = false;
};

bool Loaded(const std::string& path) {
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (handle) dlclose(handle);
  return handle != nullptr;
}

DWORD WINAPI HoldUntilTheEnd(LPVOID arg) {
  auto* end = static_cast<EndOfThread*>(arg);
  HMODULE m = LoadLibraryA("winshim_testmod.dll");
  char path[4096] = {};
  if (m) GetModuleFileNameA(m, path, sizeof path);
  end->modulePath = path;
  end->registered = winshim::ReleaseWhenThreadEnds(&end->lock, m);
  end->lockAtReturn = end->lock;
  end->loadedAtReturn = Loaded(end->modulePath);
  return 5;
}

TEST(Threads, WhatAThreadHoldsIsReleasedOnlyAfterItsRoutineReturned) {
  EndOfThread end;
  HANDLE t = CreateThread(nullptr, 0, HoldUntilTheEnd, &end, 0, nullptr);
  ASSERT_NE(t, nullptr);
  ASSERT_EQ(WaitForSingleObject(t, INFINITE), WAIT_OBJECT_0);
  CloseHandle(t);
  ASSERT_TRUE(end.registered);
  ASSERT_FALSE(end.modulePath.empty());
  EXPECT_EQ(end.lockAtReturn, 1) << "held while the routine runs";
  EXPECT_TRUE(end.loadedAtReturn);
  EXPECT_EQ(end.lock, 0) << "released by the time the thread counts as ended";
  EXPECT_FALSE(Loaded(end.modulePath));

  std::atomic<LONG> lock{1};
  EXPECT_FALSE(winshim::ReleaseWhenThreadEnds(&lock, nullptr)) << "not a thread CreateThread made";
  EXPECT_EQ(lock, 1);
}

TEST(Modules, ADllNameLoadsTheSharedObjectBesideTheProgram) {
  HMODULE m = LoadLibraryA("winshim_testmod.dll");
  ASSERT_NE(m, nullptr);
  using Fn = int (*)();
  auto fn = reinterpret_cast<Fn>(GetProcAddress(m, "TestModuleAnswer"));
  ASSERT_NE(fn, nullptr);
  EXPECT_EQ(fn(), 42);
  EXPECT_EQ(GetProcAddress(m, "Missing"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);
  EXPECT_TRUE(FreeLibrary(m));
  EXPECT_EQ(LoadLibraryA("no_such_module.dll"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
}

TEST(Modules, ABareNameIsNotSearchedInTheCurrentFolder) {
  char cwd[4096];
  ASSERT_TRUE(GetCurrentDirectoryA(sizeof cwd, cwd));
  std::string dir = "/tmp/winshim_cwd_" + std::to_string(getpid());
  mkdir(dir.c_str(), 0700);
  {
    std::ifstream src("/proc/self/exe");  // any file will do: it must not even be tried
    std::ofstream(dir + "/planted.so") << "not a library";
  }
  ASSERT_TRUE(SetCurrentDirectoryA(dir.c_str()));
  EXPECT_EQ(LoadLibraryA("planted.dll"), nullptr);
  ASSERT_TRUE(SetCurrentDirectoryA(cwd));
  std::remove((dir + "/planted.so").c_str());
  rmdir(dir.c_str());
}

TEST(Process, ModulePathAndFolders) {
  char path[4096];
  DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
  ASSERT_GT(n, 0u);
  EXPECT_EQ(path[0], '/');
  EXPECT_NE(std::string(path).find("winshim_shell_test"), std::string::npos);
  char tiny[4];
  EXPECT_EQ(GetModuleFileNameA(nullptr, tiny, sizeof tiny), 4u);  // truncated
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  char cwd[4096];
  ASSERT_GT(GetCurrentDirectoryA(sizeof cwd, cwd), 0u);
  EXPECT_FALSE(SetCurrentDirectoryA("/no/such/folder/here"));
  char after[4096];
  GetCurrentDirectoryA(sizeof after, after);
  EXPECT_STREQ(cwd, after);
}

TEST(Process, ShortPathsAreTheLongOnesWhenTheyExist) {
  char out[64];
  EXPECT_EQ(GetShortPathNameA("/tmp", out, sizeof out), 4u);
  EXPECT_STREQ(out, "/tmp");
  EXPECT_EQ(GetShortPathNameA("/tmp", out, 3), 5u);  // the size needed, with the NUL
  EXPECT_EQ(GetShortPathNameA("/no/such/thing", out, sizeof out), 0u);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST(Process, VersionIsWindowsXp) {
  DWORD v = GetVersion();
  EXPECT_EQ(LOBYTE(v), 5);
  EXPECT_EQ(HIBYTE(v), 1);
  OSVERSIONINFOA info{};
  info.dwOSVersionInfoSize = sizeof info;
  ASSERT_TRUE(GetVersionExA(&info));
  EXPECT_EQ(info.dwMajorVersion, 5u);
  EXPECT_EQ(info.dwMinorVersion, 1u);
}

TEST(Process, VersionBlockAnswersTheQueriesTheProgramMakes) {
  winshim::SetVersionBlock({"Marrowby Mysteries", "marrowby-2.4", {2, 4, 0, 17}});
  char path[512];
  GetModuleFileNameA(nullptr, path, sizeof path);
  DWORD handle = 1;
  DWORD size = GetFileVersionInfoSizeA(path, &handle);
  ASSERT_GT(size, 0u);
  EXPECT_EQ(handle, 0u);
  std::vector<char> block(size);
  ASSERT_TRUE(GetFileVersionInfoA(path, 0, size, block.data()));
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT len = 0;
  ASSERT_TRUE(VerQueryValueA(block.data(), "\\", reinterpret_cast<LPVOID*>(&fixed), &len));
  char text[32];
  std::snprintf(text, sizeof text, "%d.%d.%d.%d", HIWORD(fixed->dwFileVersionMS), LOWORD(fixed->dwFileVersionMS),
                HIWORD(fixed->dwFileVersionLS), LOWORD(fixed->dwFileVersionLS));
  EXPECT_STREQ(text, "2.4.0.17");
  char* name = nullptr;
  ASSERT_TRUE(VerQueryValueA(block.data(), "\\StringFileInfo\\040904b0\\ProductName", reinterpret_cast<LPVOID*>(&name), &len));
  EXPECT_STREQ(name, "Marrowby Mysteries");
  ASSERT_TRUE(VerQueryValueA(block.data(), "\\StringFileInfo\\040904b0\\InternalName", reinterpret_cast<LPVOID*>(&name), &len));
  EXPECT_STREQ(name, "marrowby-2.4");
  EXPECT_FALSE(VerQueryValueA(block.data(), "\\StringFileInfo\\040904b0\\Comments", reinterpret_cast<LPVOID*>(&name), &len));
}

struct LinkCase {
  const char* url;
  bool opened;
};

class Links : public ::testing::TestWithParam<LinkCase> {};

TEST_P(Links, OnlyWebLinksReachTheOpenerAsOneArgument) {
  std::string dir = "/tmp/winshim_links_" + std::to_string(getpid());
  mkdir(dir.c_str(), 0700);
  std::string out = dir + "/args";
  std::string opener = dir + "/opener.sh";
  {
    std::ofstream s(opener);
    s << "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]' \"$a\"; done > '" << out << "'\n";
  }
  chmod(opener.c_str(), 0700);
  std::remove(out.c_str());
  setenv("WINSHIM_URL_OPENER", opener.c_str(), 1);
  const LinkCase& c = GetParam();
  auto r = reinterpret_cast<intptr_t>(ShellExecuteA(nullptr, "open", c.url, nullptr, nullptr, SW_SHOWNORMAL));
  unsetenv("WINSHIM_URL_OPENER");
  EXPECT_EQ(r > 32, c.opened) << c.url;
  std::string got;
  for (int i = 0; i < 500 && c.opened && got.empty(); ++i) {
    std::ifstream in(out);
    std::stringstream ss;
    ss << in.rdbuf();
    got = ss.str();
    if (got.empty()) usleep(10000);
  }
  if (c.opened) {
    EXPECT_EQ(got, std::string("[") + c.url + "]");
  }
  std::remove(out.c_str());
  std::remove(opener.c_str());
  rmdir(dir.c_str());
}

INSTANTIATE_TEST_SUITE_P(
    Urls, Links,
    ::testing::Values(LinkCase{"https://example.org/buy?x=1&y=2", true},
                      LinkCase{"http://example.org/a b;$(touch x)", true}, LinkCase{"HTTPS://EXAMPLE.ORG/", true},
                      LinkCase{"file:///etc/passwd", false}, LinkCase{"javascript:alert(1)", false},
                      LinkCase{"/bin/sh", false}, LinkCase{"iexplore.exe", false},
                      LinkCase{"http://example.org/\nsecond", false}, LinkCase{"", false}));

TEST(Links, ParametersAndOtherVerbsAreRefused) {
  EXPECT_LE(reinterpret_cast<intptr_t>(ShellExecuteA(nullptr, "open", "https://a.example", "-x", nullptr, 1)), 32);
  EXPECT_LE(reinterpret_cast<intptr_t>(ShellExecuteA(nullptr, "edit", "https://a.example", nullptr, nullptr, 1)), 32);
}

struct ExitCalled {
  UINT code;
};

TEST(Process, ExitGoesThroughTheReplaceableHandler) {
  winshim::testing::SetExitProcessHandler([](UINT code) { throw ExitCalled{code}; });
  try {
    ExitProcess(static_cast<UINT>(-1));
    FAIL() << "returned";
  } catch (const ExitCalled& e) {
    EXPECT_EQ(e.code, static_cast<UINT>(-1));
  }
  winshim::testing::SetExitProcessHandler({});
}

TEST(GlobalMemory, BlocksKeepTheirSizeAndLockCount) {
  HGLOBAL h = GlobalAlloc(GHND, 10);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(GlobalSize(h), 10u);
  auto* p = static_cast<unsigned char*>(GlobalLock(h));
  EXPECT_EQ(p[9], 0);
  EXPECT_FALSE(GlobalUnlock(h));
  EXPECT_EQ(GlobalFree(h), nullptr);
}

}  // namespace

namespace {

int ExitRole() {
  std::printf("exiting\n");  // pending output is flushed on the way out
  ExitProcess(static_cast<UINT>(-1));
}
bool gExitRole = shelltest::RegisterRole("exit-minus-one", ExitRole);

TEST(Process, RealExitGivesTheLowByteOfTheCode) {
  int pid = shelltest::SpawnRole("exit-minus-one", {});
  ASSERT_GT(pid, 0);
  EXPECT_EQ(shelltest::WaitChild(pid), 255);
}

}  // namespace

namespace {

std::mutex gCtrlMu;
std::vector<std::string> gCtrlCalls;

void RecordCtrl(const char* who, DWORD type) {
  std::lock_guard<std::mutex> lock(gCtrlMu);
  gCtrlCalls.push_back(std::string(who) + std::to_string(type));
}
BOOL WINAPI TakingHandler(DWORD type) {
  RecordCtrl("take", type);
  return TRUE;
}
BOOL WINAPI PassingHandler(DWORD type) {
  RecordCtrl("pass", type);
  return FALSE;
}

// Waits for the handlers' thread to have made n calls; what it recorded.
std::vector<std::string> CtrlCalls(size_t n) {
  for (int i = 0; i < 2000; ++i) {
    {
      std::lock_guard<std::mutex> lock(gCtrlMu);
      if (gCtrlCalls.size() >= n) {
        std::vector<std::string> out;
        out.swap(gCtrlCalls);
        return out;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  std::lock_guard<std::mutex> lock(gCtrlMu);
  return gCtrlCalls;
}

// SIGINT and SIGTERM reach the console handlers on their own thread, the one added last first,
// until one takes the event.
TEST(ConsoleControl, SignalsReachHandlersLastAddedFirstUntilOneTakesIt) {
  ASSERT_TRUE(SetConsoleCtrlHandler(&TakingHandler, TRUE));
  ASSERT_TRUE(SetConsoleCtrlHandler(&PassingHandler, TRUE));
  raise(SIGINT);
  EXPECT_EQ(CtrlCalls(2), (std::vector<std::string>{"pass0", "take0"}));
  raise(SIGTERM);
  EXPECT_EQ(CtrlCalls(2), (std::vector<std::string>{"pass2", "take2"}));
  EXPECT_TRUE(SetConsoleCtrlHandler(&PassingHandler, FALSE));
  EXPECT_FALSE(SetConsoleCtrlHandler(&PassingHandler, FALSE)) << "not registered any more";
  raise(SIGINT);
  EXPECT_EQ(CtrlCalls(1), (std::vector<std::string>{"take0"}));
  EXPECT_TRUE(SetConsoleCtrlHandler(&TakingHandler, FALSE));
  EXPECT_FALSE(SetConsoleCtrlHandler(nullptr, TRUE));
}

// Two ways of ending at the same moment (a lost display, a second end signal), on two threads.
[[noreturn]] void EndAbruptlyOnTwoThreads() {
  const auto undo = [](void*) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    std::fprintf(stderr, "undone\n");
  };
  winshim::AddAbruptEndFunction(undo, nullptr);
  const auto end = [] {
    winshim::RunAbruptEndFunctions();
    std::fprintf(stderr, "may end\n");
  };
  std::thread first(end), second(end);
  first.join();
  second.join();
  std::_Exit(0);
}

// What would outlive the program is undone once, and neither way of ending goes on to end the
// program before it is.
TEST(AbruptEnd, TwoWaysAtOnceUndoOnceBeforeEitherEnds) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(EndAbruptlyOnTwoThreads(), testing::ExitedWithCode(0), "^undone\nmay end\nmay end\n$");
}

// A signal that comes while exit runs the static destructors (as when the X server goes away
// together with a SIGTERM: Xlib ends the process from inside the event pump) still reaches the
// handlers. The helper process ends through exit; after every static destructor has run, its
// last destructor raises SIGTERM and waits for the handler's word on a pipe.
int gAtExitPipe[2] = {-1, -1};
bool gSignalAtExit = false;

BOOL WINAPI AtExitHandler(DWORD) {
  const char byte = 1;
  return write(gAtExitPipe[1], &byte, 1) == 1;
}

__attribute__((destructor)) void SignalAfterStaticDestructors() {
  if (!gSignalAtExit) return;
  raise(SIGTERM);
  pollfd p{gAtExitPipe[0], POLLIN, 0};
  char byte = 0;
  // A bound only against a lost dispatch thread; the handler answers at once.
  if (poll(&p, 1, 20000) != 1 || read(gAtExitPipe[0], &byte, 1) != 1) _exit(3);
}

int SignalDuringExitRole() {
  if (pipe(gAtExitPipe) != 0 || !SetConsoleCtrlHandler(&AtExitHandler, TRUE)) return 2;
  gSignalAtExit = true;
  std::exit(0);
}
bool gSignalDuringExitRole = shelltest::RegisterRole("signal-during-exit", SignalDuringExitRole);

TEST(ConsoleControl, ASignalWhileTheProcessEndsStillReachesTheHandler) {
  int pid = shelltest::SpawnRole("signal-during-exit", {});
  ASSERT_GT(pid, 0);
  EXPECT_EQ(shelltest::WaitChild(pid), 0) << "ended by a signal or a crash (-1), or the handler never ran (3)";
}

}  // namespace
