// Minimal stand-ins for services of other areas (see netseams.h).
#include "net/netseams.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <map>
#include <mutex>
#include <random>

namespace netseam {

namespace {

std::mutex gLogMutex;
std::function<void(const char*)> gLogSink;

std::mutex gConfigMutex;
std::map<str, str>& Config() {
  static std::map<str, str> map;
  return map;
}

std::mutex gRootMutex;
std::string gUserRoot;

}  // namespace

void LogPrintf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  char line[2048];
  vsnprintf(line, sizeof line, format, args);
  va_end(args);
  std::lock_guard<std::mutex> lock(gLogMutex);
  if (gLogSink) gLogSink(line);
}

void SetLogSink(std::function<void(const char*)> sink) {
  std::lock_guard<std::mutex> lock(gLogMutex);
  gLogSink = std::move(sink);
}

str CreateGuidString() {
  static std::mutex m;
  static std::random_device device;
  std::lock_guard<std::mutex> lock(m);
  uint32_t w[4];
  for (uint32_t& x : w) x = device();
  w[1] = (w[1] & 0xFFFF0FFFu) | 0x00004000u;  // version 4, as the system makes them
  return str::Format("%08x%08x%08x%08x", w[0], w[1], w[2], w[3]);
}

struct TFile {
  FILE* f = nullptr;
};

void SetUserDataRoot(const str& folder) {
  std::lock_guard<std::mutex> lock(gRootMutex);
  gUserRoot = folder.CStr();
}

str TranslatePath(const str& name, bool forReading) {
  std::string n = name.CStr();
  if (n.rfind("::", 0) == 0) {
    std::string path = n.substr(2);
    return access(path.c_str(), R_OK) == 0 ? str(path.c_str()) : str();
  }
  std::string lower = n;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (lower.rfind("user:", 0) == 0) {
    std::string root;
    {
      std::lock_guard<std::mutex> lock(gRootMutex);
      root = gUserRoot;
    }
    if (root.empty()) return str();
    std::string path = root + "/" + lower.substr(5);
    if (forReading && access(path.c_str(), R_OK | W_OK) != 0) return str();
    return str(path.c_str());
  }
  return str();
}

TFile* FileOpen(const str& name, int mode) {
  static const char* kModes[] = {"rb", "rb", "wb", "wb", "ab", "ab"};
  if (mode < 0 || mode > 5) return nullptr;
  bool reading = mode < 2;
  str path = TranslatePath(name, reading);
  if (path.IsEmpty()) return nullptr;
  if (!reading) {  // missing folder: one level is created
    std::string p = path.CStr();
    size_t slash = p.rfind('/');
    if (slash != std::string::npos && slash > 0) mkdir(p.substr(0, slash).c_str(), 0700);
  }
  FILE* f = fopen(path.CStr(), kModes[mode]);
  if (!f) return nullptr;
  return new TFile{f};
}

void FileClose(TFile* file) {
  if (!file) return;
  if (file->f) fclose(file->f);
  delete file;
}

int FileRead(TFile* file, void* buffer, int count) {
  if (!file || count <= 0) return 0;
  return static_cast<int>(fread(buffer, 1, static_cast<size_t>(count), file->f));
}

int FileWrite(TFile* file, const void* buffer, int count) {
  if (!file || count <= 0) return 0;
  return static_cast<int>(fwrite(buffer, 1, static_cast<size_t>(count), file->f));
}

void FileSeek(TFile* file, int offset, int origin) {
  if (!file) return;
  static const int kOrigins[] = {SEEK_CUR, SEEK_SET, SEEK_END};
  if (origin < 0 || origin > 2) return;
  fseek(file->f, offset, kOrigins[origin]);
}

int FileTell(TFile* file) { return file ? static_cast<int>(ftell(file->f)) : -1; }

str GetConfig(const str& name) {
  std::lock_guard<std::mutex> lock(gConfigMutex);
  auto it = Config().find(name);
  return it == Config().end() ? str() : it->second;
}

void SetConfig(const str& name, const str& value) {
  std::lock_guard<std::mutex> lock(gConfigMutex);
  Config()[name] = value;
}

}  // namespace netseam
