// Engine services that the online code calls and that other areas provide. Until an area
// lands, a minimal stand-in under the service's own name lives in namespace netseam; the
// using-declarations below are what the online code sees, so switching to the real service
// is a change of this header only.
#pragma once
#include <cstdint>
#include <functional>

#include "base/str.h"

namespace netseam {

// Debug log: one printf-style line per call.
void LogPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Tests only: receives every formatted line (without time stamp); empty = drop lines.
void SetLogSink(std::function<void(const char*)> sink);

// A new GUID as 32 lower-case hexadecimal digits.
str CreateGuidString();

// File layer: open modes 0..5 = "rb","rt","wb","wt","ab","at"; seek origins 0 = current,
// 1 = start, 2 = end. Names with the roots "user:" and "::" (literal) resolve to disk.
struct TFile;
TFile* FileOpen(const str& name, int mode);
void FileClose(TFile* file);
int FileRead(TFile* file, void* buffer, int count);
int FileWrite(TFile* file, const void* buffer, int count);
void FileSeek(TFile* file, int offset, int origin);
int FileTell(TFile* file);
// The disk location of a name, or empty.
str TranslatePath(const str& name, bool forReading);
// Tests and start-up: the folder behind "user:".
void SetUserDataRoot(const str& folder);

// Configuration map.
str GetConfig(const str& name);
void SetConfig(const str& name, const str& value);

}  // namespace netseam

using netseam::CreateGuidString;
using netseam::FileClose;
using netseam::FileOpen;
using netseam::FileRead;
using netseam::FileSeek;
using netseam::FileTell;
using netseam::FileWrite;
using netseam::GetConfig;
using netseam::LogPrintf;
using netseam::SetConfig;
using netseam::TFile;
using netseam::TranslatePath;
