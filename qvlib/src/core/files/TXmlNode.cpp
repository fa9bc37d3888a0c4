/*
 * Reads XML into a tree of TXmlNode objects and writes the tree back as indented text. A TGetChar
 * source, over a file or a memory buffer, hands out bytes and accepts pushed-back bytes. NextToken
 * cuts these bytes into delimiter, quoted and word tokens and unescapes entities. ParseElement
 * reads one tag's name and attributes after a '<', and ParseContent adds children and text
 * recursively until a closing tag or the end of input. ZXML containers are unpacked to text before
 * parsing, each node owns its children, and Write emits them depth first with four more spaces per
 * level.
 */
#include "files/TXmlNode.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/log.h"
#include "files/TFile.h"
#include "files/zxml.h"

namespace {

// Deeper nesting than this is not parsed: outside input must not exhaust the stack.
constexpr int kMaxDepth = 512;

inline bool IsSpace(int c) { return c >= 0 && std::isspace(c); }
inline bool IsDelimiter(int c) { return c == '<' || c == '>' || c == '='; }

// Is matches only tokens that were neither quoted nor begun by an entity, so text such as "&lt;"
// or a quoted "=" never acts as markup.
struct Token {
  str text;
  int length = 0;
  bool quoted = false;
  bool entityAtStart = false;
  bool end = false;  // the source ended before any token
  bool Is(const char* s) const { return !entityAtStart && !quoted && std::strcmp(text.CStr(), s) == 0; }
};

// A token is a single '<', '>' or '=', a quoted string without its quotes (ending at the closing
// quote or end of input), or a run of bytes up to whitespace or a delimiter.
Token NextToken(TGetChar& src) {
  Token t;
  std::string buf;
  buf.reserve(256);
  unsigned char g[4];
  int len = 0, got = 0;
  int c;
  do {
    c = src.GetUtf8Char(g, &len, &got);
  } while (c >= 0 && IsSpace(c));
  if (c < 0) {
    t.end = true;
    return t;
  }
  if (IsDelimiter(c)) {
    buf.assign(reinterpret_cast<char*>(g), static_cast<size_t>(len));
  } else if (c == '"') {
    t.quoted = true;
    for (;;) {
      c = src.GetUtf8Char(g, &len, &got);
      if (c < 0 || c == '"') break;
      buf.append(reinterpret_cast<char*>(g), static_cast<size_t>(len));
    }
  } else {
    buf.append(reinterpret_cast<char*>(g), static_cast<size_t>(len));
    for (;;) {
      c = src.GetUtf8Char(g, &len, &got);
      if (c < 0) break;
      if (IsSpace(c) || IsDelimiter(c)) {
        // The stopping character is pushed back whole so that the next token starts with it. For
        // "<br/>", the word "br/" loses its '/', which is pushed back in front of the '>'. The
        // element then sees a "/" token and a ">" and treats the tag as self-closing.
        src.UngetString(g, got);
        if (c == '>' && buf.size() > 1 && buf.back() == '/') {
          buf.pop_back();
          src.UngetChar('/');
        }
        break;
      }
      buf.append(reinterpret_cast<char*>(g), static_cast<size_t>(len));
    }
  }
  t.text = str(buf.data(), static_cast<int>(buf.size()));
  t.length = static_cast<int>(buf.size());
  XmlUnescape(t.text, t.length, &t.entityAtStart);
  return t;
}

}  // namespace

// ---- sources ------------------------------------------------------------------------------------

int TGetChar::GetUtf8Char(unsigned char group[4], int* len, int* got) {
  // Returns only the lead byte, and the group length comes from that byte alone: 0xC3 0xA9 gives
  // 0xC3 with len 2. Continuation bytes missing at end of input are filled with 0xFF and not
  // counted in got, so pushing back got bytes returns exactly what was read.
  int c = GetChar();
  *len = 0;
  *got = 0;
  if (c < 0) return -1;
  group[0] = static_cast<unsigned char>(c);
  int n = c >= 240 ? 4 : (c >= 224 ? 3 : (c >= 192 ? 2 : 1));
  *got = 1;
  for (int i = 1; i < n; ++i) {
    int b = GetChar();
    if (b < 0) {
      group[i] = 0xFF;
    } else {
      group[i] = static_cast<unsigned char>(b);
      ++*got;
    }
  }
  *len = n;
  return c;
}

void TGetChar::UngetString(const unsigned char* group, int got) {
  // Bytes are pushed back in reverse so they are read again in their first order.
  for (int i = got - 1; i >= 0; --i) UngetChar(group[i]);
}

TGetCharFile::TGetCharFile(const str& fileName) : fileName_(fileName) { file_ = FileOpen(fileName, 0); }

