// Processes, threads, synchronisation objects, modules, the version block and global memory.
#pragma once
#include <atomic>
#include <cstddef>
#include <string>
#include <vector>

#include "winshim/windef.h"

struct SECURITY_ATTRIBUTES {
  DWORD nLength;
  LPVOID lpSecurityDescriptor;
  BOOL bInheritHandle;
};
typedef SECURITY_ATTRIBUTES* LPSECURITY_ATTRIBUTES;
typedef DWORD(WINAPI* LPTHREAD_START_ROUTINE)(LPVOID);
// Cast to the real function type before calling.
typedef void(WINAPI* FARPROC)();

inline constexpr DWORD STILL_ACTIVE = 259;
inline constexpr int THREAD_PRIORITY_IDLE = -15;
inline constexpr int THREAD_PRIORITY_LOWEST = -2;
inline constexpr int THREAD_PRIORITY_BELOW_NORMAL = -1;
inline constexpr int THREAD_PRIORITY_NORMAL = 0;
inline constexpr int THREAD_PRIORITY_ABOVE_NORMAL = 1;
inline constexpr int THREAD_PRIORITY_HIGHEST = 2;
inline constexpr int THREAD_PRIORITY_TIME_CRITICAL = 15;
inline constexpr DWORD CREATE_SUSPENDED = 0x00000004;

// Every kernel handle of the stand-in closes here (also declared with the file calls).
BOOL CloseHandle(HANDLE handle);
DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds);

// Mutexes. A named mutex is shared between processes through a lock file, which goes when the last
// handle in the last process closes; GetLastError answers ERROR_ALREADY_EXISTS after creating one
// that another process (or this one) already holds open. Its owner excludes other processes too.
HANDLE CreateMutexA(LPSECURITY_ATTRIBUTES attributes, BOOL initialOwner, LPCSTR name);
BOOL ReleaseMutex(HANDLE mutex);

// Events (unnamed).
HANDLE CreateEventA(LPSECURITY_ATTRIBUTES attributes, BOOL manualReset, BOOL initialState, LPCSTR name);
BOOL SetEvent(HANDLE event);
BOOL ResetEvent(HANDLE event);

// Threads. Priorities are applied where the system permits and ignored otherwise.
HANDLE CreateThread(LPSECURITY_ATTRIBUTES attributes, SIZE_T stackSize, LPTHREAD_START_ROUTINE start,
                    LPVOID parameter, DWORD flags, LPDWORD threadId);
BOOL SetThreadPriority(HANDLE thread, int priority);
int GetThreadPriority(HANDLE thread);
BOOL GetExitCodeThread(HANDLE thread, LPDWORD exitCode);
namespace winshim {
// What a library's thread hands back only once none of the library's code runs on it any more:
// after the start routine given to CreateThread has returned, the thread's own code (outside every
// library) decrements lockCount (when given), then frees module (when given), as its last acts
// before the thread counts as ended. A library takes a module reference and a lock for a thread it
// starts and registers both here, so that the host can neither be told it may unload the library
// nor unmap it while the thread still returns through it (what FreeLibraryAndExitThread does on
// Windows). Registering again replaces what was registered. FALSE (nothing registered) on a
// thread CreateThread did not make.
BOOL ReleaseWhenThreadEnds(std::atomic<LONG>* lockCount, HMODULE module);
}  // namespace winshim
HANDLE GetCurrentThread();
DWORD GetCurrentThreadId();
DWORD GetCurrentProcessId();

// Process exit goes through one replaceable function (see testing.h).
[[noreturn]] void ExitProcess(UINT exitCode);
namespace winshim {
// What a program undoes when it ends without its own teardown: the stand-in ends it so when its
// display goes away (the X server ended, or closed this program's connection), with code 1 and
// one line on standard error, and a program may end so on its own (a second end signal). The
// functions undo what would outlive the program (a library's child process, its temporary files).
// They run once, the one added last first, on whichever thread met the end, while the program's
// other threads may be stopped anywhere: a function must not call windowing functions, nor wait
// without a bound for a lock that other code holds. Removing one while the functions run waits
// until the program has ended, so a library's code stays mapped; a function must not remove itself.
typedef void (*AbruptEndFunction)(void* context);
void AddAbruptEndFunction(AbruptEndFunction function, void* context);
void RemoveAbruptEndFunction(AbruptEndFunction function, void* context);
// Runs the functions, for a caller that ends the program right after. Only the first call runs
// them; a later one (another way of ending at the same moment) returns once they have run,
// waiting 10 s at most.
void RunAbruptEndFunctions();
}  // namespace winshim

