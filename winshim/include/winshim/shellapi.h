// Shell execution: opening links.
#pragma once
#include "winshim/windef.h"

// Opens an http: or https: URL (the file argument, operation "open" or null, no parameters) with the
// desktop's handler: xdg-open with the URL as its one argument, never through a shell. Anything else
// is refused with SE_ERR_ACCESSDENIED. Success answers a value above 32.
inline constexpr int SE_ERR_FNF = 2;
inline constexpr int SE_ERR_ACCESSDENIED = 5;
inline constexpr int SE_ERR_OOM = 8;
HINSTANCE ShellExecuteA(HWND owner, LPCSTR operation, LPCSTR file, LPCSTR parameters, LPCSTR directory,
                        int showCommand);

// File operations of the shell: only FO_DELETE, which removes each path of the source list (texts
// ended by an empty one) with everything below it, without following links and without any
// dialog. 0 on success, else an error code (ERROR_FILE_NOT_FOUND when a path is missing).
inline constexpr UINT FO_MOVE = 1;
inline constexpr UINT FO_COPY = 2;
inline constexpr UINT FO_DELETE = 3;
inline constexpr UINT FO_RENAME = 4;
inline constexpr WORD FOF_SILENT = 0x0004;
inline constexpr WORD FOF_NOCONFIRMATION = 0x0010;
inline constexpr WORD FOF_NOERRORUI = 0x0400;
struct SHFILEOPSTRUCTA {
  HWND hwnd;
  UINT wFunc;
  LPCSTR pFrom;
  LPCSTR pTo;
  WORD fFlags;
  BOOL fAnyOperationsAborted;
  LPVOID hNameMappings;
  LPCSTR lpszProgressTitle;
};
int SHFileOperationA(SHFILEOPSTRUCTA* op);
