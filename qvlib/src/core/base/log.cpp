/*
 * Keeps the log state (path, write offset and listener) behind one mutex. LogPrintf formats the
 * message and hands it to the listener. It then reopens the file, writes one time-stamped line at
 * the stored offset and closes the file again. Once the offset passes 102400 bytes, writing jumps
 * back to 51200, so the start of the file stays and the rest is overwritten in a loop.
 */
#include "base/log.h"

#include <sys/stat.h>

#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <string>

namespace {

constexpr long kWrapAt = 102400;
constexpr long kWrapTo = 51200;
const char kWrapBanner[] = "\n\n\n\n ****************** LOG WRAP AROUND ******************\n\n\n\n";

// The state lives in plain std::strings: a str must not be shared between threads.
std::mutex& LogMutex() {
  // Allocated and never freed, so the mutex stays usable when logging happens during static
  // destruction.
  static auto* m = new std::mutex();
  return *m;
}
std::string& LogPath() {
  static auto* p = new std::string();
  return *p;
}
unsigned long gLogPosition = 0;
LogListener gListener = nullptr;
void* gListenerContext = nullptr;

std::string TimeText() {
  time_t now = std::time(nullptr);
  tm local{};
  localtime_r(&now, &local);
  char buf[64];
  // The layout of ctime, without its newline.
  size_t n = std::strftime(buf, sizeof buf, "%a %b %e %H:%M:%S %Y", &local);
  return std::string(buf, n);
}

}  // namespace

void SetLogDirectory(const char* dir) {
  if (dir && std::string(dir).rfind("__MEMORYMAX__", 0) == 0) return;
  std::lock_guard<std::mutex> lock(LogMutex());
  if (!dir) {
    LogPath().clear();
    return;
  }
  ::mkdir(dir, 0755);
  LogPath() = std::string(dir) + "/logfile.txt";
  std::remove(LogPath().c_str());
  gLogPosition = 0;
}

str GetLogPath() {
  std::lock_guard<std::mutex> lock(LogMutex());
  return str(LogPath().c_str());
}

void SetLogListener(LogListener listener, void* context) {
  std::lock_guard<std::mutex> lock(LogMutex());
  gListener = listener;
  gListenerContext = context;
}

void LogPrintf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  str message = str::VFormat(format, args);
  va_end(args);

  std::lock_guard<std::mutex> lock(LogMutex());
  if (gListener) gListener(message.CStr(), gListenerContext);
  if (LogPath().empty()) return;
  // "r+" keeps the earlier lines; "w" is only used to create a missing file.
  FILE* f = std::fopen(LogPath().c_str(), "r+");
  if (!f) f = std::fopen(LogPath().c_str(), "w");
  if (!f) return;
  std::string line = TimeText() + ": " + message.CStr() + "\n";
  // Example: an offset of 102500 seeks to 51200, writes the banner there, then the line; bytes
  // already past that point stay in the file.
  if (gLogPosition > static_cast<unsigned long>(kWrapAt)) {
    std::fseek(f, kWrapTo, SEEK_SET);
    gLogPosition = kWrapTo;
    std::fwrite(kWrapBanner, 1, sizeof kWrapBanner - 1, f);
  } else {
    std::fseek(f, static_cast<long>(gLogPosition), SEEK_SET);
  }
  std::fwrite(line.data(), 1, line.size(), f);
  long pos = std::ftell(f);
  // If ftell fails, the old offset stays.
  if (pos >= 0) gLogPosition = static_cast<unsigned long>(pos);
  std::fflush(f);
  std::fclose(f);
}

int GetMemoryUsed() { return 0; }
int GetMaxMemoryUsed() { return 0; }