TGetCharFile::~TGetCharFile() { FileClose(file_); }

int TGetCharFile::UngetChar(int byte) {
  if (!file_) return -1;
  file_->Seek(-1, 0);
  return byte;
}

int TGetCharFile::GetChar() { return file_ ? FileGetChar(file_) : -1; }

void TGetCharFile::Rewind() {
  if (file_) file_->Seek(0, 1);
}

void TGetCharFile::Reopen() {
  FileClose(file_);
  file_ = FileOpen(fileName_, 0);
}

int TGetCharString::UngetChar(int byte) {
  // Only steps the position back and does not store the byte, so only bytes just read from this
  // buffer can be pushed back.
  if (position_ == 0) return -1;
  --position_;
  return byte;
}

int TGetCharString::GetChar() {
  if (position_ >= size_) return -1;
  return static_cast<unsigned char>(data_[position_++]);
}

// ---- escaping -----------------------------------------------------------------------------------

str XmlEscape(const char* text) {
  std::string out;
  size_t n = text ? std::strlen(text) : 0;
  out.reserve(n * 2);
  for (size_t i = 0; i < n; ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default:
        // Control and non-ASCII bytes become decimal references one byte at a time. Byte 0xE9 is
        // written as "&#233;", and XmlUnescape reads it back as that same byte.
        if (c < 32 || c >= 128) {
          out += "&#" + std::to_string(c) + ";";
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return str(out.c_str());
}

void XmlUnescape(str& token, int& length, bool* entityAtStart) {
  if (entityAtStart) *entityAtStart = false;
  const char* t = token.CStr();
  int n = length;
  if (std::memchr(t, '&', static_cast<size_t>(n)) == nullptr) return;
  static const struct {
    const char* name;
    char ch;
  } kNamed[] = {{"amp;", '&'}, {"lt;", '<'}, {"gt;", '>'}, {"quot;", '"'}, {"apos;", '\''}};
  std::string out;
  int i = 0;
  while (i < n) {
    if (t[i] == '&') {
      bool done = false;
      for (const auto& e : kNamed) {
        int el = static_cast<int>(std::strlen(e.name));
        // A named entity matches only when its whole name, including the semicolon, fits before
        // length. An '&' that matches nothing is copied unchanged.
        if (n - i - 1 >= el && std::memcmp(t + i + 1, e.name, static_cast<size_t>(el)) == 0) {
          // entityAtStart is set only when the entity produces the first output byte, which is
          // what Token::Is checks.
          if (out.empty() && entityAtStart) *entityAtStart = true;
          out += e.ch;
          i += 1 + el;
          done = true;
          break;
        }
      }
      if (!done && i + 1 < n && t[i + 1] == '#') {
        const void* semi = std::memchr(t + i + 2, ';', static_cast<size_t>(n - i - 2));
        if (semi) {
          int end = static_cast<int>(static_cast<const char*>(semi) - t);
          std::string digits(t + i + 2, static_cast<size_t>(end - i - 2));
          // The leading decimal number, modulo 256; none gives 0.
          unsigned value = 0;
          size_t k = 0;
          bool negative = false;
          while (k < digits.size() && std::isspace(static_cast<unsigned char>(digits[k]))) ++k;
          if (k < digits.size() && (digits[k] == '-' || digits[k] == '+')) negative = digits[k++] == '-';
          // Keeping 16 bits bounds the arithmetic, and only the low byte is written: "&#321;"
          // gives 321 & 0xFF = 65, which is 'A'.
          for (; k < digits.size() && std::isdigit(static_cast<unsigned char>(digits[k])); ++k)
            value = (value * 10 + static_cast<unsigned>(digits[k] - '0')) & 0xFFFFu;
          if (negative) value = 0u - value;
          if (out.empty() && entityAtStart) *entityAtStart = true;
          out += static_cast<char>(value & 0xFF);
          i = end + 1;
          done = true;
        }
      }
      if (done) continue;
    }
    out += t[i++];
  }
  token = str(out.data(), static_cast<int>(out.size()));
  length = static_cast<int>(out.size());
}

// ---- the tree -----------------------------------------------------------------------------------

TXmlNode::TXmlNode() = default;
TXmlNode::TXmlNode(const char* name) : name_(name) {}
TXmlNode::~TXmlNode() {
  // Unlink iteratively so that a very deep tree does not recurse through its destructors.
  std::vector<std::unique_ptr<TXmlNode>> pending;
  for (auto& c : children_) pending.push_back(std::move(c));
  children_.clear();
  while (!pending.empty()) {
    std::unique_ptr<TXmlNode> n = std::move(pending.back());
    pending.pop_back();
    for (auto& c : n->children_) pending.push_back(std::move(c));
    n->children_.clear();
  }
}

TXmlNode* TXmlNode::AdoptChild(TXmlNode* child) {
  // The node takes ownership, and the child is freed together with this node.
  children_.emplace_back(child);
  return child;
}

TXmlNode* TXmlNode::CreateChild(const str& name) { return AdoptChild(new TXmlNode(name.CStr())); }
TXmlNode* TXmlNode::AddChild(const char* name) { return AdoptChild(new TXmlNode(name)); }

void TXmlNode::EndElement(const str&) {}

void TXmlNode::AddText(const str& token, int length) {
  // Successive text tokens are joined with one space, so runs of whitespace between words shrink
  // to a single blank.
  if (textLength_ != 0) textLength_ = text_.WriteAt(textLength_, " ", 1, true);
  textLength_ = text_.WriteAt(textLength_, token.CStr(), length, true);
}

void TXmlNode::AddAttribute(const str& name, const str& value, bool quoted) {
  attributes_.push_back(TXmlAttribute{name, value, quoted});
}

TXmlNode* TXmlNode::FindChild(const char* name) const {
  for (const auto& c : children_)
    if (std::strcmp(c->name_.CStr(), name) == 0) return c.get();
  return nullptr;
}

bool TXmlNode::NextChild(str* name, TXmlNode** child) {
  // Walks a cursor stored in the node; each call advances it, and false means every child has been
  // handed out.
  if (childIt_ >= children_.size()) return false;
  TXmlNode* c = children_[childIt_++].get();
  if (name) *name = c->name_;
  if (child) *child = c;
  return true;
}

// Returns the first attribute with that name. When none matches it returns an empty str and leaves
// quoted untouched.
str TXmlNode::GetAttribute(const char* name, bool* quoted) const {
  for (const auto& a : attributes_) {
    if (std::strcmp(a.name.CStr(), name) == 0) {
      if (quoted) *quoted = a.quoted;
      return a.value;
    }
  }
  return str();
}

bool TXmlNode::NextAttribute(str* name, str* value) {
  if (attributeIt_ >= attributes_.size()) return false;
  const TXmlAttribute& a = attributes_[attributeIt_++];
  if (name) *name = a.name;
  if (value) *value = a.value;
  return true;
}

void TXmlNode::SetAttribute(const char* name, const char* value) {
  // Replaces the first match and marks it quoted; otherwise appends a new quoted attribute.
  for (auto& a : attributes_) {
    if (std::strcmp(a.name.CStr(), name) == 0) {
      a.value = value;
      a.quoted = true;
      return;
    }
  }
  attributes_.push_back(TXmlAttribute{name, value, true});
}

void TXmlNode::SetAttributeInt(const char* name, int value) { SetAttribute(name, str::Format("%d", value).CStr()); }

// ---- parsing ------------------------------------------------------------------------------------

TXmlNode* TXmlNode::ParseElement(TGetChar& src, bool* closing) {
  *closing = false;
  // State 0 expects the tag name, 1 an attribute name or '=', and 2 the value after '='. A name
  // without '=' is overwritten by the next one and never stored.
  int state = 0;
  str pending;
  bool special = false;
  TXmlNode* element = nullptr;
  for (;;) {
    Token t = NextToken(src);
    // Input that ends inside a tag returns whatever was created, possibly null.
    if (t.end) return element;
    if (t.Is(">")) {
      char p = pending.CharAt(0);
      // Tags ending in "/>" or "?>", as well as declarations, doctypes and comments, are still
      // added as children. They return null, so no content is read into them.
      if (p == '/' || p == '?' || special) {
        EndElement(t.text);
        return nullptr;
      }
      return element;
    }
    if (state == 0) {
      // A name starting with '/' marks a closing tag, and its name is not compared with that of
      // the open element.
      if (!t.entityAtStart && t.text.CharAt(0) == '/') {
        *closing = true;
        EndElement(t.text);
      } else {
        element = CreateChild(t.text);
        const char* n = t.text.CStr();
        special = std::strcmp(n, "?xml") == 0 || std::strcmp(n, "!DOCTYPE") == 0 || std::strncmp(n, "!--", 3) == 0;
      }
      state = 1;
    } else if (state == 1) {
      if (t.Is("="))
        state = 2;
      else
        pending = t.text;
    } else {
      // element stays null while a closing tag's attributes are read, so those attributes are
      // dropped.
      if (element) element->AddAttribute(pending, t.text, t.quoted);
      pending = str();
      state = 1;
    }
  }
}

bool TXmlNode::ParseContent(TGetChar& src, int depth) {
  for (;;) {
    Token t = NextToken(src);
    // Returns true on any closing tag and false at end of input. A child's false result needs no
    // check, because the next token read here is then the end as well.
    if (t.end) return false;
    if (t.Is("<")) {
      bool closing = false;
      TXmlNode* child = ParseElement(src, &closing);
      if (closing) return true;
      if (child) {
        if (depth >= kMaxDepth) {
          LogPrintf("XML: elements nested deeper than %d, rest of the document ignored", kMaxDepth);
          // Drains the source so that every enclosing ParseContent also sees the end and stops.
          while (!NextToken(src).end) {
          }
          return false;
        }
        child->ParseContent(src, depth + 1);
      }
    } else if (t.length > 0) {
      AddText(t.text, t.length);
    }
  }
}

void TXmlNode::Parse(TGetChar& source) { ParseContent(source, 0); }

void TXmlNode::LoadFile(const char* name) {
  TGetCharFile src(name);
  if (!src.IsOpen()) return;
  // Up to four bytes are read to test for the ZXML magic. A ZXML file is reopened so the whole
  // container is read from its first byte; any other file is rewound and parsed as text.
  char magic[4] = {};
  int got = 0;
  for (; got < 4; ++got) {
    int c = src.GetChar();
    if (c < 0) break;
    magic[got] = static_cast<char>(c);
  }
  if (got == 4 && std::memcmp(magic, "ZXML", 4) == 0) {
    src.Reopen();
    TFile* f = src.GetFile();
    if (!f) return;
    int size = f->GetSize();
    std::string data(static_cast<size_t>(size > 0 ? size : 0), '\0');
    int n = f->Read(data.data(), size);
    ParseZxml(data.data(), n > 0 ? n : 0);
    return;
  }
  src.Rewind();
  Parse(src);
}

void TXmlNode::ParseZxml(const char* container, int length) {
  std::string text;
  if (!ZxmlUnpack(container, length > 0 ? static_cast<size_t>(length) : 0, text)) return;
  TGetCharString src(text.data(), static_cast<int>(text.size()));
  Parse(src);
}

void TXmlNode::ParseString(const char* text, int length) {
  if (!text || length <= 0) return;
  if (IsZxml(text, static_cast<size_t>(length))) {
    ParseZxml(text, length);
    return;
  }
  // The text stops at the first NUL byte within length.
  const void* nul = std::memchr(text, 0, static_cast<size_t>(length));
  int n = nul ? static_cast<int>(static_cast<const char*>(nul) - text) : length;
  TGetCharString src(text, n);
  Parse(src);
}

// ---- writing ------------------------------------------------------------------------------------

namespace {
void Put(str& out, int& pos, const char* s, int n) { pos = out.WriteAt(pos, s, n, true); }
void Put(str& out, int& pos, const str& s) { Put(out, pos, s.CStr(), s.Length()); }
void Spaces(str& out, int& pos, int n) {
  // Blanks are written in blocks of at most 32 from the literal.
  static const char kBlanks[] = "                                ";
  while (n > 0) {
    int k = n < 32 ? n : 32;
    Put(out, pos, kBlanks, k);
    n -= k;
  }
}
}  // namespace

// A node "a" with attribute x="1" and no text or children, at indent 0, gives "<a", a newline,
// four spaces, x="1", then ">" and a newline, and finally "</a>" and a newline. Children are
// written at indent + 4.
void TXmlNode::Write(str& out, int& pos, int indent) const {
  Spaces(out, pos, indent);
  Put(out, pos, "<", 1);
  Put(out, pos, name_);
  for (const auto& a : attributes_) {
    Put(out, pos, "\n", 1);
    Spaces(out, pos, indent + 4);
    Put(out, pos, XmlEscape(a.name.CStr()));
    Put(out, pos, "=", 1);
    if (a.quoted) Put(out, pos, "\"", 1);
    Put(out, pos, XmlEscape(a.value.CStr()));
    if (a.quoted) Put(out, pos, "\"", 1);
  }
  Put(out, pos, ">\n", 2);
  if (!text_.IsEmpty()) {
    Spaces(out, pos, indent);
    Put(out, pos, XmlEscape(text_.CStr()));
    Put(out, pos, "\n", 1);
  }
  for (const auto& c : children_) c->Write(out, pos, indent + 4);
  Spaces(out, pos, indent);
  Put(out, pos, "</", 2);
  Put(out, pos, XmlEscape(name_.CStr()));
  Put(out, pos, ">\n", 2);
}

str TXmlNode::ToString() {
  str out;
  // The reserve is one more than the previous call's output length, so a later call on a similar
  // tree can reserve enough before writing.
  out.Reserve(sizeHint_);
  int pos = 0;
  Write(out, pos, 0);
  if (pos + 1 > sizeHint_) sizeHint_ = pos + 1;
  return out;
}
