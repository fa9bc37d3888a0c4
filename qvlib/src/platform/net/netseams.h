// Engine services that the online code calls and that other areas provide. Until an area
// lands, a minimal stand-in under the service's own name lives in namespace netseam; the
// using-declarations below are what the online code sees, so switching to the real service
// is a change of this header only.
#pragma once
#include <cstdint>
#include <functional>
#include <vector>

#include "base/ConfigMap.h"
#include "base/TCipher.h"
#include "base/ids.h"
#include "base/log.h"
#include "base/str.h"
#include "files/TFile.h"
#include "files/paths.h"

namespace netseam {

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

using netseam::TXmlNode;
using netseam::XmlEscape;
