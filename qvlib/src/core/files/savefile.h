// Writing a file the player cannot afford to lose: the bytes go to a temporary file of their own in
// the same folder, are read back and checked, flushed to disk and renamed over the old file, and the
// folder is flushed, so a crash or a full disk leaves either the old file or the new one, never a
// torn one. The file replaced is kept as "<file>.bak", the previous good generation; a file found
// damaged is moved aside to "<file>.bad", where no later save overwrites it.
#pragma once
#include <cstddef>

#include "base/str.h"

// name is a file-layer name ("user:hiscore.dat"); what names the contents in the log ("the
// previous <what> are kept"). False, logged, when the old file was kept.
bool SaveFileReplacing(const str& name, const void* bytes, size_t size, const char* what);

// The file-layer name of the previous generation of name.
str BackupFileName(const str& name);

// Moves a damaged file out of the way of later saves, to "<file>.bad" or, when that is taken by an
// earlier damaged file, "<file>.bad1" ... "<file>.bad9". Logged; false when it stays in place.
bool SetDamagedFileAside(const str& name, const char* what);

// Removes temporaries that saves of name left behind in processes that no longer run.
void RemoveLeftoverTemporaries(const str& name);
