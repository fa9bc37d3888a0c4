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
