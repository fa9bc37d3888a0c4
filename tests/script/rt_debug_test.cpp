// Debug interface and the code verifier.
#include <gtest/gtest.h>

#include <string>

#include "debug.h"
#include "opcodes.h"
#include "snippet.h"
#include "state.h"

namespace {

// Filled by the host functions below and read after each script: Where overwrites it, Log appends
// to it, so tests that use Log clear it first.
std::string g_info;

// The call chain, one frame after the other.
std::string Chain(lua_State* L) {
  lua_Debug ar;
  std::string out;
  // Level 0 is the running host function and each higher level is its caller, until lua_getstack
  // returns 0 past the main chunk; each frame becomes
  // what:source:currentline:linedefined:name:namewhat|, with "-" for a missing name.
  for (int level = 0; lua_getstack(L, level, &ar); level++) {
    lua_getinfo(L, "Snl", &ar);
    out += std::string(ar.what) + ":" + ar.short_src + ":" + std::to_string(ar.currentline) + ":" +
           std::to_string(ar.linedefined) + ":" + (ar.name ? ar.name : "-") + ":" + ar.namewhat + "|";
  }
  return out;
}

// Keeps only the chain of its last call and gives the script no results.
int Where(lua_State* L) {
  g_info = Chain(L);
  return 0;
}

// Appends the chain to g_info, one line a call; returns its arguments.
int Log(lua_State* L) {
  g_info += Chain(L) + "\n";
  // Returning the argument count hands the arguments back as results, so log(tail()) in a script
  // evaluates to the same 3 that tail() returned.
  return lua_gettop(L);
}

TEST(GetInfo, DescribesTheCallChain) {
  snippet::Script s(snippet::kNoLibs);
  s.Register("where", Where);
  ASSERT_EQ(s.Eval("local function inner()\n where()\nend\nfunction outer()\n inner()\nend\nouter()", "@a.lua"),
            "");
  EXPECT_EQ(g_info,
            // inner is an upvalue of outer: upvalues give no name
            "C:[C]:-1:-1:where:global|Lua:a.lua:2:1:-:|Lua:a.lua:5:4:outer:global|"
            "main:a.lua:7:0:-:|");
}

TEST(GetInfo, LostTailCallsAndFunctionsFromTheStack) {
  snippet::Script s(snippet::kNoLibs);
  s.Register("where", Where);
  ASSERT_EQ(s.Eval("local function t() where() end\nlocal function f() return t() end\nf()"), "");
  // f's frame was replaced by t when f tail-called it, so a placeholder frame with no lines, name
  // or namewhat stands where f was.
  EXPECT_EQ(g_info, "C:[C]:-1:-1:where:global|Lua:test:1:1:-:|tail:(tail call):-1:-1::|main:test:3:0:-:|");
  lua_State* L = s.L();
  ASSERT_EQ(s.Load("return 1", "=chunk"), 0);
  lua_Debug ar;
  EXPECT_EQ(lua_getinfo(L, ">Sx", &ar), 0);  // unknown letter: 0, the rest served
  EXPECT_STREQ(ar.what, "main");
  EXPECT_EQ(ar.linedefined, 0);
  EXPECT_STREQ(ar.short_src, "chunk");
  // The '>' option took the loaded chunk off the stack, so nothing is left.
  EXPECT_EQ(lua_gettop(L), 0);
  lua_pushnumber(L, 1);
  EXPECT_EQ(lua_cpcall(
                L,
                [](lua_State* L1) {
                  lua_Debug d;
                  lua_pushnumber(L1, 1);
                  // The value on top is a number, so lua_getinfo raises an error, which the
                  // protected call catches and leaves as the message on L.
                  lua_getinfo(L1, ">S", &d);
                  return 0;
                },
                nullptr),
            LUA_ERRRUN);
  EXPECT_STREQ(lua_tostring(L, -1), "value for `lua_getinfo' is not a function");
  lua_settop(L, 0);
}

// Calls and returns inside the loop, a tail call and host calls leave the
// frames and lines the debug interface reads.
TEST(GetInfo, FramesAfterCallsAndReturnsInTheLoop) {
  snippet::Script s(snippet::kNoLibs);
  s.Register("log", Log);
  g_info.clear();
  // mid(1) computes leaf(1) = 2 and then leaf(2) = 3, top logs and returns that 3, and the final
  // log passes it through as the chunk's result.
  ASSERT_EQ(s.Eval("local function leaf(n)\n"
                   "  return n + 1\n"
                   "end\n"
                   "local function mid(n)\n"
                   "  local a = leaf(n)\n"
                   "  log()\n"
                   "  return leaf(a)\n"
                   "end\n"
                   "local function top()\n"
                   "  local v = mid(1)\n"
                   "  log(v)\n"
                   "  return v\n"
                   "end\n"
                   "local function tail()\n"
                   "  return top()\n"
                   "end\n"
                   "return log(tail())",
                   "@a.lua"),
            "3");
  EXPECT_EQ(g_info,
            "C:[C]:-1:-1:log:global|Lua:a.lua:6:4:-:|Lua:a.lua:10:9:-:|tail:(tail call):-1:-1::|"
            "main:a.lua:17:0:-:|\n"
            "C:[C]:-1:-1:log:global|Lua:a.lua:11:9:-:|tail:(tail call):-1:-1::|main:a.lua:17:0:-:|\n"
            "C:[C]:-1:-1:log:global|main:a.lua:17:0:-:|\n");
}

std::string g_hooks;
void RecordHook(lua_State* L, lua_Debug* ar) {
  // Indexed by ar->event, so the order follows the hook event codes.
  static const char* const kEvents[] = {"call", "ret", "line", "count", "tailret"};
  g_hooks += kEvents[ar->event];
  // Tail-return events are recorded without asking lua_getinfo for the frame's source and line.
  if (ar->event != LUA_HOOKTAILRET) {
    lua_getinfo(L, "Sl", ar);
    g_hooks += std::string(" ") + ar->what + ":" + std::to_string(ar->currentline);
  }
  g_hooks += "|";
}

// With call and return hooks, script and host calls take the generic paths
// and every event is seen, at the right line.
TEST(Hooks, CallAndReturnEventsOfScriptAndHostCalls) {
  snippet::Script s(snippet::kNoLibs);
  s.Register("host", Log);
  ASSERT_EQ(s.Load("local function f(x)\n"
                   "  return host(x) + 1\n"
                   "end\n"
                   "local function g(x)\n"
                   "  return f(x)\n"
                   "end\n"
                   "local a = g(1)\n"
                   "return a, f(a)",
                   "=h"),
            0);
  lua_State* L = s.L();
  g_hooks.clear();
  // The hook and mask are set on the state directly, and both are cleared right after the call so
  // that later code runs unhooked.
  L->hook = RecordHook;
  L->hookmask = LUA_MASKCALL | LUA_MASKRET;
  ASSERT_EQ(lua_pcall(L, 0, 2, 0), 0);
  L->hookmask = 0;
  L->hook = nullptr;
  // g(1) tail-calls f(1) = host(1) + 1 = 2, and f(2) = 3.
  EXPECT_EQ(lua_tonumber(L, -2), 2);
  EXPECT_EQ(lua_tonumber(L, -1), 3);
  lua_settop(L, 0);
  EXPECT_EQ(g_hooks,
            "call main:-1|"
            "call Lua:-1|call Lua:-1|call C:-1|ret C:-1|ret Lua:2|tailret|"  // g(1), f tail-called
            "call Lua:-1|call C:-1|ret C:-1|ret Lua:2|"                      // f(a)
            "ret main:8|");
}

// The main prototype of a compiled snippet, left on the stack.
Proto* Compile(snippet::Script& s, const char* code) {
  EXPECT_EQ(s.Load(code), 0);
  // The loaded closure stays on the stack, which keeps the returned prototype alive for the
  // caller.
  return clvalue(s.L()->top - 1)->l.p;
}

TEST(Verifier, AcceptsGeneratedCode) {
  snippet::Script s(snippet::kNoLibs);
  const char* programs[] = {
      "local a, b = 1, 2 return a + b",
      "local t = {1, 2, 3, x = 4} for i, v in ipairs(t) do t[i] = v * 2 end return t",
      "local function f(...) return arg.n end return f(1, 2)",
      "for i = 1, 10 do if i > 5 then break end end",
      "local x = 1 local function g() x = x + 1 return x end return g",
      "local s = 'a' .. 'b' .. 'c' return s:upper(), not s, -#s",
      "while true do local y = 1 if y then break end end repeat until true",
      "local a if a or nil then a = 1 elseif not (a and a) then a = 2 end repeat until a or a",
  };
  for (const char* code : programs) {
    snippet::Result r;
    if (s.Load(code) != 0) continue;  // front-end syntax aside, only loaded code is checked
    Proto* p = clvalue(s.L()->top - 1)->l.p;
    EXPECT_EQ(luaG_checkcode(p), 1) << code;
    // Only the main prototype and the functions nested directly in it are checked.
    for (int i = 0; i < p->sizep; i++) EXPECT_EQ(luaG_checkcode(p->p[i]), 1) << code;
    lua_settop(s.L(), 0);
  }
}

// A named edit to a prototype after which luaG_checkcode must reject it.
struct Mutation {
  const char* name;
  void (*apply)(Proto* p);
};

// Index of the first instruction with that opcode, or -1 when there is none.
int FindOp(Proto* p, int op) {
  for (int i = 0; i < p->sizecode; i++)
    if (GET_OPCODE(p->code[i]) == op) return i;
  return -1;
}

TEST(Verifier, RejectsBrokenCode) {
  const Mutation mutations[] = {
      {"no code", [](Proto* p) { p->sizecode = 0; p->sizelineinfo = 0; }},
      {"last is not RETURN", [](Proto* p) { SET_OPCODE(p->code[p->sizecode - 1], OP_MOVE); }},
      {"register A beyond the frame", [](Proto* p) { SETARG_A(p->code[0], p->maxstacksize); }},
      {"constant beyond the constants",
       [](Proto* p) { SETARG_Bx(p->code[FindOp(p, OP_LOADK)], p->sizek); }},
      {"RK constant beyond the constants",
       [](Proto* p) { SETARG_C(p->code[FindOp(p, OP_ADD)], MAXSTACK + p->sizek); }},
      {"register count above 250", [](Proto* p) { p->maxstacksize = 251; }},
      {"line information of another size", [](Proto* p) { p->sizelineinfo = p->sizecode - 1; }},
      {"jump outside the code",
       [](Proto* p) { SETARG_sBx(p->code[FindOp(p, OP_JMP)], 100000); }},
      {"test not followed by a jump",
       [](Proto* p) {
         // The comparison is followed by its jump; turning that jump into a MOVE breaks the pair.
         int t = FindOp(p, OP_LT);
         SET_OPCODE(p->code[t + 1], OP_MOVE);
       }},
      {"global name that is not a string",
       [](Proto* p) {
         int g = FindOp(p, OP_GETGLOBAL);
         // The LOADK constant is the number 1, so GETGLOBAL would name its global with a number.
         SETARG_Bx(p->code[g], GETARG_Bx(p->code[FindOp(p, OP_LOADK)]));
       }},
      {"upvalue index beyond the upvalues", [](Proto* p) { SET_OPCODE(p->code[0], OP_GETUPVAL); SETARG_B(p->code[0], 5); }},
      {"jump to itself", [](Proto* p) { SETARG_sBx(p->code[FindOp(p, OP_JMP)], -1); }},
      {"for-prep jump outside the code",
       [](Proto* p) {
         int f = FindOp(p, OP_TFORPREP);
         // This snippet has no generic for, so the jump of the if statement is turned into a
         // TFORPREP instead.
         if (f < 0) f = FindOp(p, OP_JMP);
         SET_OPCODE(p->code[f], OP_TFORPREP);
         SETARG_sBx(p->code[f], -50);
       }},
  };
  for (const Mutation& m : mutations) {
    snippet::Script s(snippet::kNoLibs);
    // The snippet yields LOADK, an ADD with a constant operand, a comparison with its jump and
    // GETGLOBAL, the instructions the mutations look for.
    Proto* p = Compile(s, "local a = 1 local b = a + 2 if a < b then g = h end return a");
    ASSERT_EQ(luaG_checkcode(p), 1);
    // The struct copy keeps the sizes but shares the code array that the mutations write through,
    // so the instructions are copied separately.
    Proto saved = *p;
    std::vector<Instruction> code(p->code, p->code + p->sizecode);
    m.apply(p);
    EXPECT_EQ(luaG_checkcode(p), 0) << m.name;
    // restore, so that freeing sees the real sizes
    std::copy(code.begin(), code.end(), saved.code);
    *p = saved;
  }
}

// A value-carrying test writes its register: one outside the frame would
// write past the stack.
TEST(Verifier, RejectsTestRegistersOutsideTheFrame) {
  snippet::Script s(snippet::kNoLibs);
  Proto* p = Compile(s, "local a, b = 1, 2 local c = a or b return c");
  ASSERT_EQ(luaG_checkcode(p), 1);
  int t = FindOp(p, OP_TEST);
  ASSERT_GE(t, 0);
  const Instruction saved = p->code[t];
  // Each register is at or past the frame: maxstacksize is one past the last register, the others
  // are the largest limits.
  for (int reg : {int(p->maxstacksize), MAXSTACK, MAXARG_A}) {
    SETARG_A(p->code[t], reg);
    EXPECT_EQ(luaG_checkcode(p), 0) << "A=" << reg;
    p->code[t] = saved;
    SETARG_B(p->code[t], reg);
    EXPECT_EQ(luaG_checkcode(p), 0) << "B=" << reg;
    p->code[t] = saved;
  }
}

TEST(Verifier, ClosuresNeedTheirUpvalueInstructions) {
  snippet::Script s(snippet::kNoLibs);
  Proto* p = Compile(s, "local a = 1 local function f() return a end return f");
  ASSERT_EQ(luaG_checkcode(p), 1);
  int c = FindOp(p, OP_CLOSURE);
  ASSERT_GE(c, 0);
  // The instruction after CLOSURE supplies the closure's upvalue; replacing it with LOADNIL must
  // be rejected.
  Instruction pseudo = p->code[c + 1];
  SET_OPCODE(p->code[c + 1], OP_LOADNIL);
  EXPECT_EQ(luaG_checkcode(p), 0);
  p->code[c + 1] = pseudo;
  Instruction cl = p->code[c];
  // Bx indexes the nested prototypes, so sizep is one past the last.
  SETARG_Bx(p->code[c], p->sizep);  // no such nested prototype
  EXPECT_EQ(luaG_checkcode(p), 0);
  p->code[c] = cl;
  // With both instructions restored the code is accepted again.
  EXPECT_EQ(luaG_checkcode(p), 1);
}

TEST(Verifier, UndefinedOpcodesHaveAMode) {
  snippet::Script s(snippet::kNoLibs);
  Proto* p = Compile(s, "local a = 1 return a");
  SET_OPCODE(p->code[0], 63);  // operands A=0: inside the frame
  EXPECT_EQ(luaG_checkcode(p), 1);
  // The undefined opcode's register A is still checked against the frame.
  SETARG_A(p->code[0], 200);
  EXPECT_EQ(luaG_checkcode(p), 0);
  SETARG_A(p->code[0], 0);
}

TEST(Verifier, LoaderRejectsBadChunks) {
  snippet::Script s(snippet::kNoLibs);
  lua_State* L = s.L();
  ASSERT_EQ(s.Load("local a = 1 return a", "=bad"), 0);
  Proto* p = clvalue(L->top - 1)->l.p;
  Instruction last = p->code[p->sizecode - 1];
  SET_OPCODE(p->code[p->sizecode - 1], OP_MOVE);
  std::string bytes;
  lua_dump(
      L,
      [](lua_State*, const void* d, size_t n, void* ud) {
        // Each block of the dump is appended to the string; returning 0 lets the dump go on.
        static_cast<std::string*>(ud)->append(static_cast<const char*>(d), n);
        return 0;
      },
      &bytes);
  // The prototype in memory is restored at once, so only the dumped bytes carry the broken last
  // instruction.
  p->code[p->sizecode - 1] = last;
  lua_settop(L, 0);
  // Loading the dumped bytes runs the verifier, which rejects them with a message that names the
  // bad code.
  EXPECT_NE(s.Load(bytes, "=bad"), 0);
  std::string msg = lua_tostring(L, -1);
  EXPECT_NE(msg.find("bad code in"), std::string::npos) << msg;
  lua_settop(L, 0);
}

int Info(lua_State* L) {
  lua_Debug ar;
  lua_pushvalue(L, 1);
  // '>' takes the copy of argument 1 off the stack before its upvalue count and kind are pushed.
  lua_getinfo(L, ">uS", &ar);
  lua_pushnumber(L, ar.nups);
  lua_pushstring(L, ar.what);
  // Level 0 is Info itself, so level 1 is the function that called it; "f" pushes that function.
  lua_getstack(L, 1, &ar);
  lua_getinfo(L, "f", &ar);  // the caller itself
  // The three values on top are the count, the kind and the caller, so argument 1 is left below
  // them.
  return 3;
}

TEST(GetInfo, UpvalueCountsAndFunctionsPushed) {
  snippet::Script s(snippet::kNoLibs);
  s.Register("info", Info);
  // f captures a and b, giving 2, and the caller is the main chunk, a function rather than nil.
  EXPECT_EQ(s.Eval("local a, b = 1, 2 local function f() return a + b end "
                   "local n, w, caller = info(f) return n, w, caller == nil"),
            "2, \"Lua\", false");
  EXPECT_EQ(s.Eval("local n, w = info(info) return n, w"), "0, \"C\"");
}

TEST(Messages, FormattedStrings) {
  snippet::Script s(snippet::kNoLibs);
  lua_State* L = s.L();
  // %f prints the number without printf's fixed six decimals: 2.5 stays 2.5, and 1e20 becomes
  // 1e+20 below.
  lua_pushfstring(L, "%s|%d|%f|%c|%%|%s", "text", -42, 2.5, 'x', "end");
  EXPECT_STREQ(lua_tostring(L, -1), "text|-42|2.5|x|%|end");
  lua_pushfstring(L, "%f", 1e20);
  EXPECT_STREQ(lua_tostring(L, -1), "1e+20");
  lua_settop(L, 0);
}

TEST(Messages, MissingSourceReadsAsQuestionMark) {
  snippet::Script s(snippet::kNoLibs);
  Proto* p = Compile(s, "local x = nil\nreturn x.y");
  TString* src = p->source;
  // With no source string, the error location is printed as "?" before the line number.
  p->source = nullptr;
  snippet::Result r = s.Call(0);
  EXPECT_EQ(r.Text(), "error: ?:2: attempt to index local `x' (a nil value)");
  (void)src;
}

TEST(Messages, NamelessLocalsReadAsQuestionMark) {
  snippet::Script s(snippet::kNoLibs);
  Proto* p = Compile(s, "local x = nil return x.y");
  ASSERT_GT(p->sizelocvars, 0);
  // The first local is x; with its name gone the message calls it `?'.
  p->locvars[0].varname = nullptr;
  EXPECT_EQ(s.Call(0).Text(), "error: test:1: attempt to index local `?' (a nil value)");
}

}  // namespace
