// String tables (plain or ZXML) through the row scan, then lookups of what was read.
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "files/TStringTable.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TStringTable table;
  table.AddText(reinterpret_cast<const char*>(data), size);
  std::vector<std::pair<str, str>> rows;
  table.ExportFlashStrings(rows);
  for (const auto& row : rows) (void)table.GetString(row.first, "a", "b");
  return 0;
}
