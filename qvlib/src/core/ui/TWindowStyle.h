// The read-only view through which windows read their creation keys from a description table. A
// key is looked up in the table itself, then in the global table gCurrentDefaultStyle and the
// tables chained behind it through their "parent" fields; the first non-nil value wins (false
// included). Every read leaves the script stack as it found it.
#pragma once
#include "base/TVec.h"
#include "base/str.h"
#include "lua.h"

class TLuaTable;
class TLuaFunction;

class TWindowStyle {
 public:
  // The table handle is not owned.
  explicit TWindowStyle(TLuaTable* table) : table_(table) {}
  virtual ~TWindowStyle() = default;

  // Numbers as they are, numeric strings converted, any other found value 0.
  double GetNumber(const str& key, double def) const;
  // GetNumber truncated toward zero (saturating).
  int GetInt(const str& key, int def) const;
  // Strings as they are, numbers as text, any other found value "".
  str GetString(const str& key, const str& def) const;
  // Entries 1..4 of a found table (raw reads), 0 for a missing or non-number entry; a found value
  // that is not a table gives the default.
  TColor GetColor(const str& key, const TColor& def) const;
  bool GetBool(const str& key, bool def) const;
  // New handles on the found value, whatever its type; null when not found. The caller owns them.
  TLuaTable* GetTable(const str& key) const;
  TLuaFunction* GetFunction(const str& key) const;

  TLuaTable* GetLuaTable() const { return table_; }
  // The state of the table, null without one.
  lua_State* GetState() const;

 private:
  // Pushes the found value and answers true, or pushes nothing and answers false.
  bool Push(const str& key) const;

  TLuaTable* table_;
};
