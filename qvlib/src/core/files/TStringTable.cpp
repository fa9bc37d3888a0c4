/*
 * Builds a label-to-text table from spreadsheet XML by scanning for "<Row" and "<Data" markers
 * instead of building a tree, and expands escapes when a text is looked up. Load and AddFile read
 * a file into memory and pass it to AddText, which unpacks ZXML first. Lookup resolves %n%
 * arguments and %label% references against the same table, and GetString is its five-argument
 * form.
 */
#include "files/TStringTable.h"

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/ConfigMap.h"
#include "base/log.h"
#include "files/TFile.h"
#include "files/TXmlNode.h"
#include "files/zxml.h"

namespace {

// Plain forward scan: returns the first position in [from, end) where the whole marker fits and
// matches, or null.
const char* Find(const char* from, const char* end, const char* marker) {
  size_t m = std::strlen(marker);
  for (const char* p = from; p + m <= end; ++p)
    if (std::memcmp(p, marker, m) == 0) return p;
  return nullptr;
}

// The value of the cell whose "<Data" is at cell: from the next '>' to the next '<'.
str CellValue(const char* cell, const char* end, const char** after) {
  // Without a '>' the cell has no value and scanning resumes at end. For example, `<Data
  // ss:Type="String">A&amp;B</Data>` yields "A&B", with after left on the '<' of "</Data>".
  const char* gt = static_cast<const char*>(std::memchr(cell, '>', static_cast<size_t>(end - cell)));
  if (!gt) {
    *after = end;
    return str("");
  }
  const char* lt = static_cast<const char*>(std::memchr(gt + 1, '<', static_cast<size_t>(end - gt - 1)));
  if (!lt) lt = end;
  *after = lt;
  str value(gt + 1, static_cast<int>(lt - gt - 1));
  int length = value.Length();
  XmlUnescape(value, length, nullptr);
  return value;
}

}  // namespace

bool TStringTable::Load(const str& path) {
  table_.clear();
  return AddFile(path);
}

bool TStringTable::AddFile(const str& path) {
  TFile* f = FileOpen(path, 0);
  if (!f) return false;
  FileSeek(f, 0, 2);
  int size = FileTell(f);
  FileSeek(f, 0, 1);
  // A negative size gives an empty buffer, and the buffer is then trimmed to the bytes actually
  // read, so a short or failed read keeps only what arrived.
  std::string data(static_cast<size_t>(size > 0 ? size : 0), '\0');
  int n = FileRead(f, data.data(), static_cast<int>(data.size()));
  FileClose(f);
  data.resize(static_cast<size_t>(n > 0 ? n : 0));
  AddText(data.data(), data.size());
  return true;
}

void TStringTable::AddText(const char* data, size_t length) {
  std::string text;
  if (IsZxml(data, length)) {
    if (!ZxmlUnpack(data, length, text)) return;
  } else {
    text.assign(data, length);
  }
  // The text ends at its first NUL, as a C string would.
  const char* begin = text.c_str();
  const char* end = begin + std::strlen(begin);
  // Each row runs from its "<Row" to the next one. Its first cell is the label and the next cell
  // inside the row is the text, so a one-cell row stores an empty text and a row without cells is
  // skipped. A repeated label overwrites the earlier entry.
  const char* row = Find(begin, end, "<Row");
  while (row) {
    const char* next = Find(row + 4, end, "<Row");
    const char* rowEnd = next ? next : end;
    const char* labelCell = Find(row, rowEnd, "<Data");
    if (labelCell) {
      const char* after = nullptr;
      str label = CellValue(labelCell, end, &after);
      str value("");
      const char* textCell = after < rowEnd ? Find(after, rowEnd, "<Data") : nullptr;
      if (textCell) value = CellValue(textCell, end, &after);
      table_[label] = value;
    }
    row = next;
  }
}

str TStringTable::Lookup(const str& label, int argc, const str* argv) const {
  auto fail = [&]() {
    LogPrintf(" ##### : Missing string for label '%s'", label.CStr());
    return str("#####");
  };
  auto it = table_.find(label);
  if (it == table_.end()) return fail();
  const std::string text = it->second.CStr();
  std::string result;

  // Resolves one escape name; false fails the whole lookup.
  auto escape = [&](const std::string& name) -> bool {
    // An empty name comes from "%%" and stands for a literal percent sign.
    if (name.empty()) {
      result += '%';
      return true;
    }
    bool digits = true;
    for (char c : name) digits = digits && std::isdigit(static_cast<unsigned char>(c));
    std::string labelName = name;
    if (digits) {
      // More than nine digits are forced out of range. Only 1..argc selects an argument, and
      // anything else fails the lookup.
      long n = name.size() > 9 ? LONG_MAX : std::strtol(name.c_str(), nullptr, 10);
      if (n < 1 || n > argc) return false;
      std::string arg = argv[n - 1].CStr();
      // An argument not starting with '%' is inserted as it is, and "%%" gives a percent sign.
      // "%name%" is resolved as label name, while other two-character forms or ones not ending in
      // '%' fail.
      if (arg.empty() || arg[0] != '%') {
        result += arg;
        return true;
      }
      if (arg == "%%") {
        result += '%';
        return true;
      }
      if (arg.size() == 2 || arg.back() != '%') return false;
      labelName = arg.size() == 1 ? std::string() : arg.substr(1, arg.size() - 2);
    }
    auto other = table_.find(str(labelName.c_str()));
    if (other == table_.end()) return false;
    result += other->second.CStr();
    return true;
  };

  // With the text "Hi %1%, %%" and the argument "Bob", the result is "Hi Bob, %".
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] != '%') {
      result += text[i++];
      continue;
    }
    size_t close = text.find('%', i + 1);
    if (close == std::string::npos) {
      LogPrintf("Non-matched percent (%%) escape found in string %s, '%s'", label.CStr(), text.c_str());
      // A '%' as the very last character is kept literally; otherwise everything after it is
      // resolved as one escape name.
      if (i + 1 == text.size()) {
        result += '%';
        break;
      }
      std::string rest = text.substr(i + 1);
      if (!escape(rest)) return fail();
      result += rest;
      break;
    }
    if (!escape(text.substr(i + 1, close - i - 1))) return fail();
    i = close + 1;
  }

  // With this setting on, every non-space character becomes 'x', which keeps each string's length
  // and word breaks.
  if (IsEnabled("stringtest"))
    for (char& c : result)
      if (c != ' ') c = 'x';
  return str(result.c_str());
}

str TStringTable::GetString(const str& label, const str& a1, const str& a2, const str& a3, const str& a4,
                            const str& a5) const {
  const str args[5] = {a1, a2, a3, a4, a5};
  return Lookup(label, 5, args);
}

void TStringTable::ExportFlashStrings(std::vector<std::pair<str, str>>& out) const {
  // Labels with the FLASH_ prefix take precedence; the "flash" sscanf pattern is tried only when
  // there are none.
  bool any = false;
  for (const auto& [label, text] : table_) {
    if (std::strncmp(label.CStr(), "FLASH_", 6) == 0) {
      out.emplace_back(label, text);
      any = true;
    }
  }
  if (any) return;
  for (const auto& [label, text] : table_) {
    int a = 0, b = 0;
    if (std::sscanf(label.CStr(), "flash%2d_%2d", &a, &b) != 0) out.emplace_back(label, text);
  }
}
