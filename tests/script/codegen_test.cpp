// Instruction encoding, operand modes and the shapes of generated code,
// checked through the disassembler.
#include <gtest/gtest.h>

#include "fe_harness.h"
#include "opcodes.h"

namespace {

// The opcode sits in bits 0 to 5, C in 6 to 14, B in 15 to 23 and A in 24 to 31. Bx spans bits 6
// to 23, which is 18 bits with a maximum of 262143.
TEST(InstructionWord, FieldLayout) {
  const Instruction i = CREATE_ABC(OP_ADD, 1, 2, 3);
  EXPECT_EQ(i, 12u | (3u << 6) | (2u << 15) | (1u << 24));
  EXPECT_EQ(GET_OPCODE(i), OP_ADD);
  EXPECT_EQ(GETARG_A(i), 1);
  EXPECT_EQ(GETARG_B(i), 2);
  EXPECT_EQ(GETARG_C(i), 3);
  Instruction j = CREATE_ABx(OP_JMP, 0, 0);
  // sBx is stored as Bx minus 131071. So -131071 is stored as 0 and 131072 as 262143, the two ends
  // of the range.
  SETARG_sBx(j, -131071);
  EXPECT_EQ(GETARG_Bx(j), 0);
  EXPECT_EQ(GETARG_sBx(j), -131071);
  SETARG_sBx(j, 131072);
  EXPECT_EQ(GETARG_Bx(j), 262143);
  EXPECT_EQ(GETARG_sBx(j), 131072);
  Instruction k = CREATE_ABx(OP_LOADK, 255, 262143);
  EXPECT_EQ(k, 1u | (262143u << 6) | (255u << 24));
  // Setting A must leave the Bx bits beneath it untouched.
  SETARG_A(k, 7);
  EXPECT_EQ(GETARG_Bx(k), 262143);
  EXPECT_EQ(GETARG_A(k), 7);
}

TEST(InstructionWord, OperandModeBytes) {
  // bits: 0-1 format, 2 B register, 3 B RK, 4 C RK, 5 sets A, 6 Bx constant, 7 test
  const uint8_t expected[NUM_OPCODES] = {
      0x24, 0x61, 0x20, 0x24, 0x20, 0x61, 0x34, 0x41, 0x00, 0x18,  // MOVE .. SETTABLE
      0x20, 0x34, 0x38, 0x38, 0x38, 0x38, 0x38, 0x38, 0x38, 0x38,  // NEWTABLE .. SHR
      0x38, 0x24, 0x24, 0x34, 0x02, 0x98, 0x98, 0x98, 0xA4, 0x00,  // POW .. CALL
      0x00, 0x00, 0x02, 0x80, 0x02, 0x01, 0x01, 0x00, 0x21};       // TAILCALL .. CLOSURE
  for (int op = 0; op < NUM_OPCODES; op++) EXPECT_EQ(luaP_opmodes[op], expected[op]) << luaP_opnames[op];
  // Slots from NUM_OPCODES up to NUM_OPCODE_VALUES are unused. They must have zero modes and null
  // names.
  for (int op = NUM_OPCODES; op < NUM_OPCODE_VALUES; op++) {
    EXPECT_EQ(luaP_opmodes[op], 0) << op;
    EXPECT_EQ(luaP_opnames[op], nullptr) << op;
  }
  EXPECT_STREQ(luaP_opnames[OP_POW], "POW");
  // POW and CLOSURE pin the numbering: 39 opcodes from MOVE at 0 to CLOSURE at 38.
  EXPECT_EQ(OP_POW, 20);
  EXPECT_EQ(OP_CLOSURE, 38);
}

struct ShapeCase {
  const char* name;
  const char* src;
  std::vector<std::string> code;
};

class Shapes : public ::testing::TestWithParam<ShapeCase> {};

TEST_P(Shapes, Compile) {
  fe::State st;
  fe::Loaded r = fe::load(st.L, GetParam().src);
  ASSERT_EQ(r.status, 0) << r.error;
  // On a mismatch, the full listing is printed to show the whole generated code.
  EXPECT_EQ(fe::shapes(r.proto), GetParam().code) << luaU_listing(r.proto, false);
}

// Every chunk ends with this final return.
const std::string kRet = "RETURN 0 1 0";

// In RK operands a constant index is shown plus 250: "ADD 2 250 251" adds constants 0 and 1.
// Comparisons compile to a test, a jump and two LOADBOOLs. "a > b" becomes LT with its operands
// swapped.
INSTANTIATE_TEST_SUITE_P(
    CodeGen, Shapes,
    ::testing::Values(
        ShapeCase{"negativeConstantFolds", "local x = -2", {"LOADK 0 1", kRet}},
        ShapeCase{"addOfConstantsNotFolded", "local a, b; local c = 2 + 3", {"LOADNIL 0 1 0", "ADD 2 250 251", kRet}},
        ShapeCase{"bandOfConstants", "local a, b; local c = 1 & 3", {"LOADNIL 0 1 0", "BAND 2 250 251", kRet}},
        ShapeCase{"powIsOpcode20", "local a, b; local c = a ^ b", {"LOADNIL 0 1 0", "POW 2 0 1", kRet}},
        ShapeCase{"shl", "local a, b; local c = a << b", {"LOADNIL 0 1 0", "SHL 2 0 1", kRet}},
        ShapeCase{"shr", "local a, b; local c = a >> b", {"LOADNIL 0 1 0", "SHR 2 0 1", kRet}},
        ShapeCase{"bor", "local a, b; local c = a | b", {"LOADNIL 0 1 0", "BOR 2 0 1", kRet}},
        ShapeCase{"arith", "local a, b; local c = a - b * a / b",
                  {"LOADNIL 0 1 0", "MUL 2 1 0", "DIV 2 2 1", "SUB 2 0 2", kRet}},
        ShapeCase{"greaterSwapsOperands", "local a, b; local c = a > b",
                  {"LOADNIL 0 1 0", "LT 1 1 0", "JMP 0 1", "LOADBOOL 2 0 1", "LOADBOOL 2 1 0", kRet}},
        ShapeCase{"greaterEqualSwapsOperands", "local a, b; local c = a >= 1",
                  {"LOADNIL 0 1 0", "LE 1 250 0", "JMP 0 1", "LOADBOOL 2 0 1", "LOADBOOL 2 1 0", kRet}},
        ShapeCase{"notEqualIsEqWithA0", "local a, b; local c = a ~= b",
                  {"LOADNIL 0 1 0", "EQ 0 0 1", "JMP 0 1", "LOADBOOL 2 0 1", "LOADBOOL 2 1 0", kRet}},
        ShapeCase{"concatChainIsOneInstruction", "local a, b, c; local d = a .. b .. c",
                  {"LOADNIL 0 2 0", "MOVE 3 0 0", "MOVE 4 1 0", "MOVE 5 2 0", "CONCAT 3 3 5", kRet}},
        ShapeCase{"nilsMerge", "local a; local b; local c", {"LOADNIL 0 2 0", kRet}},
        ShapeCase{"notInConditionCostsNothing", "local a; if not a then a = 1 end",
                  {"LOADNIL 0 0 0", "TEST 0 0 1", "JMP 0 1", "LOADK 0 0", kRet}},
        ShapeCase{"notOfConstantFolds", "local a = not nil; local b = not 1",
                  {"LOADBOOL 0 1 0", "LOADBOOL 1 0 0", kRet}},
        ShapeCase{"unaryMinusOfLocal", "local a; local b = -a", {"LOADNIL 0 0 0", "UNM 1 0 0", kRet}},
        ShapeCase{"globalsAndFields", "x = y.z", {"GETGLOBAL 0 1", "GETTABLE 0 0 252", "SETGLOBAL 0 0", kRet}},
        ShapeCase{"methodCall", "o:m(1)", {"GETGLOBAL 0 0", "SELF 0 0 251", "LOADK 2 2", "CALL 0 3 1", kRet}},
        ShapeCase{"tailCall", "return f(1)", {"GETGLOBAL 0 0", "LOADK 1 1", "TAILCALL 0 2 0", "RETURN 0 0 0", kRet}},
        ShapeCase{"nilConstantAsOperand", "local a; local b = a == nil",
                  {"LOADNIL 0 0 0", "EQ 1 0 250", "JMP 0 1", "LOADBOOL 1 0 1", "LOADBOOL 1 1 0", kRet}},
        ShapeCase{"andOrValue", "local a, b; local c = a and b or 1",
                  {"LOADNIL 0 1 0", "TEST 0 0 0", "JMP 0 2", "TEST 2 1 1", "JMP 0 1", "LOADK 2 0", kRet}}),
    [](const ::testing::TestParamInfo<ShapeCase>& info) { return std::string(info.param.name); });

TEST(CodeGen, ConstantsBeyondRKRangeGoThroughRegisters) {
  std::string src = "local a, b, c\n";
  // 300 assignments make constants 0 to 299 in order. So 261 has index 261, and that index plus
  // 250 is 511, the largest value RK can hold.
  for (int i = 0; i < 300; i++) src += "a = " + std::to_string(i) + "\n";
  src += "b = a + 261\nc = a + 262\n";
  fe::State st;
  fe::Loaded r = fe::load(st.L, src);
  ASSERT_EQ(r.status, 0) << r.error;
  std::vector<std::string> code = fe::shapes(r.proto);
  ASSERT_GE(code.size(), 5u);
  std::vector<std::string> tail(code.end() - 4, code.end());
  // Index 262 would need an RK value of 512, which does not fit. The constant is loaded into
  // register 3 first.
  EXPECT_EQ(tail, (std::vector<std::string>{"ADD 1 0 511", "LOADK 3 262", "ADD 2 0 3", kRet}));
}

TEST(CodeGen, ConstantsAreSharedWideStringsAreDistinct) {
  fe::State st;
  fe::Loaded r = fe::load(st.L, "local a, b, c, d, e = 'x', 'x', L\"x\", 1, 1");
  ASSERT_EQ(r.status, 0) << r.error;
  // Equal strings and numbers share one constant. The wide string L"x" is a separate constant of
  // its own type.
  ASSERT_EQ(r.proto->sizek, 3);
  EXPECT_EQ(ttype(&r.proto->k[0]), LUA_TSTRING);
  EXPECT_EQ(ttype(&r.proto->k[1]), LUA_TWSTRING);
  EXPECT_EQ(ttype(&r.proto->k[2]), LUA_TNUMBER);
  EXPECT_EQ(fe::shapes(r.proto), (std::vector<std::string>{"LOADK 0 0", "LOADK 1 0", "LOADK 2 1", "LOADK 3 2",
                                                           "LOADK 4 2", kRet}));
}

struct LimitCase {
  const char* name;
  std::string src;
  std::string error;
};

// Builds n copies of s back to back.
std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; i++) out += s;
  return out;
}

