// Minimal stand-ins for services of other areas (see netseams.h).
#include "net/netseams.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdarg>
#include <cstring>
#include <memory>
#include <string>
#include <cstdio>
#include <map>
#include <mutex>
#include <random>

namespace netseam {

namespace {

std::mutex gLogMutex;
std::function<void(const char*)> gLogSink;

std::mutex gConfigMutex;
std::map<str, str>& Config() {
  static std::map<str, str> map;
  return map;
}

std::mutex gRootMutex;
std::string gUserRoot;

}  // namespace

void LogPrintf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  char line[2048];
  vsnprintf(line, sizeof line, format, args);
  va_end(args);
  std::lock_guard<std::mutex> lock(gLogMutex);
  if (gLogSink) gLogSink(line);
}

void SetLogSink(std::function<void(const char*)> sink) {
  std::lock_guard<std::mutex> lock(gLogMutex);
  gLogSink = std::move(sink);
}

str CreateGuidString() {
  static std::mutex m;
  static std::random_device device;
  std::lock_guard<std::mutex> lock(m);
  uint32_t w[4];
  for (uint32_t& x : w) x = device();
  w[1] = (w[1] & 0xFFFF0FFFu) | 0x00004000u;  // version 4, as the system makes them
  return str::Format("%08x%08x%08x%08x", w[0], w[1], w[2], w[3]);
}

struct TFile {
  FILE* f = nullptr;
};

void SetUserDataRoot(const str& folder) {
  std::lock_guard<std::mutex> lock(gRootMutex);
  gUserRoot = folder.CStr();
}

str TranslatePath(const str& name, bool forReading) {
  std::string n = name.CStr();
  if (n.rfind("::", 0) == 0) {
    std::string path = n.substr(2);
    return access(path.c_str(), R_OK) == 0 ? str(path.c_str()) : str();
  }
  std::string lower = n;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (lower.rfind("user:", 0) == 0) {
    std::string root;
    {
      std::lock_guard<std::mutex> lock(gRootMutex);
      root = gUserRoot;
    }
    if (root.empty()) return str();
    std::string path = root + "/" + lower.substr(5);
    if (forReading && access(path.c_str(), R_OK | W_OK) != 0) return str();
    return str(path.c_str());
  }
  return str();
}

TFile* FileOpen(const str& name, int mode) {
  static const char* kModes[] = {"rb", "rb", "wb", "wb", "ab", "ab"};
  if (mode < 0 || mode > 5) return nullptr;
  bool reading = mode < 2;
  str path = TranslatePath(name, reading);
  if (path.IsEmpty()) return nullptr;
  if (!reading) {  // missing folder: one level is created
    std::string p = path.CStr();
    size_t slash = p.rfind('/');
    if (slash != std::string::npos && slash > 0) mkdir(p.substr(0, slash).c_str(), 0700);
  }
  FILE* f = fopen(path.CStr(), kModes[mode]);
  if (!f) return nullptr;
  return new TFile{f};
}

void FileClose(TFile* file) {
  if (!file) return;
  if (file->f) fclose(file->f);
  delete file;
}

int FileRead(TFile* file, void* buffer, int count) {
  if (!file || count <= 0) return 0;
  return static_cast<int>(fread(buffer, 1, static_cast<size_t>(count), file->f));
}

int FileWrite(TFile* file, const void* buffer, int count) {
  if (!file || count <= 0) return 0;
  return static_cast<int>(fwrite(buffer, 1, static_cast<size_t>(count), file->f));
}

void FileSeek(TFile* file, int offset, int origin) {
  if (!file) return;
  static const int kOrigins[] = {SEEK_CUR, SEEK_SET, SEEK_END};
  if (origin < 0 || origin > 2) return;
  fseek(file->f, offset, kOrigins[origin]);
}

int FileTell(TFile* file) { return file ? static_cast<int>(ftell(file->f)) : -1; }

str GetConfig(const str& name) {
  std::lock_guard<std::mutex> lock(gConfigMutex);
  auto it = Config().find(name);
  return it == Config().end() ? str() : it->second;
}

void SetConfig(const str& name, const str& value) {
  std::lock_guard<std::mutex> lock(gConfigMutex);
  Config()[name] = value;
}

