// Virtual file names and their real locations: the path table, the user/common/desktop roots and
// the per-user folders. Names are matched in lower case with '/' separators ('\' is accepted);
// disk locations keep their real letter case. Main thread only.
#pragma once
#include <map>

#include "base/str.h"

// Lower-cased virtual name -> location: a disk path, "@pack:offset,size" or "&address,size".
using TPathTable = std::map<str, str>;
TPathTable& GetPathTable();

const str& GetUserDataRoot();
const str& GetCommonDataRoot();
const str& GetDesktopRoot();
// Folders without a trailing separator; set once by the platform at start-up.
void SetUserDataRoot(const str& folder);
void SetCommonDataRoot(const str& folder);
void SetDesktopRoot(const str& folder);

// The lower-cased key of a virtual name ('\' becomes '/').
str PathKey(const str& name);

// The location of a virtual name, or empty. forReading: the read modes and FileExists.
str TranslatePath(const str& name, bool forReading);
bool FileExists(const str& name);
// Walks the path table's keys that begin with prefix; start with an empty current, call until false.
bool FileFindNext(const str& prefix, str& current, bool recurse);
// Absolute form of a path; empty on failure.
str GetFullPath(const char* name);
// 0 on success; the size needed when the buffer is too small; -1 on failure.
int GetDesktopFolder(char* buffer, int size);
// The game's data folder <appdata>/<publisher>/<gameName>/, made when missing. 0 on success; the
// length needed when the buffer is too small (nothing made); -1 on failure, including a publisher
// or game name holding a path separator or "..".
int GetAppDataFolder(bool common, const char* gameName, char* buffer, int size);

// Drops every path-table entry and all three roots (tests).
void ResetPathsForTesting();
