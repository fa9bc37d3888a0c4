// Lists the entries of one folder ("." and ".." never appear).
#pragma once
#include "base/str.h"

class TFolderIterator {
 public:
  explicit TFolderIterator(const char* folder = nullptr);
  ~TFolderIterator();
  TFolderIterator(const TFolderIterator&) = delete;
  TFolderIterator& operator=(const TFolderIterator&) = delete;

  // Closes any listing, then opens one on folder (null only closes).
  void Open(const char* folder);
  void Close();
  // The next entry. With a null isFolder folders are skipped. False after the last entry.
  bool Next(str& name, bool* isFolder);

 private:
  void* handle_;  // the find handle, INVALID_HANDLE_VALUE when closed
  bool havePending_ = false;
  str pendingName_;
  bool pendingFolder_ = false;
};
