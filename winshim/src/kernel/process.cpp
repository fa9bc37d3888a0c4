// Process exit, modules, directories, the version block, global memory and opening links.
#include "kernel/waitable.h"
#include "winshim/kernel.h"
#include "winshim/process.h"
#include "winshim/shellapi.h"
#include "winshim/testing.h"

#include <dlfcn.h>
#include <link.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// This is the process's environment, handed to posix_spawn so the URL opener inherits it.
extern char** environ;

namespace {

std::mutex gExitMu;
std::function<void(UINT)> gExitHandler;  // guarded by gExitMu

std::mutex gFolderMu;
std::string gProgramFolder;  // tests' replacement; guarded by gFolderMu

// Resolves /proc/self/exe, reading at most 4095 bytes; a failed read gives an empty string. When a
// test has set a program folder, that folder replaces the real one and only the file name is kept,
// so /usr/bin/app with folder /tmp/t becomes /tmp/t/app.
std::string ExecutablePath() {
  std::vector<char> buf(4096);
  ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size() - 1);
  if (n <= 0) return {};
  std::string path(buf.data(), static_cast<size_t>(n));
  std::lock_guard<std::mutex> lock(gFolderMu);
  if (gProgramFolder.empty()) return path;
  return gProgramFolder + path.substr(path.rfind('/'));
}

std::string ExecutableFolder() {
  std::string path = ExecutablePath();
  size_t slash = path.rfind('/');
  // The folder keeps its trailing slash, so /usr/bin/app gives /usr/bin/ and a file name can be
  // appended directly; a path without a slash, the empty one included, gives an empty folder.
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// Copies text into a caller's buffer the way the Win32 string getters do: on success the length
// without the NUL; when it does not fit, the length needed including the NUL.
DWORD CopyOut(const std::string& text, LPSTR buffer, DWORD size, bool truncate) {
  // The buffer needs room for the text and its NUL: for "abc", size 4 copies it and returns 3,
  // while size 3 falls through.
  if (buffer && size > text.size()) {
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    return static_cast<DWORD>(text.size());
  }
  // Truncation writes size-1 characters plus a NUL: "abcdef" into size 4 leaves "abc" and returns
  // 4.
  if (truncate && buffer && size > 0) {  // GetModuleFileName truncates and answers the size
    std::memcpy(buffer, text.data(), size - 1);
    buffer[size - 1] = 0;
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return size;
  }
  // Without truncation nothing is written and the return is the full length plus one, for example
  // 7 for "abcdef"; a null buffer always ends up here.
  SetLastError(ERROR_INSUFFICIENT_BUFFER);
  return static_cast<DWORD>(text.size() + 1);
}

bool EndsWithNoCase(const std::string& s, const char* suffix) {
  size_t n = std::strlen(suffix);
  // Compares only the last strlen(suffix) bytes, ignoring case, so "Plugin.DLL" matches ".dll".
  return s.size() >= n && strncasecmp(s.c_str() + s.size() - n, suffix, n) == 0;
}

// ---- version block ----
struct VersionData {
  // These defaults are what GetFileVersionInfoA reports until SetVersionBlock replaces them;
  // version[0] is the highest part and the text prints the parts in order.
  std::string productName = "Quillmark Application";
  std::string internalName;
  WORD version[4] = {1, 0, 0, 0};
};
std::mutex gVersionMu;
VersionData gVersion;

constexpr DWORD kVersionMagic = 0x56455253;  // marks a block filled by GetFileVersionInfoA
// This is the layout GetFileVersionInfoA copies into the caller's buffer and VerQueryValueA reads
// back; the magic lets VerQueryValueA refuse a block that GetFileVersionInfoA did not fill.
struct VersionInfoImage {
  DWORD magic;
  VS_FIXEDFILEINFO fixed;
  char productName[128];
  char internalName[128];
  char fileVersion[32];
};

// ---- global memory ----
struct GlobalBlock {
  // The header sits at the start of each GlobalAlloc allocation. The HGLOBAL is the header's own
  // address, and the caller's bytes begin sizeof(GlobalBlock)+16 bytes after it.
  uint32_t magic;
  SIZE_T size;
  int locks;
};
constexpr uint32_t kGlobalMagic = 0x474D454D;

// Accepts a handle only when its header carries the magic; a null handle gives null.
GlobalBlock* BlockOf(HGLOBAL mem) {
  if (!mem) return nullptr;
  auto* block = static_cast<GlobalBlock*>(mem);
  return block->magic == kGlobalMagic ? block : nullptr;
}

}  // namespace