// ---- program folder and modules ----

namespace {
std::mutex gFolderMutex;
std::string gProgramFolderOverride;
std::mutex gHookMutex;
std::function<bool(const char*)> gWriteHook;
}  // namespace

str GetProgramFolder() {
  {
    std::lock_guard<std::mutex> lock(gFolderMutex);
    if (!gProgramFolderOverride.empty()) return str(gProgramFolderOverride.c_str());
  }
  char path[4096];
  ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return str();
  path[n] = '\0';
  char* slash = strrchr(path, '/');
  if (!slash) return str();
  *slash = '\0';
  return str(path);
}

void SetProgramFolder(const str& folder) {
  std::lock_guard<std::mutex> lock(gFolderMutex);
  gProgramFolderOverride = folder.CStr();
}

void* LoadModule(const str& absolutePath) {
  std::string path = absolutePath.CStr();
  if (path.empty() || path[0] != '/') return nullptr;  // never a search
  if (path.size() > 4 && strcasecmp(path.c_str() + path.size() - 4, ".dll") == 0) path.replace(path.size() - 4, 4, ".so");
  return dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
}

void* GetModuleSymbol(void* module, const char* name) { return module ? dlsym(module, name) : nullptr; }

void FreeModule(void* module) {
  if (module) dlclose(module);
}

void SetWriteInterruptHook(std::function<bool(const char*)> hook) {
  std::lock_guard<std::mutex> lock(gHookMutex);
  gWriteHook = std::move(hook);
}

bool WriteInterrupted(const char* point) {
  std::function<bool(const char*)> hook;
  {
    std::lock_guard<std::mutex> lock(gHookMutex);
    hook = gWriteHook;
  }
  return hook && hook(point);
}

// ---- Base64 ----

namespace {
const char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
int B64Value(char c) {
  const char* p = c ? strchr(kB64, c) : nullptr;
  return p ? static_cast<int>(p - kB64) : 0;
}
}  // namespace

int Base64EncodedLength(int n) { return (n + 2) / 3 * 4; }
int Base64DecodedLength(int n) { return (n + 3) / 4 * 3; }

int Base64Encode(char* out, const unsigned char* bytes, int n) {
  int o = 0;
  for (int i = 0; i < n; i += 3) {
    uint32_t v = static_cast<uint32_t>(bytes[i]) << 16;
    if (i + 1 < n) v |= static_cast<uint32_t>(bytes[i + 1]) << 8;
    if (i + 2 < n) v |= bytes[i + 2];
    out[o++] = kB64[(v >> 18) & 63];
    out[o++] = kB64[(v >> 12) & 63];
    out[o++] = i + 1 < n ? kB64[(v >> 6) & 63] : '=';
    out[o++] = i + 2 < n ? kB64[v & 63] : '=';
  }
  return o;
}

int Base64Decode(unsigned char* out, const char* text, int n) {
  std::string t(text, static_cast<size_t>(n));
  while (t.size() % 4) t += '=';
  int o = 0;
  for (size_t i = 0; i < t.size(); i += 4) {
    uint32_t v = (static_cast<uint32_t>(B64Value(t[i])) << 18) | (static_cast<uint32_t>(B64Value(t[i + 1])) << 12) |
                 (static_cast<uint32_t>(B64Value(t[i + 2])) << 6) | static_cast<uint32_t>(B64Value(t[i + 3]));
    out[o++] = static_cast<unsigned char>(v >> 16);
    if (t[i + 2] != '=') out[o++] = static_cast<unsigned char>(v >> 8);
    if (t[i + 2] != '=' && t[i + 3] != '=') out[o++] = static_cast<unsigned char>(v);
  }
  return o;
}

// ---- cipher stand-in ----

TCipher::TCipher(const str& keyText) {
  const char kFiller = 'A';
  std::string k = keyText.CStr();
  if (k.size() != 12) k = (k + std::string(12, kFiller)).substr(0, 12);
  if (k.compare(9, 3, std::string(3, kFiller)) != 0) k.replace(9, 3, std::string(3, kFiller));
  unsigned char key[9];
  Base64Decode(key, k.c_str(), 12);
  uint32_t h = 2166136261u;
  for (int i = 0; i < 16; ++i) {
    for (unsigned char b : key) h = (h ^ b) * 16777619u;
    h ^= static_cast<uint32_t>(i) * 0x9E3779B9u;
    subkeys_[i] = h;
  }
}