// Console control events. SIGINT arrives as CTRL_C_EVENT and SIGTERM as CTRL_CLOSE_EVENT; the
// handlers run on a thread of their own, the one added last first, until one answers TRUE. When
// none does, the signal takes its default action (the process ends). Unlike Windows, a handled
// CTRL_CLOSE_EVENT does not end the process: it ends itself, in its own time.
typedef BOOL(WINAPI* PHANDLER_ROUTINE)(DWORD ctrlType);
inline constexpr DWORD CTRL_C_EVENT = 0;
inline constexpr DWORD CTRL_BREAK_EVENT = 1;
inline constexpr DWORD CTRL_CLOSE_EVENT = 2;
BOOL SetConsoleCtrlHandler(PHANDLER_ROUTINE handler, BOOL add);

// Modules. "name.dll" loads "name.so"; a bare name is a library already loaded under that name,
// else one in the program's folder. A library's DllMain,
// when it has one, is run by the library itself at load and unload with these reasons.
inline constexpr DWORD DLL_PROCESS_DETACH = 0;
inline constexpr DWORD DLL_PROCESS_ATTACH = 1;
HMODULE LoadLibraryA(LPCSTR fileName);
FARPROC GetProcAddress(HMODULE module, LPCSTR procName);
BOOL FreeLibrary(HMODULE module);
HMODULE GetModuleHandleA(LPCSTR moduleName);
// With GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, moduleName is an address inside the module wanted.
inline constexpr DWORD GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT = 0x2;
inline constexpr DWORD GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS = 0x4;
BOOL GetModuleHandleExA(DWORD flags, LPCSTR moduleName, HMODULE* module);
// The program's path, or the file a library was loaded from.
DWORD GetModuleFileNameA(HMODULE module, LPSTR fileName, DWORD size);
DWORD GetCurrentDirectoryA(DWORD size, LPSTR buffer);
BOOL SetCurrentDirectoryA(LPCSTR path);
LPSTR GetCommandLineA();
// Short (8.3) names do not exist here: the path itself, when it exists.
DWORD GetShortPathNameA(LPCSTR longPath, LPSTR shortPath, DWORD size);

// Processes of other programs. The command line is split by the Windows rules; the program is
// the application name, else the first argument; a name without a folder is looked up in the
// current directory only (never along PATH). The program is started directly (posix_spawn), never
// through a shell, with no handle but the standard three inherited. Both calls do the same here.
struct STARTUPINFOA {
  DWORD cb;
  LPSTR lpReserved;
  LPSTR lpDesktop;
  LPSTR lpTitle;
  DWORD dwX, dwY, dwXSize, dwYSize, dwXCountChars, dwYCountChars, dwFillAttribute, dwFlags;
  WORD wShowWindow;
  WORD cbReserved2;
  LPBYTE lpReserved2;
  HANDLE hStdInput, hStdOutput, hStdError;
};
struct PROCESS_INFORMATION {
  HANDLE hProcess;
  HANDLE hThread;
  DWORD dwProcessId;
  DWORD dwThreadId;
};
BOOL CreateProcessA(LPCSTR applicationName, LPSTR commandLine, LPSECURITY_ATTRIBUTES processAttributes,
                    LPSECURITY_ATTRIBUTES threadAttributes, BOOL inheritHandles, DWORD creationFlags,
                    LPVOID environment, LPCSTR currentDirectory, STARTUPINFOA* startupInfo,
                    PROCESS_INFORMATION* processInformation);
// The token is ignored: the new process runs as the calling user.
BOOL CreateProcessAsUserA(HANDLE token, LPCSTR applicationName, LPSTR commandLine,
                          LPSECURITY_ATTRIBUTES processAttributes, LPSECURITY_ATTRIBUTES threadAttributes,
                          BOOL inheritHandles, DWORD creationFlags, LPVOID environment, LPCSTR currentDirectory,
                          STARTUPINFOA* startupInfo, PROCESS_INFORMATION* processInformation);
