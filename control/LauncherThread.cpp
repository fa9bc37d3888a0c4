// The launcher thread: unpacks the carried game into a private folder, starts it inside the
// control window, waits for it to end and removes the folder again.
#include <memory>
#include <string>

#include "COrvandelMarrowbyControl.h"
#include "GameLauncher.h"

namespace {

// The program that hosts the control, for the game's links; empty when it cannot be had.
std::string HostProgram() {
  char path[MAX_PATH];
  char shortPath[MAX_PATH];
  const DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return {};
  const DWORD m = GetShortPathNameA(path, shortPath, MAX_PATH);
  return m == 0 || m >= MAX_PATH ? std::string() : std::string(shortPath);
}

}  // namespace

DWORD WINAPI COrvandelMarrowbyControl::LauncherThreadStart(LPVOID param) {
  winshim::atl::Module& module = static_cast<LaunchRequest*>(param)->control->ServerModule();
  // The thread's own reference on the library and the lock CreateControlWindow took for it are
  // released by the thread's end, outside the library, once this function has returned: a host
  // told it may unload the library never unmaps code this thread still runs.
  HMODULE self = LoadLibraryA("MarrowbyWeb.1.0.0.9.dll");
  if (winshim::ReleaseWhenThreadEnds(module.LockCounter(), self)) return LauncherThread(param);
  const DWORD code = LauncherThread(param);  // not a thread of the stand-in's: release here
  module.Unlock();
  if (self) FreeLibrary(self);
  return code;
}

DWORD WINAPI COrvandelMarrowbyControl::LauncherThread(LPVOID param) {
  std::unique_ptr<LaunchRequest> request(static_cast<LaunchRequest*>(param));
  COrvandelMarrowbyControl* control = request->control;
  const HWND window = request->window;
  const std::string arguments = marrowbyweb::BuildGameArguments(request->parameters, window, HostProgram());

  UnpackRecord record;
  // A host that ends at once, without the teardown (its display lost, a second end signal): the
  // game and the folder must not outlive it, nor the files of an unpack it ended half-way through.
  winshim::AddAbruptEndFunction(&EndGameAndRemoveFolder, &record);
  HMODULE self = LoadLibraryA("MarrowbyWeb.1.0.0.9.dll");
  const bool unpacked = UnpackGameCabinet(record, self);
  if (self) FreeLibrary(self);

  if (unpacked) {
    // The program by its absolute path in the private folder, never by a bare name.
    std::string commandLine = winshim::QuoteArgument(std::string(record.unpackFolder) + "marrowbycode.exe") + " " +
                              arguments;
    {
      std::lock_guard<std::mutex> lock(control->processMutex);
      if (!control->stopRequested && window && IsWindow(window)) {
        STARTUPINFOA startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION info{};
        // Not started once an abrupt end is undoing the run; started, it is that end's to stop.
        const std::lock_guard<std::timed_mutex> busy(record.busy);
        const BOOL started =
            !record.stopped.load() &&
            ((GetVersion() & 0xFF) < 6
                 ? CreateProcessA(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                  record.unpackFolder, &startup, &info)
                 : CreateProcessAsUserA(nullptr, nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                        record.unpackFolder, &startup, &info));
        if (started) {
          CloseHandle(info.hThread);
          record.game = info.hProcess;
          control->gameProcess = info.hProcess;
          control->gameStarted = true;
        }
      }
    }
    if (window && IsWindow(window)) InvalidateRect(window, nullptr, TRUE);

    if (control->gameStarted) {
      bool told = false;
      for (;;) {
        Sleep(100);
        // The control hears of the game's window a round after it was first seen, when the game
        // has surely shown it: only a shown window can take the keyboard.
        if (control->gameWindowSeen && !told) {
          PostMessageA(window, kGameWindowShown, 0, 0);
          told = true;
        }
        if (!control->gameWindowSeen && IsWindow(window)) control->gameWindowSeen = ::GetWindow(window, GW_CHILD);
        DWORD code = 0;
        std::lock_guard<std::mutex> lock(control->processMutex);
        if (!GetExitCodeProcess(control->gameProcess, &code) || code != STILL_ACTIVE) break;
      }
      std::lock_guard<std::mutex> lock(control->processMutex);
      record.game = nullptr;
      CloseHandle(control->gameProcess);
      control->gameProcess = nullptr;
    }
    DeleteFolderTree(record.unpackFolder);
  }
  winshim::RemoveAbruptEndFunction(&EndGameAndRemoveFolder, &record);
  // The last act on the object: teardown may free it from here on. The repaint comes after it,
  // through the thread's own copy of the handle, so the paint it causes sees the ended launcher.
  control->launcherEnded = true;
  if (window && IsWindow(window)) InvalidateRect(window, nullptr, TRUE);
  return 0;
}