TCipher::~TCipher() = default;

namespace {
uint32_t Round(uint32_t x, uint32_t k) {
  x ^= k;
  x *= 0x85EBCA6Bu;
  x ^= x >> 13;
  x *= 0xC2B2AE35u;
  return x ^ (x >> 16);
}
}  // namespace

void TCipher::EncryptBlock(uint32_t& l, uint32_t& r) const {
  for (int i = 0; i < 16; ++i) {
    uint32_t t = r;
    r = l ^ Round(r, subkeys_[i]);
    l = t;
  }
}

void TCipher::DecryptBlock(uint32_t& l, uint32_t& r) const {
  for (int i = 15; i >= 0; --i) {
    uint32_t t = l;
    l = r ^ Round(l, subkeys_[i]);
    r = t;
  }
}

int TCipher::Encrypt(const void* src, int length, void* dst, int dstSize, bool asText) {
  if (length < 0) length = 0;
  int pad = 8 - length % 8;
  std::vector<unsigned char> block(static_cast<size_t>(length + pad), static_cast<unsigned char>(pad));
  if (length) memcpy(block.data(), src, static_cast<size_t>(length));
  for (size_t i = 0; i < block.size(); i += 8) {
    uint32_t l = (uint32_t{block[i]} << 24) | (uint32_t{block[i + 1]} << 16) | (uint32_t{block[i + 2]} << 8) | block[i + 3];
    uint32_t r = (uint32_t{block[i + 4]} << 24) | (uint32_t{block[i + 5]} << 16) | (uint32_t{block[i + 6]} << 8) | block[i + 7];
    EncryptBlock(l, r);
    for (int j = 0; j < 4; ++j) {
      block[i + static_cast<size_t>(j)] = static_cast<unsigned char>(l >> (24 - 8 * j));
      block[i + 4 + static_cast<size_t>(j)] = static_cast<unsigned char>(r >> (24 - 8 * j));
    }
  }
  int n = static_cast<int>(block.size());
  int needed = asText ? Base64EncodedLength(n) + 1 : n;
  if (!dst || dstSize < needed) return needed;
  if (asText) {
    int t = Base64Encode(static_cast<char*>(dst), block.data(), n);
    static_cast<char*>(dst)[t] = '\0';
  } else {
    memcpy(dst, block.data(), static_cast<size_t>(n));
  }
  resultLength_ = needed;
  return 0;
}

int TCipher::Decrypt(const void* src, int length, void* dst, int dstSize, bool asText) {
  std::vector<unsigned char> bytes;
  if (length < 0) length = 0;
  if (asText) {
    bytes.resize(static_cast<size_t>(Base64DecodedLength(length)) + 3);
    bytes.resize(static_cast<size_t>(Base64Decode(bytes.data(), static_cast<const char*>(src), length)));
  } else {
    bytes.assign(static_cast<const unsigned char*>(src), static_cast<const unsigned char*>(src) + length);
  }
  int n = static_cast<int>(bytes.size());
  bytes.resize((bytes.size() + 7) / 8 * 8, 0);
  for (size_t i = 0; i < bytes.size(); i += 8) {
    uint32_t l = (uint32_t{bytes[i]} << 24) | (uint32_t{bytes[i + 1]} << 16) | (uint32_t{bytes[i + 2]} << 8) | bytes[i + 3];
    uint32_t r = (uint32_t{bytes[i + 4]} << 24) | (uint32_t{bytes[i + 5]} << 16) | (uint32_t{bytes[i + 6]} << 8) | bytes[i + 7];
    DecryptBlock(l, r);
    for (int j = 0; j < 4; ++j) {
      bytes[i + static_cast<size_t>(j)] = static_cast<unsigned char>(l >> (24 - 8 * j));
      bytes[i + 4 + static_cast<size_t>(j)] = static_cast<unsigned char>(r >> (24 - 8 * j));
    }
  }
  int plain = 0;
  if (n > 0) {
    int v = static_cast<signed char>(bytes[static_cast<size_t>(n - 1)]);
    plain = n - v;
    if (plain < 0 || plain > n) plain = 0;
  }
  if (!dst || dstSize < plain) return plain;
  if (plain) memcpy(dst, bytes.data(), static_cast<size_t>(plain));
  resultLength_ = plain;
  return 0;
}