void ExitProcess(UINT exitCode) {
  std::function<void(UINT)> handler;
  {
    std::lock_guard<std::mutex> lock(gExitMu);
    handler = gExitHandler;
  }
  // The handler is copied under the lock and run outside it, so it may replace itself; if it
  // returns, the process still exits below.
  if (handler) handler(exitCode);
  // Like ExitProcess on Windows: other threads stop where they are and the program's static destructors
  // do not run (they could race with those threads); buffered output is written out first, and the
  // named mutexes are left as closing their handles would leave them.
  winshim::LeaveNamedMutexes();
  std::fflush(nullptr);
  // Only the low eight bits survive as the exit status, so 256 ends with status 0 and 0x1FF with
  // 255.
  std::_Exit(static_cast<int>(exitCode & 0xFF));
}

namespace winshim::testing {
void SetExitProcessHandler(std::function<void(UINT)> handler) {
  std::lock_guard<std::mutex> lock(gExitMu);
  gExitHandler = std::move(handler);
}
void SetProgramFolder(const std::string& folder) {
  std::lock_guard<std::mutex> lock(gFolderMu);
  gProgramFolder = folder;
}
}  // namespace winshim::testing

namespace {

// A new reference to the loaded library whose file has this name, or null.
void* LoadedLibraryNamed(const std::string& fileName) {
  struct Search {
    const std::string* name;
    std::string path;
  } search{&fileName, {}};
  // Walks every library the loader has mapped and stops at the first whose file name after the
  // last slash equals the name exactly, with case mattering; entries with an empty name are
  // skipped.
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* data) -> int {
        auto* s = static_cast<Search*>(data);
        if (!info->dlpi_name || !*info->dlpi_name) return 0;
        const char* slash = std::strrchr(info->dlpi_name, '/');
        if (std::strcmp(slash ? slash + 1 : info->dlpi_name, s->name->c_str()) != 0) return 0;
        s->path = info->dlpi_name;
        return 1;
      },
      &search);
  // RTLD_NOLOAD loads nothing: it only returns the already-mapped library with one more reference,
  // which FreeLibrary can drop.
  return search.path.empty() ? nullptr : dlopen(search.path.c_str(), RTLD_NOW | RTLD_NOLOAD);
}

}  // namespace

HMODULE LoadLibraryA(LPCSTR fileName) {
  if (!fileName || !*fileName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::string name = fileName;
  for (char& c : name)
    if (c == '\\') c = '/';
  // Windows names map to host names, so "plug\\Ink.DLL" becomes "plug/Ink.so"; the suffix test
  // ignores case, but the rest of the name keeps its case.
  if (EndsWithNoCase(name, ".dll")) name = name.substr(0, name.size() - 4) + ".so";
  // A bare name is first a library already loaded under that file name (as a library names
  // itself), else one beside the program; never along a search path.
  if (name.find('/') == std::string::npos) {
    if (void* loaded = LoadedLibraryNamed(name)) return static_cast<HMODULE>(loaded);
    // ExecutableFolder ends in a slash, so "ink.so" next to /opt/app/prog becomes /opt/app/ink.so.
    name = ExecutableFolder() + name;
  }
  // RTLD_NOW resolves every symbol at load time, so a missing dependency fails here with
  // ERROR_MOD_NOT_FOUND rather than at the first call; each success adds a reference.
  void* module = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!module) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  return static_cast<HMODULE>(module);
}

