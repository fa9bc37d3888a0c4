// The start-up asset scan and the exclusion list of names that must not be read.
#pragma once
#include <set>

#include "base/str.h"

std::set<str>& GetExcludedNames();
extern bool gFirstPeek;

// Reads final.txt (or firstpeek.txt) from the current folder, then enters the assets folder and,
// unless running embedded, the user and common data folders into the path table.
void ScanAssets();
// Tokens split at blanks, tabs, LF and CR, lower-cased; "-*" empties the set. True when "-*" came.
bool LoadExclusionList(const char* text, bool add);
bool IsNotExcluded(const str& name);
// Enters every file below folder: packs first, then loose files over them.
void ScanFolder(const str& folder, const str& prefix);