// STILL_ACTIVE while the process runs; then its exit status (TerminateProcess's code when it was
// ended that way, 128 + the signal when a signal ended it otherwise).
BOOL GetExitCodeProcess(HANDLE process, LPDWORD exitCode);
BOOL TerminateProcess(HANDLE process, UINT exitCode);
namespace winshim {
// The arguments of a Windows command line, program name first.
std::vector<std::string> SplitCommandLine(const char* line);
// One argument written so that SplitCommandLine gives it back unchanged (quoted only when needed).
std::string QuoteArgument(const std::string& arg);
}  // namespace winshim

// Resources. A library registers its resources when it is loaded (winshim::RegisterResource) and
// withdraws them when it is unloaded; FindResourceA finds them by the module the data lies in.
// Names and types are texts, compared without regard to case.
HRSRC FindResourceA(HMODULE module, LPCSTR name, LPCSTR type);
DWORD SizeofResource(HMODULE module, HRSRC resource);
HGLOBAL LoadResource(HMODULE module, HRSRC resource);
LPVOID LockResource(HGLOBAL data);
namespace winshim {
void RegisterResource(const char* type, const char* name, const void* data, size_t size);
void UnregisterResource(const void* data);
}  // namespace winshim

// Timer resolution requests: the monotonic clock is always fine-grained, so they only succeed.
UINT timeBeginPeriod(UINT period);
UINT timeEndPeriod(UINT period);

// Windows version: the stand-in reports Windows XP (5.1, build 2600, service pack 3).
struct OSVERSIONINFOA {
  DWORD dwOSVersionInfoSize;
  DWORD dwMajorVersion;
  DWORD dwMinorVersion;
  DWORD dwBuildNumber;
  DWORD dwPlatformId;
  CHAR szCSDVersion[128];
};
inline constexpr DWORD VER_PLATFORM_WIN32_NT = 2;
DWORD GetVersion();
BOOL GetVersionExA(OSVERSIONINFOA* info);

// The program's version block, compiled in. Queries: "\\" (VS_FIXEDFILEINFO) and
// "\\StringFileInfo\\040904b0\\<Name>" for ProductName, InternalName, FileVersion, ProductVersion.
struct VS_FIXEDFILEINFO {
  DWORD dwSignature;
  DWORD dwStrucVersion;
  DWORD dwFileVersionMS;
  DWORD dwFileVersionLS;
  DWORD dwProductVersionMS;
  DWORD dwProductVersionLS;
  DWORD dwFileFlagsMask;
  DWORD dwFileFlags;
  DWORD dwFileOS;
  DWORD dwFileType;
  DWORD dwFileSubtype;
  DWORD dwFileDateMS;
  DWORD dwFileDateLS;
};
DWORD GetFileVersionInfoSizeA(LPCSTR fileName, LPDWORD handle);
BOOL GetFileVersionInfoA(LPCSTR fileName, DWORD handle, DWORD size, LPVOID data);
BOOL VerQueryValueA(LPCVOID block, LPCSTR subBlock, LPVOID* buffer, UINT* length);

namespace winshim {
// The version block the program reports. The program sets it once at start (before it is read);
// without that the block names "Quillmark Application" 1.0.0.0.
struct VersionBlock {
  const char* productName;
  const char* internalName;
  WORD version[4];
};
void SetVersionBlock(const VersionBlock& block);
}  // namespace winshim

// Global memory (clipboard blocks). Movable blocks are plain heap blocks here.
inline constexpr UINT GMEM_FIXED = 0x0000;
inline constexpr UINT GMEM_MOVEABLE = 0x0002;
inline constexpr UINT GMEM_ZEROINIT = 0x0040;
inline constexpr UINT GHND = GMEM_MOVEABLE | GMEM_ZEROINIT;
HGLOBAL GlobalAlloc(UINT flags, SIZE_T bytes);
LPVOID GlobalLock(HGLOBAL mem);
BOOL GlobalUnlock(HGLOBAL mem);
SIZE_T GlobalSize(HGLOBAL mem);
HGLOBAL GlobalFree(HGLOBAL mem);