FARPROC GetProcAddress(HMODULE module, LPCSTR procName) {
  if (!module || !procName) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  void* symbol = dlsym(module, procName);
  if (!symbol) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  return reinterpret_cast<FARPROC>(symbol);
}

BOOL FreeLibrary(HMODULE module) {
  // A dlclose failure, or a null module, becomes ERROR_INVALID_HANDLE; a success may leave the
  // library mapped while other references remain.
  if (!module || dlclose(module) != 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return TRUE;
}

// Only the program itself can be asked for, by passing null; any name, even the program's own, is
// answered as not found.
HMODULE GetModuleHandleA(LPCSTR moduleName) {
  if (moduleName) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  // The program itself; a non-null token that only GetModuleFileNameA understands.
  return reinterpret_cast<HMODULE>(static_cast<uintptr_t>(0x400000));
}

namespace {

// The file of a loaded library, found by asking the loader for each library it has: a handle
// that is not (or no longer) one of them is refused rather than looked into.
std::string LibraryPath(HMODULE module) {
  struct Search {
    void* handle;
    std::string path;
  } search{module, {}};
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* data) -> int {
        auto* s = static_cast<Search*>(data);
        if (!info->dlpi_name || !*info->dlpi_name) return 0;
        // Each mapped library is reopened with RTLD_NOLOAD to learn its handle and closed again at
        // once, so the search leaves every reference count as it was.
        void* h = dlopen(info->dlpi_name, RTLD_LAZY | RTLD_NOLOAD);
        if (!h) return 0;
        const bool match = h == s->handle;
        dlclose(h);
        if (match) s->path = info->dlpi_name;
        return match ? 1 : 0;
      },
      &search);
  return search.path;
}

}  // namespace

// Without the FROM_ADDRESS flag this is GetModuleHandleA. With the flag, moduleName is treated as
// an address and resolved to the library that contains it.
BOOL GetModuleHandleExA(DWORD flags, LPCSTR moduleName, HMODULE* module) {
  if (!module) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *module = nullptr;
  if (!(flags & GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS)) {
    *module = GetModuleHandleA(moduleName);
    return *module ? TRUE : FALSE;
  }
  Dl_info info{};
  if (!dladdr(moduleName, &info) || !info.dli_fname) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return FALSE;
  }
  // Both opens only look up libraries already mapped; the program's own handle is fetched just for
  // comparison, and its reference is dropped at once.
  void* h = dlopen(info.dli_fname, RTLD_LAZY | RTLD_NOLOAD);
  void* program = dlopen(nullptr, RTLD_LAZY | RTLD_NOLOAD);
  if (program) dlclose(program);
  // An address in the main program, or in a file that cannot be reopened, yields the program token
  // rather than a loader handle; GetModuleFileNameA tells the two kinds of HMODULE apart by that
  // token.
  if (!h || h == program) {
    if (h) dlclose(h);
    *module = GetModuleHandleA(nullptr);
    return TRUE;
  }
  // Without this flag, the returned handle keeps the reference that the NOLOAD open added.
  if (flags & GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT) dlclose(h);  // still loaded: the address is in it
  *module = static_cast<HMODULE>(h);
  return TRUE;
}

DWORD GetModuleFileNameA(HMODULE module, LPSTR fileName, DWORD size) {
  // Null and the program token both mean the executable; any other value has to be a handle the
  // loader currently knows, found through LibraryPath.
  if (module && module != GetModuleHandleA(nullptr)) {
    std::string path = LibraryPath(module);
    if (path.empty()) {
      SetLastError(ERROR_MOD_NOT_FOUND);
      return 0;
    }
    return CopyOut(path, fileName, size, true);
  }
  std::string path = ExecutablePath();
  if (path.empty()) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return 0;
  }
  return CopyOut(path, fileName, size, true);
}

