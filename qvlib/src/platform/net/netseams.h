// Engine services that the online code calls and that other areas provide. Until an area
// lands, a minimal stand-in under the service's own name lives in namespace netseam; the
// using-declarations below are what the online code sees, so switching to the real service
// is a change of this header only.
#pragma once
#include <cstdint>
#include <functional>
#include <vector>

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

// Program folder (absolute, no trailing separator) and loading of optional libraries. A
// ".dll" name maps to the ".so" of the same name.
str GetProgramFolder();
void SetProgramFolder(const str& folder);  // tests: empty restores the real one
void* LoadModule(const str& absolutePath);
void* GetModuleSymbol(void* module, const char* name);
void FreeModule(void* module);

// Tests only: called at named points of multi-step file writes; returning true abandons the
// write there, as a crash would.
void SetWriteInterruptHook(std::function<bool(const char* point)> hook);
bool WriteInterrupted(const char* point);

// Cipher: a block cipher in ECB mode with padding of N bytes of value N (1..8), keyed by a
// 12-character key text, optionally with Base64 text. This stand-in keeps the interface, the
// padding, the key-text derivation and the result-size protocol; its block function differs.
class TCipher {
 public:
  explicit TCipher(const str& keyText);
  ~TCipher();
  TCipher(const TCipher&) = delete;
  TCipher& operator=(const TCipher&) = delete;
  // 0 when copied into dst; otherwise the size dst needs (nothing copied).
  int Encrypt(const void* src, int length, void* dst, int dstSize, bool asText);
  int Decrypt(const void* src, int length, void* dst, int dstSize, bool asText);
  int GetResultLength() const { return resultLength_; }
  str DecryptString(const str& base64Text);

 private:
  void EncryptBlock(uint32_t& l, uint32_t& r) const;
  void DecryptBlock(uint32_t& l, uint32_t& r) const;
  uint32_t subkeys_[16];
  int resultLength_ = 0;
};

int Base64EncodedLength(int n);
int Base64DecodedLength(int n);
int Base64Encode(char* out, const unsigned char* bytes, int n);
int Base64Decode(unsigned char* out, const char* text, int n);

// XML documents: a forgiving token parser and the engine's writer format.
class TXmlNode {
 public:
  TXmlNode() = default;
  explicit TXmlNode(const char* name) : name_(name) {}
  virtual ~TXmlNode();
  TXmlNode(const TXmlNode&) = delete;
  TXmlNode& operator=(const TXmlNode&) = delete;

  void LoadFile(const char* name);
  void ParseString(const char* text);
  // Parses exactly size bytes (NUL bytes included) of data.
  void ParseText(const char* data, int size);

  const str& GetName() const { return name_; }
  str GetText() const { return text_; }
  TXmlNode* FindChild(const char* name) const;
  void ResetChildIterator() { childIt_ = 0; }
  bool NextChild(str* name, TXmlNode** child);
  str GetAttribute(const char* name, bool* quoted = nullptr) const;
  TXmlNode* AddChild(const char* name);
  void SetAttribute(const char* name, const char* value);
  void SetAttributeInt(const char* name, int value);
  void AddAttribute(const str& name, const str& value, bool quoted);
  void AddText(const str& token, int length);
  str ToString() const;

 private:
  struct Attribute {
    str name;
    str value;
    bool quoted;
  };
  void Write(str& out, int indent) const;

  str text_;
  str name_;
  std::vector<TXmlNode*> children_;
  size_t childIt_ = 0;
  std::vector<Attribute> attributes_;
};

str XmlEscape(const char* text);

}  // namespace netseam

using netseam::TCipher;
using netseam::TXmlNode;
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