str TCipher::DecryptString(const str& base64Text) {
  int size = Decrypt(base64Text.CStr(), base64Text.Length(), nullptr, 0, true);
  if (size <= 0) return str();
  std::vector<char> plain(static_cast<size_t>(size));
  Decrypt(base64Text.CStr(), base64Text.Length(), plain.data(), size, true);
  return str(plain.data(), static_cast<int>(strnlen(plain.data(), plain.size())));
}

// ---- XML ----

str XmlEscape(const char* text) {
  str out;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); p && *p; ++p) {
    switch (*p) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default:
        if (*p < 32 || *p >= 128)
          out += str::Format("&#%d;", *p);
        else
          out += static_cast<char>(*p);
    }
  }
  return out;
}

namespace {

struct Token {
  std::string text;
  bool quoted = false;
  bool entityAtStart = false;
  bool Is(const char* t) const { return !entityAtStart && text == t; }
};

class XmlReader {
 public:
  XmlReader(const char* data, size_t size) : p_(data), end_(data + size) {}

  void ParseContent(TXmlNode* node) {
    for (;;) {
      Token t = Next();
      if (t.text.empty() && !t.quoted) return;
      if (t.Is("<")) {
        bool closing = false;
        TXmlNode* child = ParseElement(node, &closing);
        if (child)
          ParseContent(child);
        else if (closing)
          return;
      } else {
        node->AddText(str(t.text.data(), static_cast<int>(t.text.size())), static_cast<int>(t.text.size()));
      }
    }
  }

 private:
  TXmlNode* ParseElement(TXmlNode* parent, bool* closing) {
    int state = 0;
    std::string pending;
    bool special = false;
    TXmlNode* element = nullptr;
    for (;;) {
      Token t = Next();
      if (t.text.empty() && !(state == 2 && t.quoted)) return element;
      if (t.Is(">")) {
        if (*closing || special || (!pending.empty() && (pending[0] == '/' || pending[0] == '?'))) return nullptr;
        return element;
      }
      if (state == 0) {
        if (!t.entityAtStart && t.text[0] == '/') {
          *closing = true;
        } else {
          element = parent->AddChild(t.text.c_str());
          special = t.text == "?xml" || t.text == "!DOCTYPE" || t.text.rfind("!--", 0) == 0;
        }
        state = 1;
      } else if (state == 1) {
        if (t.Is("="))
          state = 2;
        else
          pending = t.text;
      } else {
        if (element) element->AddAttribute(pending.c_str(), str(t.text.data(), static_cast<int>(t.text.size())), t.quoted);
        pending.clear();
        state = 1;
      }
    }
  }

  Token Next() {
    Token t;
    while (p_ < end_ && std::isspace(static_cast<unsigned char>(*p_))) ++p_;
    if (p_ == end_) return t;
    char c = *p_;
    if (c == '<' || c == '>' || c == '=') {
      t.text = c;
      ++p_;
    } else if (c == '"') {
      ++p_;
      t.quoted = true;
      while (p_ < end_ && *p_ != '"') t.text += *p_++;
      if (p_ < end_) ++p_;
    } else {
      while (p_ < end_ && !std::isspace(static_cast<unsigned char>(*p_)) && *p_ != '<' && *p_ != '>' && *p_ != '=')
        t.text += *p_++;
      if (p_ < end_ && *p_ == '>' && t.text.size() > 1 && t.text.back() == '/') {
        t.text.pop_back();
        --p_;
      }
    }
    Unescape(t);
    return t;
  }