class Limits : public ::testing::TestWithParam<LimitCase> {};

TEST_P(Limits, Error) {
  fe::State st;
  fe::Loaded r = fe::load(st.L, GetParam().src);
  EXPECT_EQ(r.status, LUA_ERRSYNTAX);
  // Errors are compared word for word. They include the chunk name "t" and the line number.
  EXPECT_EQ(r.error, GetParam().error);
}

INSTANTIATE_TEST_SUITE_P(
    CodeGen, Limits,
    ::testing::Values(
        LimitCase{"jumpTooLong", "while x do " + repeat("a = b ", 70000) + "end",
                  "t:1: control structure too long near `end'"},
        LimitCase{"elseifChainTooLong", "if x then " + repeat("elseif x then ", 100000) + "end",
                  "t:1: control structure too long near `<eof>'"},
        LimitCase{"orChainTooLong", "local a local b = a" + repeat(" or a", 100000),
                  "t:1: control structure too long near `<eof>'"},
        LimitCase{"andChainTooLong", "local a if a" + repeat(" and a", 100000) + " then end",
                  "t:1: control structure too long near `<eof>'"},
        LimitCase{"tooManyRegisters", "f(" + repeat("a, ", 260) + "a)",
                  "t:1: function or expression too complex near `a'"},
        LimitCase{"assignmentTargetsBeyondRegisters", repeat("a, ", 100000) + "a = 1",
                  "t:1: function or expression too complex near `a'"},
        LimitCase{"assignmentTargetsFillingRegisters", repeat("a, ", 249) + "a = 1",
                  "t:1: function or expression too complex near `<eof>'"},
        LimitCase{"whileConditionTooComplex", "local a while " + repeat("a + ", 100) + "a do end",
                  "t:1: `while' condition too complex near `do'"},
        LimitCase{"tooManyListItems", "local t = {" + repeat("1,", 262145) + "}",
                  "t:1: too many items in a constructor (limit=262143) near `,'"},
        LimitCase{"tooManyLocals", "local " + repeat("a, ", 200) + "a",
                  "t:1: too many local variables (limit=200) near `<eof>'"},
        LimitCase{"tooManyUpvalues",
                  [] {
                    std::string s;
                    for (int i = 0; i < 33; i++) s += "local u" + std::to_string(i) + "\n";
                    s += "function f() return ";
                    for (int i = 0; i < 33; i++) s += (i ? " + u" : "u") + std::to_string(i);
                    return s + " end";
                  }(),
                  "t:34: too many upvalues (limit=32) near `end'"}),
    [](const ::testing::TestParamInfo<LimitCase>& info) { return std::string(info.param.name); });

