/*
 * Lists one folder through FindFirstFileA and FindNextFileA. FindFirstFileA already returns the
 * first entry, so Open keeps it as pending, and Next hands out the pending entry before asking for
 * another. Next skips "." and "..", and also skips folders when isFolder is null.
 */
#include "files/TFolderIterator.h"

#include <cstring>

#include "winshim/fileapi.h"

TFolderIterator::TFolderIterator(const char* folder) : handle_(INVALID_HANDLE_VALUE) { Open(folder); }

TFolderIterator::~TFolderIterator() { Close(); }

void TFolderIterator::Close() {
  if (handle_ != INVALID_HANDLE_VALUE) FindClose(handle_);
  handle_ = INVALID_HANDLE_VALUE;
  havePending_ = false;
}

void TFolderIterator::Open(const char* folder) {
  Close();
  if (!folder) return;
  str pattern(folder);
  int len = pattern.Length();
  char last = len ? pattern.CharAt(static_cast<unsigned>(len - 1)) : 0;
  pattern += (last == '/' || last == '\\') ? "*" : "/*";
  WIN32_FIND_DATAA data;
  handle_ = FindFirstFileA(pattern.CStr(), &data);
  if (handle_ != INVALID_HANDLE_VALUE) {
    havePending_ = true;
    pendingName_ = data.cFileName;
    pendingFolder_ = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  }
}

bool TFolderIterator::Next(str& name, bool* isFolder) {
  while (handle_ != INVALID_HANDLE_VALUE) {
    if (!havePending_) {
      WIN32_FIND_DATAA data;
      if (!FindNextFileA(handle_, &data)) {
        // Closing at the end makes every further Next return false at once.
        Close();
        return false;
      }
      pendingName_ = data.cFileName;
      pendingFolder_ = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    }
    havePending_ = false;
    if (pendingName_ == "." || pendingName_ == "..") continue;
    if (pendingFolder_ && !isFolder) continue;
    name = pendingName_;
    if (isFolder) *isFolder = pendingFolder_;
    return true;
  }
  return false;
}