  static void Unescape(Token& t) {
    std::string out;
    const std::string& s = t.text;
    for (size_t i = 0; i < s.size(); ++i) {
      if (s[i] == '&') {
        static const char* kNames[] = {"amp;", "lt;", "gt;", "quot;", "apos;"};
        static const char kChars[] = {'&', '<', '>', '"', '\''};
        bool done = false;
        for (int k = 0; k < 5 && !done; ++k) {
          size_t len = strlen(kNames[k]);
          if (s.compare(i + 1, len, kNames[k]) == 0) {
            if (i == 0) t.entityAtStart = true;
            out += kChars[k];
            i += len;
            done = true;
          }
        }
        if (!done && i + 1 < s.size() && s[i + 1] == '#') {
          size_t semi = s.find(';', i + 2);
          if (semi != std::string::npos) {
            int v = 0;
            for (size_t j = i + 2; j < semi && std::isdigit(static_cast<unsigned char>(s[j])); ++j) v = (v * 10 + (s[j] - '0')) % 256;
            if (i == 0) t.entityAtStart = true;
            out += static_cast<char>(v);
            i = semi;
            done = true;
          }
        }
        if (!done) out += '&';
      } else {
        out += s[i];
      }
    }
    t.text = out;
  }

  const char* p_;
  const char* end_;
};

}  // namespace

TXmlNode::~TXmlNode() {
  for (TXmlNode* c : children_) delete c;
}

void TXmlNode::LoadFile(const char* name) {
  TFile* f = FileOpen(name, 0);
  if (!f) return;
  FileSeek(f, 0, 2);
  int size = FileTell(f);
  FileSeek(f, 0, 1);
  if (size > 0) {
    std::vector<char> data(static_cast<size_t>(size));
    int got = FileRead(f, data.data(), size);
    ParseText(data.data(), got);
  }
  FileClose(f);
}

void TXmlNode::ParseString(const char* text) {
  if (text) ParseText(text, static_cast<int>(strlen(text)));
}

void TXmlNode::ParseText(const char* data, int size) {
  if (!data || size <= 0) return;
  XmlReader reader(data, static_cast<size_t>(size));
  reader.ParseContent(this);
}

TXmlNode* TXmlNode::FindChild(const char* name) const {
  for (TXmlNode* c : children_)
    if (c->name_ == str(name)) return c;
  return nullptr;
}

bool TXmlNode::NextChild(str* name, TXmlNode** child) {
  if (childIt_ >= children_.size()) return false;
  TXmlNode* c = children_[childIt_++];
  if (name) *name = c->name_;
  if (child) *child = c;
  return true;
}

str TXmlNode::GetAttribute(const char* name, bool* quoted) const {
  for (const Attribute& a : attributes_) {
    if (a.name == str(name)) {
      if (quoted) *quoted = a.quoted;
      return a.value;
    }
  }
  return str();
}

TXmlNode* TXmlNode::AddChild(const char* name) {
  children_.push_back(new TXmlNode(name));
  return children_.back();
}

void TXmlNode::SetAttribute(const char* name, const char* value) {
  for (Attribute& a : attributes_) {
    if (a.name == str(name)) {
      a.value = value;
      a.quoted = true;
      return;
    }
  }
  attributes_.push_back(Attribute{name, value, true});
}

void TXmlNode::SetAttributeInt(const char* name, int value) { SetAttribute(name, str::Format("%d", value).CStr()); }

void TXmlNode::AddAttribute(const str& name, const str& value, bool quoted) {
  attributes_.push_back(Attribute{name, value, quoted});
}

void TXmlNode::AddText(const str& token, int /*length*/) {
  if (!text_.IsEmpty()) text_ += ' ';
  text_ += token;
}

void TXmlNode::Write(str& out, int indent) const {
  std::string pad(static_cast<size_t>(indent), ' ');
  std::string inner(static_cast<size_t>(indent + 4), ' ');
  out += pad.c_str();
  out += '<';
  out += name_;
  for (const Attribute& a : attributes_) {
    out += '\n';
    out += inner.c_str();
    out += XmlEscape(a.name.CStr());
    out += '=';
    if (a.quoted) out += '"';
    out += XmlEscape(a.value.CStr());
    if (a.quoted) out += '"';
  }
  out += ">\n";
  if (!text_.IsEmpty()) {
    out += pad.c_str();
    out += XmlEscape(text_.CStr());
    out += '\n';
  }
  for (const TXmlNode* c : children_) c->Write(out, indent + 4);
  out += pad.c_str();
  out += "</";
  out += XmlEscape(name_.CStr());
  out += ">\n";
}

str TXmlNode::ToString() const {
  str out;
  Write(out, 0);
  return out;
}

}  // namespace netseam
