// Files, file mappings, folder listings, full paths and folders. Paths accept both '\' and '/'.
#pragma once
#include "winshim/windef.h"

struct SECURITY_ATTRIBUTES;
typedef SECURITY_ATTRIBUTES* LPSECURITY_ATTRIBUTES;

inline constexpr DWORD GENERIC_READ = 0x80000000u;
inline constexpr DWORD GENERIC_WRITE = 0x40000000u;
inline constexpr DWORD FILE_SHARE_READ = 0x1;
inline constexpr DWORD FILE_SHARE_WRITE = 0x2;
inline constexpr DWORD CREATE_NEW = 1;
inline constexpr DWORD CREATE_ALWAYS = 2;
inline constexpr DWORD OPEN_EXISTING = 3;
inline constexpr DWORD OPEN_ALWAYS = 4;
inline constexpr DWORD TRUNCATE_EXISTING = 5;
inline constexpr DWORD FILE_ATTRIBUTE_READONLY = 0x01;
inline constexpr DWORD FILE_ATTRIBUTE_HIDDEN = 0x02;
inline constexpr DWORD FILE_ATTRIBUTE_DIRECTORY = 0x10;
inline constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x80;
inline constexpr DWORD INVALID_FILE_SIZE = 0xFFFFFFFFu;
inline constexpr DWORD INVALID_FILE_ATTRIBUTES = 0xFFFFFFFFu;
inline constexpr DWORD PAGE_READONLY = 0x02;
inline constexpr DWORD SEC_COMMIT = 0x08000000u;
inline constexpr DWORD FILE_MAP_READ = 0x0004;
inline constexpr DWORD ERROR_FILE_INVALID = 1006;

struct FILETIME {
  DWORD dwLowDateTime;
  DWORD dwHighDateTime;
};

struct WIN32_FIND_DATAA {
  DWORD dwFileAttributes;
  FILETIME ftCreationTime;
  FILETIME ftLastAccessTime;
  FILETIME ftLastWriteTime;
  DWORD nFileSizeHigh;
  DWORD nFileSizeLow;
  DWORD dwReserved0;
  DWORD dwReserved1;
  CHAR cFileName[MAX_PATH];
  CHAR cAlternateFileName[14];
};
typedef WIN32_FIND_DATAA* LPWIN32_FIND_DATAA;

BOOL CloseHandle(HANDLE handle);

// Read access only (GENERIC_READ); other access rights fail with ERROR_ACCESS_DENIED.
// A missing file gives INVALID_HANDLE_VALUE and ERROR_FILE_NOT_FOUND (or ERROR_PATH_NOT_FOUND).
HANDLE CreateFileA(LPCSTR fileName, DWORD access, DWORD shareMode, LPSECURITY_ATTRIBUTES security,
                   DWORD creationDisposition, DWORD flags, HANDLE templateFile);
DWORD GetFileSize(HANDLE file, LPDWORD sizeHigh);

// Read-only mappings of whole files: a 0-byte file gives NULL and ERROR_FILE_INVALID.
HANDLE CreateFileMappingA(HANDLE file, LPSECURITY_ATTRIBUTES security, DWORD protect, DWORD maxSizeHigh,
                          DWORD maxSizeLow, LPCSTR name);
LPVOID MapViewOfFile(HANDLE mapping, DWORD access, DWORD offsetHigh, DWORD offsetLow, SIZE_T bytes);
BOOL UnmapViewOfFile(LPCVOID view);

// Pattern "folder/*" or "folder\*" (or a folder ending in a separator followed by "*"); "." and ".."
// are listed like any entry. A missing folder gives INVALID_HANDLE_VALUE.
HANDLE FindFirstFileA(LPCSTR pattern, LPWIN32_FIND_DATAA data);
BOOL FindNextFileA(HANDLE find, LPWIN32_FIND_DATAA data);
BOOL FindClose(HANDLE find);

// Absolute form of a path, "." and ".." resolved lexically, '/' separators; no existence check.
// Returns the length, or the size needed (NUL included) when the buffer is too small, 0 on failure.
DWORD GetFullPathNameA(LPCSTR fileName, DWORD bufferLength, LPSTR buffer, LPSTR* filePart);
// Fails with ERROR_ALREADY_EXISTS for an existing folder, ERROR_PATH_NOT_FOUND for a missing parent.
BOOL CreateDirectoryA(LPCSTR path, LPSECURITY_ATTRIBUTES security);
DWORD GetFileAttributesA(LPCSTR fileName);
// The user's own temporary folder, ending in a separator: "winshim-<uid>" in $TMPDIR (else /tmp),
// made with mode 0700. A folder there that is not the user's, or that others may enter, is
// refused (0, ERROR_ACCESS_DENIED). Too small a buffer: the size needed, NUL included.
DWORD GetTempPathA(DWORD size, LPSTR buffer);
