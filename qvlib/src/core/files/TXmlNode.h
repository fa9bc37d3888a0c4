// A small forgiving XML dialect: token-based parsing (white space only separates tokens, text is
// the tokens joined by single spaces, five named entities and decimal references), plain or in a
// ZXML container, and an indented writer with escaping.
#pragma once
#include <memory>
#include <vector>

#include "base/str.h"

class TFile;

struct TXmlAttribute {
  str name;
  str value;
  bool quoted = false;
};

// The parser's byte source.
class TGetChar {
 public:
  virtual ~TGetChar() = default;
  // Steps back one byte; the byte, or -1 when it cannot.
  virtual int UngetChar(int byte) = 0;
  // The next byte as 0..255, or -1 at the end.
  virtual int GetChar() = 0;
  virtual void Rewind() = 0;

  // One UTF-8 group (1 to 4 bytes) as one character. Returns its first byte, or -1 at the end;
  // *got is the number of bytes actually taken from the source (missing bytes read as 0xFF).
  int GetUtf8Char(unsigned char group[4], int* len, int* got);
  // Pushes back the bytes taken, last first.
  void UngetString(const unsigned char* group, int got);
};

class TGetCharFile : public TGetChar {
 public:
  explicit TGetCharFile(const str& fileName);
  ~TGetCharFile() override;
  int UngetChar(int byte) override;
  int GetChar() override;
  void Rewind() override;
  virtual void Reopen();
  bool IsOpen() const { return file_ != nullptr; }
  TFile* GetFile() const { return file_; }

 private:
  TFile* file_ = nullptr;
  str fileName_;
};

class TGetCharString : public TGetChar {
 public:
  TGetCharString(const char* data, int size) : data_(data), size_(size < 0 ? 0 : size) {}
  int UngetChar(int byte) override;
  int GetChar() override;
  void Rewind() override { position_ = 0; }

 private:
  const char* data_;
  int position_ = 0;
  int size_;
};

class TXmlNode {
 public:
  TXmlNode();
  explicit TXmlNode(const char* name);
  virtual ~TXmlNode();
  TXmlNode(const TXmlNode&) = delete;
  TXmlNode& operator=(const TXmlNode&) = delete;

  // Parse hooks: the parser builds the tree only through these.
  virtual TXmlNode* CreateChild(const str& name);
  virtual void EndElement(const str& token);
  virtual void AddText(const str& token, int length);
  virtual void AddAttribute(const str& name, const str& value, bool quoted);

  // Parsed elements are appended to the existing children; nothing is cleared.
  void LoadFile(const char* name);
  // length bytes of text, plain or a ZXML container.
  void ParseString(const char* text, int length);
  void ParseString(const str& text) { ParseString(text.CStr(), text.Length()); }
  void ParseZxml(const char* container, int length);
  void Parse(TGetChar& source);

  const str& GetName() const { return name_; }
  str GetText() const { return text_; }
  int GetTextLength() const { return textLength_; }
  TXmlNode* FindChild(const char* name) const;
  void ResetChildIterator() { childIt_ = 0; }
  bool NextChild(str* name, TXmlNode** child);
  size_t ChildCount() const { return children_.size(); }
  TXmlNode* ChildAt(size_t i) const { return children_[i].get(); }

  str GetAttribute(const char* name, bool* quoted = nullptr) const;
  void ResetAttributeIterator() { attributeIt_ = 0; }
  bool NextAttribute(str* name, str* value);
  const std::vector<TXmlAttribute>& Attributes() const { return attributes_; }

  TXmlNode* AddChild(const char* name);
  void SetAttribute(const char* name, const char* value);
  void SetAttributeInt(const char* name, int value);

  str ToString();
  void Write(str& out, int& position, int indent) const;

 protected:
  // Appends a child made by a subclass's CreateChild; the node owns it.
  TXmlNode* AdoptChild(TXmlNode* child);

 private:
  // True when a closing tag ended this node's content.
  bool ParseContent(TGetChar& source, int depth);
  TXmlNode* ParseElement(TGetChar& source, bool* closing);

  str text_;
  int textLength_ = 0;
  int sizeHint_ = 4096;
  str name_;
  std::vector<std::unique_ptr<TXmlNode>> children_;
  size_t childIt_ = 0;
  std::vector<TXmlAttribute> attributes_;
  size_t attributeIt_ = 0;
};

str XmlEscape(const char* text);
// Decodes entities in place; length is the token's byte length in and out (a reference can give a
// NUL byte). entityAtStart: the first character came from an entity.
void XmlUnescape(str& token, int& length, bool* entityAtStart);