TEST(CodeGen, LargestWhileConditionAndConstructorCompile) {
  fe::State st;
  // 98 additions, the test and its jump: 100 instructions
  fe::Loaded r = fe::load(st.L, "local a while " + repeat("a + ", 98) + "a do end");
  EXPECT_EQ(r.status, 0) << r.error;
  // At the largest size that still compiles, Bx holds 262143.
  r = fe::load(st.L, "local t = {" + repeat("1,", 262144) + "}");
  ASSERT_EQ(r.status, 0) << r.error;
  // The instruction before the final RETURN is the SETLIST that stores the list.
  const Instruction last = r.proto->code[r.proto->sizecode - 2];
  EXPECT_EQ(GET_OPCODE(last), OP_SETLIST);
  EXPECT_EQ(GETARG_Bx(last), 262143);
}

TEST(CodeGen, LongestAssignmentListStillCompiles) {
  fe::State st;
  fe::Loaded r = fe::load(st.L, repeat("a, ", 248) + "a = 1");  // 249 targets, 248 value registers
  EXPECT_EQ(r.status, 0) << r.error;
}

TEST(CodeGen, NoUndefinedOpcodesAreProduced) {
  fe::State st;
  fe::Loaded r = fe::load(st.L,
                          "local t = {&4 &4 1, 2, x = 3, [4] = 5, f()}\n"
                          "for i = 1, 10, 2 do t[i] = i ^ 2 end\n"
                          "for k, v in pairs(t) do if k then break end end\n"
                          "while t do continue end repeat local q = function() return t end until q\n"
                          "return t:m(L\"w\", ...) ");
  ASSERT_NE(r.status, 0);  // '...' outside a vararg function is not a value here
  r = fe::load(st.L,
               "local t = {&4 &4 1, 2, x = 3, [4] = 5, f()}\n"
               "for i = 1, 10, 2 do t[i] = i ^ 2 end\n"
               "for k, v in pairs(t) do if k then break end end\n"
               "while t do continue end repeat local q = function() return t end until q\n"
               "return t:m(L\"w\") .. -t << 2 >> 1 | 3 & 4");
  ASSERT_EQ(r.status, 0) << r.error;
  // Recurses into every nested function prototype, so inner closures are checked too.
  std::function<void(const Proto*)> check = [&](const Proto* f) {
    for (int pc = 0; pc < f->sizecode; pc++) EXPECT_LT(GET_OPCODE(f->code[pc]), NUM_OPCODES);
    for (int i = 0; i < f->sizep; i++) check(f->p[i]);
  };
  check(r.proto);
}

}  // namespace

