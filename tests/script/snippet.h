// Snippet harness for script tests: run a piece of source in a fresh state and
// compare its returned values or its error text as one line of text.
//
//   snippet::Script s;                       // every standard library open
//   EXPECT_EQ(s.Eval("return 1, 'a'"), "1, \"a\"");
//   EXPECT_EQ(s.Eval("error('x', 0)"), "error: x");
//
// Rendering: nil, true/false, numbers as %.14g, strings in double quotes (bytes
// outside printable ASCII as \xNN), wide strings as L"..." (units outside
// printable ASCII as \u{XXXX}), other values by their type name. Errors read
// "error: <message>" for status 1 and "error <status>: <message>" otherwise.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "lua.h"

namespace snippet {

// Libraries to open in a new state.
enum Libs : unsigned {
  kNoLibs = 0,
  kBase = 1,  // base and coroutine
  kString = 2,
  kTable = 4,
  kMath = 8,
  kIo = 16,  // io and os
  kAllLibs = 31,
};

struct Result {
  int status = 0;                   // 0 or the status code of the load or call
  std::vector<std::string> values;  // rendered results when status is 0
  std::string error;                // rendered error value otherwise
  // The one-line form Eval returns.
  std::string Text() const;
};

// One row of a table-driven test.
struct Case {
  const char* code;
  const char* expect;
};
void PrintTo(const Case& c, std::ostream* os);

std::string Render(lua_State* L, int idx);

class Script {
 public:
  explicit Script(unsigned libs = kAllLibs);
  ~Script();
  Script(const Script&) = delete;
  Script& operator=(const Script&) = delete;

  lua_State* L() const { return L_; }
  // Compiles and runs the code as a chunk named chunkname; the stack is left
  // as it was.
  Result Run(std::string_view code, const char* chunkname = "=test");
  std::string Eval(std::string_view code, const char* chunkname = "=test") {
    return Run(code, chunkname).Text();
  }
  // Compiles the code and leaves the function on the stack; returns the status
  // (the error message is left instead on failure).
  int Load(std::string_view code, const char* chunkname = "=test");
  // Calls the function below nargs arguments on top, like Run does.
  Result Call(int nargs);
  void Register(const char* name, lua_CFunction f);
  // Sets a global to a number, string or wide string.
  void SetGlobal(const char* name, lua_Number n);
  void SetGlobal(const char* name, const char* s);
  void SetGlobal(const char* name, std::u16string_view w);

 private:
  lua_State* L_;
};

}  // namespace snippet
