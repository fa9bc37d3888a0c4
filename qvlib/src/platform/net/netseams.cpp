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