DWORD GetCurrentDirectoryA(DWORD size, LPSTR buffer) {
  // The working directory is read into a 4096-byte buffer; getcwd fails for a longer path, and
  // that failure is reported as ERROR_PATH_NOT_FOUND.
  std::vector<char> buf(4096);
  if (!getcwd(buf.data(), buf.size())) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return 0;
  }
  // No truncation here: a buffer that is too small is left untouched, and the size needed,
  // counting the NUL, comes back.
  return CopyOut(buf.data(), buffer, size, false);
}

BOOL SetCurrentDirectoryA(LPCSTR path) {
  if (!path || !*path) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::string p = path;
  for (char& c : p)
    if (c == '\\') c = '/';
  // Any chdir failure, whatever its cause, is reported as ERROR_PATH_NOT_FOUND; a relative path is
  // taken from the current directory.
  if (chdir(p.c_str()) != 0) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return FALSE;
  }
  return TRUE;
}

LPSTR GetCommandLineA() {
  // Built once, on the first call, from the kernel's NUL-separated argument list. Each NUL becomes
  // a space and trailing spaces are dropped, so the arguments app and -x read "app -x". The static
  // string lives until the process ends, so the returned pointer stays valid.
  static std::string line = [] {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (char& c : all)
      if (c == 0) c = ' ';
    while (!all.empty() && all.back() == ' ') all.pop_back();
    return all;
  }();
  return line.data();
}

DWORD GetShortPathNameA(LPCSTR longPath, LPSTR shortPath, DWORD size) {
  if (!longPath) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::string native = longPath;
  for (char& c : native)
    if (c == '\\') c = '/';
  // Only existence is checked; the path is looked up with slashes but returned exactly as given,
  // backslashes included.
  if (access(native.c_str(), F_OK) != 0) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return 0;
  }
  return CopyOut(longPath, shortPath, size, false);
}

// These accept any period and report 0; the timer resolution is never changed.
UINT timeBeginPeriod(UINT) { return 0; }
UINT timeEndPeriod(UINT) { return 0; }

namespace {
// Zero means no replacement, so a test cannot make GetVersion report 0.
std::atomic<DWORD> gReportedVersion{0};  // a test's replacement
}  // namespace

namespace winshim::testing {
void SetReportedVersion(DWORD version) { gReportedVersion = version; }
}  // namespace winshim::testing

DWORD GetVersion() {
  if (DWORD v = gReportedVersion.load()) return v;
  // Low byte major, next byte minor, high word the build number.
  return 5u | (1u << 8) | (2600u << 16);
}

BOOL GetVersionExA(OSVERSIONINFOA* info) {
  // dwOSVersionInfoSize must be set by the caller and be at least sizeof(OSVERSIONINFOA). The
  // numbers filled in are fixed and ignore any version a test gave SetReportedVersion.
  if (!info || info->dwOSVersionInfoSize < sizeof(OSVERSIONINFOA)) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  info->dwMajorVersion = 5;
  info->dwMinorVersion = 1;
  info->dwBuildNumber = 2600;
  info->dwPlatformId = VER_PLATFORM_WIN32_NT;
  std::snprintf(info->szCSDVersion, sizeof info->szCSDVersion, "%s", "Service Pack 3");
  return TRUE;
}

namespace winshim {
// The strings are copied, so the caller's block need not outlive the call; null names become empty
// strings, which VerQueryValueA then treats as absent.
void SetVersionBlock(const VersionBlock& block) {
  std::lock_guard<std::mutex> lock(gVersionMu);
  gVersion.productName = block.productName ? block.productName : "";
  gVersion.internalName = block.internalName ? block.internalName : "";
  for (int i = 0; i < 4; ++i) gVersion.version[i] = block.version[i];
}
}  // namespace winshim