namespace {

TEST(Listing, NamesOpcodesOperandsAndConstants) {
  fe::State st;
  fe::Loaded r = fe::load(st.L, "local t = {}\nt.x = 'a' .. L\"w\"\nfunction f(a) return a + 1 end", "@prog.lua");
  ASSERT_EQ(r.status, 0) << r.error;
  const std::string text = luaU_listing(r.proto, true);
  EXPECT_NE(text.find("main <prog.lua:0> ("), std::string::npos) << text;
  EXPECT_NE(text.find("function <prog.lua:3> (3 instructions)"), std::string::npos) << text;
  EXPECT_NE(text.find("NEWTABLE 0 0 0"), std::string::npos) << text;
  EXPECT_NE(text.find("; \"a\""), std::string::npos) << text;
  EXPECT_NE(text.find("L\"w\""), std::string::npos) << text;
  // The constant in RK form prints as 250. Its value is shown after the ";".
  EXPECT_NE(text.find("[3]\tADD 1 0 250"), std::string::npos) << text;
  EXPECT_NE(text.find("; - 1"), std::string::npos) << text;
  // the FILE* form writes the same text
  std::FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  luaU_print(f, r.proto, true);
  std::rewind(f);
  std::string back;
  char buf[256];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) back.append(buf, n);
  std::fclose(f);
  EXPECT_EQ(back, text);
}

}  // namespace
