// The Setup API's cabinet iteration, over libmspack.
#pragma once
#include "winshim/windef.h"

inline constexpr UINT NO_ERROR = 0;
inline constexpr UINT SPFILENOTIFY_FILEINCABINET = 0x11;
inline constexpr UINT FILEOP_ABORT = 0;
inline constexpr UINT FILEOP_DOIT = 1;
inline constexpr UINT FILEOP_DOCOPY = 1;
inline constexpr UINT FILEOP_SKIP = 2;

struct FILE_IN_CABINET_INFO_A {
  LPCSTR NameInCabinet;
  DWORD FileSize;
  DWORD Win32Error;
  WORD DosDate;
  WORD DosTime;
  WORD DosAttribs;
  CHAR FullTargetName[MAX_PATH];
};
typedef UINT(WINAPI* PSP_FILE_CALLBACK_A)(LPVOID context, UINT notification, UINT_PTR param1, UINT_PTR param2);

// Calls the callback with SPFILENOTIFY_FILEINCABINET for each file (param1 the record, param2 the
// cabinet's path). FILEOP_DOCOPY extracts the file to the record's FullTargetName (either separator;
// ".exe" files with mode 0700, others 0600, never through a link); FILEOP_SKIP passes it by;
// FILEOP_ABORT stops (FALSE, ERROR_CANCELLED). A name that is absolute or climbs out with ".." is
// never offered. A cabinet that cannot be read, or a file that cannot be extracted whole (it is
// then removed), stops the walk with FALSE.
BOOL SetupIterateCabinetA(LPCSTR cabinetFile, DWORD reserved, PSP_FILE_CALLBACK_A callback, LPVOID context);
