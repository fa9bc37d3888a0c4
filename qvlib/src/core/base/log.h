// The debug log: logfile.txt in one folder, one time-stamped line per call, wrapping around to
// stay near 100 KB. Safe to call from any thread.
#pragma once
#include "base/str.h"

// A text beginning with "__MEMORYMAX__" changes nothing; null turns the log off. Otherwise the
// folder is made (one level), an old logfile.txt is deleted and writing starts at offset 0.
void SetLogDirectory(const char* dir);
str GetLogPath();
void LogPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
int GetMemoryUsed();
int GetMaxMemoryUsed();

// Sees every formatted message (without the time stamp), with or without a log file; for tests
// and tools. Called under the log's lock: it must not log itself. Null removes it.
using LogListener = void (*)(const char* message, void* context);
void SetLogListener(LogListener listener, void* context);
