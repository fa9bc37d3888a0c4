// The string table: label -> text, read from spreadsheet XML (plain or ZXML) by a marker scan.
// Lookups substitute %n% arguments and %label% texts.
#pragma once
#include <cstddef>
#include <map>
#include <utility>
#include <vector>

#include "base/str.h"

class TStringTable {
 public:
  TStringTable() = default;
  ~TStringTable() { table_.clear(); }

  // Empties the table, then adds the file.
  bool Load(const str& path);
  // Later entries replace earlier ones. False only when the file cannot be opened.
  bool AddFile(const str& path);
  // Adds the rows of a text already in memory (plain or ZXML).
  void AddText(const char* data, size_t length);

  // The text with its escapes resolved, or "#####" (and a log line) when anything is missing.
  str Lookup(const str& label, int argc, const str* argv) const;
  str GetString(const str& label, const str& a1 = str(), const str& a2 = str(), const str& a3 = str(),
                const str& a4 = str(), const str& a5 = str()) const;
  void ExportFlashStrings(std::vector<std::pair<str, str>>& out) const;

  bool Has(const str& label) const { return table_.count(label) != 0; }
  size_t Size() const { return table_.size(); }
  void Set(const str& label, const str& text) { table_[label] = text; }

 private:
  std::map<str, str> table_;
};