DWORD GetFileVersionInfoSizeA(LPCSTR fileName, LPDWORD handle) {
  if (handle) *handle = 0;
  // Any non-empty name gets the same size, whether or not the file exists, because every file
  // reports this process's single version block.
  if (!fileName || !*fileName) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return 0;
  }
  return sizeof(VersionInfoImage);
}

BOOL GetFileVersionInfoA(LPCSTR fileName, DWORD, DWORD size, LPVOID data) {
  if (!fileName || !data || size < sizeof(VersionInfoImage)) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  // The image is value-initialised, so the name fields are zero-filled past what snprintf writes;
  // the file name itself is never consulted.
  VersionInfoImage image{};
  image.magic = kVersionMagic;
  {
    std::lock_guard<std::mutex> lock(gVersionMu);
    image.fixed.dwSignature = 0xFEEF04BD;
    image.fixed.dwStrucVersion = 0x00010000;
    // MAKELONG puts its second argument in the high word, so version {1,2,3,4} gives MS
    // 0x00010002, LS 0x00030004 and the text 1.2.3.4.
    image.fixed.dwFileVersionMS = MAKELONG(gVersion.version[1], gVersion.version[0]);
    image.fixed.dwFileVersionLS = MAKELONG(gVersion.version[3], gVersion.version[2]);
    image.fixed.dwProductVersionMS = image.fixed.dwFileVersionMS;
    image.fixed.dwProductVersionLS = image.fixed.dwFileVersionLS;
    image.fixed.dwFileOS = 0x00040004;  // VOS_NT_WINDOWS32
    image.fixed.dwFileType = 1;         // VFT_APP
    // snprintf cuts a name longer than 127 bytes and always terminates it.
    std::snprintf(image.productName, sizeof image.productName, "%s", gVersion.productName.c_str());
    std::snprintf(image.internalName, sizeof image.internalName, "%s", gVersion.internalName.c_str());
    std::snprintf(image.fileVersion, sizeof image.fileVersion, "%u.%u.%u.%u", gVersion.version[0],
                  gVersion.version[1], gVersion.version[2], gVersion.version[3]);
  }
  // The whole image is copied, so a later SetVersionBlock call does not change a block already
  // fetched.
  std::memcpy(data, &image, sizeof image);
  return TRUE;
}

BOOL VerQueryValueA(LPCVOID block, LPCSTR subBlock, LPVOID* buffer, UINT* length) {
  // Nothing but the magic is checked, so the block must be one that GetFileVersionInfoA filled, at
  // least sizeof(VersionInfoImage) bytes long.
  if (!block || !subBlock || !buffer) return FALSE;
  auto* image = static_cast<VersionInfoImage*>(const_cast<void*>(block));
  if (image->magic != kVersionMagic) return FALSE;
  std::string key = subBlock;
  char* text = nullptr;
  // The root query, written "\\" or given empty, returns a pointer into the caller's own block at
  // its fixed-info part.
  if (key == "\\" || key.empty()) {
    *buffer = &image->fixed;
    if (length) *length = sizeof(VS_FIXEDFILEINFO);
    return TRUE;
  }
  static const char kPrefix[] = "\\StringFileInfo\\040904b0\\";
  // Only this one translation path is recognised; a path naming any other language or code page
  // fails.
  if (key.compare(0, sizeof kPrefix - 1, kPrefix) != 0) return FALSE;
  std::string name = key.substr(sizeof kPrefix - 1);
  if (name == "ProductName") text = image->productName;
  else if (name == "InternalName") text = image->internalName;
  else if (name == "FileVersion" || name == "ProductVersion") text = image->fileVersion;
  // An unknown name fails, and so does an empty field, so InternalName fails until SetVersionBlock
  // gives it text.
  if (!text || !*text) return FALSE;
  *buffer = text;
  if (length) *length = static_cast<UINT>(std::strlen(text) + 1);
  return TRUE;
}

