// Writing a file the player cannot afford to lose: the bytes go to a temporary file in the same
// folder, are read back and checked, flushed to disk and renamed over the old file, and the folder
// is flushed, so a crash or a full disk leaves either the old file or the new one, never a torn one.
#pragma once
#include <cstddef>

#include "base/str.h"

// name is a file-layer name ("user:hiscore.dat"); what names the contents in the log ("the
// previous <what> are kept"). False, logged, when the old file was kept.
bool SaveFileReplacing(const str& name, const void* bytes, size_t size, const char* what);
