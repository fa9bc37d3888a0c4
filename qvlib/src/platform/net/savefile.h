// Writing a file the player cannot afford to lose: the bytes go to a temporary file in the same
// folder, are checked, flushed to disk and renamed over the old file, so a crash or a full disk
// leaves either the old file or the new one, never a torn one.
#pragma once
#include <cstddef>

#include "base/str.h"

// name is a file-layer name ("user:hiscore.dat"); false when nothing was replaced.
bool SaveFileReplacing(const str& name, const void* bytes, size_t size);