HGLOBAL GlobalAlloc(UINT flags, SIZE_T bytes) {
  // One allocation holds the header, a 16-byte gap and the data. A zero-byte request still
  // reserves one byte, while GlobalSize reports the requested 0.
  auto* block = static_cast<GlobalBlock*>(std::malloc(sizeof(GlobalBlock) + 16 + (bytes ? bytes : 1)));
  if (!block) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  block->magic = kGlobalMagic;
  block->size = bytes;
  block->locks = 0;
  // Only the requested bytes are zeroed; without the flag, the data holds whatever malloc left
  // there.
  if (flags & GMEM_ZEROINIT) std::memset(reinterpret_cast<char*>(block) + sizeof(GlobalBlock) + 16, 0, bytes);
  return block;
}

LPVOID GlobalLock(HGLOBAL mem) {
  GlobalBlock* block = BlockOf(mem);
  if (!block) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  ++block->locks;
  // Every lock returns the same address, the first byte after the header and the gap; the count
  // only records nesting and never moves the data.
  return reinterpret_cast<char*>(block) + sizeof(GlobalBlock) + 16;
}

BOOL GlobalUnlock(HGLOBAL mem) {
  GlobalBlock* block = BlockOf(mem);
  if (!block) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // Extra unlocks stop at zero. The result is TRUE while the block stays locked and FALSE once the
  // count reaches zero, with the last error cleared so that case can be told apart from a failure.
  if (block->locks > 0) --block->locks;
  SetLastError(ERROR_SUCCESS);
  return block->locks > 0;
}

SIZE_T GlobalSize(HGLOBAL mem) {
  GlobalBlock* block = BlockOf(mem);
  return block ? block->size : 0;
}

HGLOBAL GlobalFree(HGLOBAL mem) {
  GlobalBlock* block = BlockOf(mem);
  // A handle without the magic, null included, comes back unchanged as the failure signal; a
  // successful free returns null.
  if (!block) return mem;
  block->magic = 0;
  std::free(block);
  return nullptr;
}

namespace {

bool IsWebUrl(const char* url) {
  if (strncasecmp(url, "http://", 7) != 0 && strncasecmp(url, "https://", 8) != 0) return false;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(url); *p; ++p)
    if (*p < 0x20 || *p == 0x7F) return false;  // no control bytes reach the handler
  return true;
}

}  // namespace

HINSTANCE ShellExecuteA(HWND, LPCSTR operation, LPCSTR file, LPCSTR parameters, LPCSTR, int) {
  auto result = [](intptr_t code) { return reinterpret_cast<HINSTANCE>(code); };
  // A null or empty verb means open; any other verb is refused.
  if (operation && *operation && std::strcmp(operation, "open") != 0) return result(SE_ERR_ACCESSDENIED);
  // Only a web URL with no extra parameters is passed on; documents, programs and everything else
  // get SE_ERR_ACCESSDENIED.
  if (!file || !IsWebUrl(file) || (parameters && *parameters)) return result(SE_ERR_ACCESSDENIED);
  const char* opener = std::getenv("WINSHIM_URL_OPENER");  // tests point this at a recorder
  // When set and non-empty, the environment variable replaces xdg-open.
  std::string program = (opener && *opener) ? opener : "xdg-open";
  std::string url = file;
  char* argv[] = {program.data(), url.data(), nullptr};
  pid_t pid = 0;
  // posix_spawnp looks up a bare program name along PATH, while a name containing a slash runs
  // from that exact path. The URL goes as a single argument with no shell in between, so none of
  // its characters are interpreted.
  int rc = program.find('/') == std::string::npos
               ? posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv, environ)
               : posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ);
  // Only a failed spawn is seen here; a child that starts and then fails still counts as success.
  if (rc != 0) return result(SE_ERR_FNF);
  // xdg-open returns quickly after handing the URL over; reap it so no zombie stays behind.
  std::thread([pid] {
    int status = 0;
    waitpid(pid, &status, 0);
  }).detach();
  return result(42);
}
