// Special folders, over the XDG folders: the desktop is $XDG_DESKTOP_DIR or $HOME/Desktop; the
// per-user application data is $XDG_DATA_HOME or $HOME/.local/share; the all-users application
// data is $WINSHIM_COMMON_DIR when set, else $XDG_DATA_HOME/common.
#pragma once
#include "winshim/windef.h"

inline constexpr int CSIDL_DESKTOP = 0x0000;
inline constexpr int CSIDL_PERSONAL = 0x0005;
inline constexpr int CSIDL_APPDATA = 0x001A;
inline constexpr int CSIDL_LOCAL_APPDATA = 0x001C;
inline constexpr int CSIDL_COMMON_APPDATA = 0x0023;

// Writes the folder (no trailing separator, at most MAX_PATH bytes with the NUL) and returns TRUE;
// with create set a missing folder is made, parents included. FALSE when the folder is unknown,
// missing (without create) or cannot be made.
BOOL SHGetSpecialFolderPathA(HWND owner, LPSTR path, int csidl, BOOL create);
