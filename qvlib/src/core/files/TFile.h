// The virtual file layer: one handle type over three backends (disk file, registered memory
// block, asset-pack entry). Open modes 0..5 are "rb", "rt", "wb", "wt", "ab", "at"; seek origins
// are 0 = current, 1 = start, 2 = end. Text reads drop CR bytes in every backend.
#pragma once
#include <cstdio>
#include <memory>

#include "base/str.h"

class TFileMapData;

class TFileData {
 public:
  virtual ~TFileData() = default;
  virtual bool Open(const str& name, int mode) = 0;
  virtual void Close() = 0;
  virtual void UngetChar() = 0;
  virtual void Seek(int offset, int origin) = 0;
  virtual int GetSize() = 0;
  virtual int Tell() = 0;
  virtual int Read(void* buffer, int count) = 0;
  virtual int Write(const void* buffer, int count) = 0;
  virtual bool Eof() = 0;
};

// A disk file through stdio. The end flag is set once a read asked past the end.
class TDiskFileData : public TFileData {
 public:
  ~TDiskFileData() override;
  bool Open(const str& name, int mode) override;
  void Close() override;
  void UngetChar() override;
  void Seek(int offset, int origin) override;
  int GetSize() override;
  int Tell() override;
  int Read(void* buffer, int count) override;
  int Write(const void* buffer, int count) override;
  bool Eof() override;

 private:
  FILE* file_ = nullptr;
  int lastChar_ = -1;
  bool text_ = false;
};

// A registered memory block, name "&address,size"; read-only. At the end as soon as the position
// reaches the size.
class TMemoryFile : public TFileData {
 public:
  bool Open(const str& name, int mode) override;
  void Close() override;
  void UngetChar() override;
  void Seek(int offset, int origin) override;
  int GetSize() override { return size_; }
  int Tell() override { return position_; }
  int Read(void* buffer, int count) override;
  int Write(const void*, int) override { return 0; }
  bool Eof() override { return position_ == size_; }

 protected:
  const char* data_ = nullptr;
  int position_ = 0;
  int size_ = 0;
  int mode_ = 0;
};

// One entry of a mounted pack, name "@slot:offset,size"; read-only. At the end once a read asked
// past the end.
class TFlatFileMap : public TFileData {
 public:
  bool Open(const str& name, int mode) override;
  void Close() override;
  void UngetChar() override;
  void Seek(int offset, int origin) override;
  int GetSize() override { return size_; }
  int Tell() override { return position_; }
  int Read(void* buffer, int count) override;
  int Write(const void*, int) override { return 0; }
  bool Eof() override { return eof_; }

 private:
  int mode_ = 0;
  const char* data_ = nullptr;
  int size_ = 0;
  int position_ = 0;
  bool eof_ = false;
  std::shared_ptr<TFileMapData> mapping_;  // keeps the view mapped while this entry is open
  str name_;                               // the entry's location, for the log
};

class TFile {
 public:
  TFile() = default;
  ~TFile();
  TFile(const TFile&) = delete;
  TFile& operator=(const TFile&) = delete;

  bool Open(const str& name, int mode);
  void Close();
  bool IsOpen() const { return data_ != nullptr; }
  void Seek(int offset, int origin);
  int GetSize();
  int Tell();
  int Read(void* buffer, int count);
  int Write(const void* buffer, int count);
  bool Eof();
  void UngetChar();

 private:
  TFileData* data_ = nullptr;
};

TFile* FileOpen(const str& name, int mode);
void FileClose(TFile* file);
void FileSeek(TFile* file, int offset, int origin);
int FileTell(TFile* file);
int FileRead(TFile* file, void* buffer, int count);
int FileWrite(TFile* file, const void* buffer, int count);
int FileEof(TFile* file);
int FileGetChar(TFile* file);
void FileUngetChar(TFile* file);
int FileError(TFile* file);
// Reads one line (ended by LF or CR, which is kept) into buffer; null when the data ended, so a
// last line without a break comes back as null with its bytes in buffer.
char* FileGetLine(TFile* file, char* buffer, int size);
// Makes a memory block readable under a name; null data removes the name. The block must outlive
// every open of the name.
void RegisterMemoryFile(const str& name, const void* data, int size);
// Makes the folders between a data root and a disk location that lies below it (write modes).
void MakeParentFolders(const str& location);
