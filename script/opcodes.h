// Instruction set of the script virtual machine: opcode numbers, the
// instruction word layout and the operand-mode table.
//
// The numbering and the field layout are an external format (compiled chunks
// carry these words), so nothing here may be renumbered or re-laid out.
#pragma once

#include <cstdint>

typedef uint32_t Instruction;

// Field layout, from the least significant bit: OP 0-5, C 6-14, B 15-23, A 24-31.
// Bx is B and C together (18 bits); sBx is Bx with a bias.
constexpr int SIZE_OP = 6;
constexpr int SIZE_C = 9;
constexpr int SIZE_B = 9;
constexpr int SIZE_A = 8;
constexpr int SIZE_Bx = SIZE_C + SIZE_B;

constexpr int POS_OP = 0;
constexpr int POS_C = POS_OP + SIZE_OP;
constexpr int POS_B = POS_C + SIZE_C;
constexpr int POS_Bx = POS_C;
constexpr int POS_A = POS_B + SIZE_B;

constexpr int MAXARG_A = (1 << SIZE_A) - 1;
constexpr int MAXARG_B = (1 << SIZE_B) - 1;
constexpr int MAXARG_C = (1 << SIZE_C) - 1;
constexpr int MAXARG_Bx = (1 << SIZE_Bx) - 1;
constexpr int MAXARG_sBx = MAXARG_Bx >> 1;  // 131071

// Registers per function; an RK operand of MAXSTACK or more names a constant.
constexpr int MAXSTACK = 250;
constexpr int MAXINDEXRK = MAXARG_B - MAXSTACK;  // 261: last constant an RK can name
constexpr int NO_REG = MAXARG_A;                 // 255
constexpr int NO_JUMP = -1;
constexpr int LFIELDS_PER_FLUSH = 32;

enum OpCode {
  OP_MOVE,       // 0  A B     R(A) := R(B)
  OP_LOADK,      // 1  A Bx    R(A) := Kst(Bx)
  OP_LOADBOOL,   // 2  A B C   R(A) := (Bool)B; if (C) pc++
  OP_LOADNIL,    // 3  A B     R(A) := ... := R(B) := nil
  OP_GETUPVAL,   // 4  A B     R(A) := UpValue[B]
  OP_GETGLOBAL,  // 5  A Bx    R(A) := Gbl[Kst(Bx)]
  OP_GETTABLE,   // 6  A B C   R(A) := R(B)[RK(C)]
  OP_SETGLOBAL,  // 7  A Bx    Gbl[Kst(Bx)] := R(A)
  OP_SETUPVAL,   // 8  A B     UpValue[B] := R(A)
  OP_SETTABLE,   // 9  A B C   R(A)[RK(B)] := RK(C)
  OP_NEWTABLE,   // 10 A B C   R(A) := {} (array size fb(B), hash 2^C)
  OP_SELF,       // 11 A B C   R(A+1) := R(B); R(A) := R(B)[RK(C)]
  OP_ADD,        // 12 A B C   R(A) := RK(B) + RK(C)
  OP_SUB,        // 13
  OP_MUL,        // 14
  OP_DIV,        // 15
  OP_BAND,       // 16 32-bit and
  OP_BOR,        // 17 32-bit or
  OP_SHL,        // 18 shift left by the low 5 bits
  OP_SHR,        // 19 logical shift right by the low 5 bits
  OP_POW,        // 20 exclusive or of two numbers, else the power rule
  OP_UNM,        // 21 A B     R(A) := -R(B)
  OP_NOT,        // 22 A B     R(A) := not R(B)
  OP_CONCAT,     // 23 A B C   R(A) := R(B).. ... ..R(C)
  OP_JMP,        // 24 sBx     pc += sBx
  OP_EQ,         // 25 A B C   if ((RK(B) == RK(C)) ~= A) then pc++
  OP_LT,         // 26
  OP_LE,         // 27
  OP_TEST,       // 28 A B C   if (R(B) <=> C) then R(A) := R(B) else pc++
  OP_CALL,       // 29 A B C   R(A), ... ,R(A+C-2) := R(A)(R(A+1), ... ,R(A+B-1))
  OP_TAILCALL,   // 30 A B C   return R(A)(R(A+1), ... ,R(A+B-1))
  OP_RETURN,     // 31 A B     return R(A), ... ,R(A+B-2)
  OP_FORLOOP,    // 32 A sBx
  OP_TFORLOOP,   // 33 A C
  OP_TFORPREP,   // 34 A sBx
  OP_SETLIST,    // 35 A Bx
  OP_SETLISTO,   // 36 A Bx
  OP_CLOSE,      // 37 A       close upvalues of registers >= A
  OP_CLOSURE     // 38 A Bx
};

constexpr int NUM_OPCODES = static_cast<int>(OP_CLOSURE) + 1;  // 39
// Every value the 6-bit field can hold; words with 39..63 can appear in loaded chunks.
constexpr int NUM_OPCODE_VALUES = 1 << SIZE_OP;

enum OpMode { iABC = 0, iABx = 1, iAsBx = 2 };

// Bits of an operand-mode byte.
constexpr uint8_t OPM_FORMAT = 0x03;  // bits 0-1: OpMode
constexpr uint8_t OPM_BREG = 0x04;    // B is a register
constexpr uint8_t OPM_BRK = 0x08;     // B is a register or constant
constexpr uint8_t OPM_CRK = 0x10;     // C is a register or constant
constexpr uint8_t OPM_SETA = 0x20;    // instruction sets register A
constexpr uint8_t OPM_KBX = 0x40;     // Bx is a constant index
constexpr uint8_t OPM_TEST = 0x80;    // a test; the next instruction is a jump

// One byte per opcode value; 39..63 are plain iABC with no flags so that a
// verifier can look up any 6-bit opcode without reading past the table.
extern const uint8_t luaP_opmodes[NUM_OPCODE_VALUES];
// Names of the 39 opcodes without the OP_ prefix; null for 39..63.
extern const char* const luaP_opnames[NUM_OPCODE_VALUES];

inline OpMode getOpMode(int op) { return static_cast<OpMode>(luaP_opmodes[op & 63] & OPM_FORMAT); }
inline bool testOpMode(int op, uint8_t bit) { return (luaP_opmodes[op & 63] & bit) != 0; }

// Field access.
constexpr int GET_OPCODE(Instruction i) { return static_cast<int>((i >> POS_OP) & ((1u << SIZE_OP) - 1)); }
constexpr int GETARG_A(Instruction i) { return static_cast<int>((i >> POS_A) & ((1u << SIZE_A) - 1)); }
constexpr int GETARG_B(Instruction i) { return static_cast<int>((i >> POS_B) & ((1u << SIZE_B) - 1)); }
constexpr int GETARG_C(Instruction i) { return static_cast<int>((i >> POS_C) & ((1u << SIZE_C) - 1)); }
constexpr int GETARG_Bx(Instruction i) { return static_cast<int>((i >> POS_Bx) & ((1u << SIZE_Bx) - 1)); }
constexpr int GETARG_sBx(Instruction i) { return GETARG_Bx(i) - MAXARG_sBx; }

constexpr Instruction setField(Instruction i, int pos, int size, int v) {
  const Instruction mask = ((1u << size) - 1) << pos;
  return (i & ~mask) | ((static_cast<Instruction>(v) << pos) & mask);
}
inline void SET_OPCODE(Instruction& i, int o) { i = setField(i, POS_OP, SIZE_OP, o); }
inline void SETARG_A(Instruction& i, int v) { i = setField(i, POS_A, SIZE_A, v); }
inline void SETARG_B(Instruction& i, int v) { i = setField(i, POS_B, SIZE_B, v); }
inline void SETARG_C(Instruction& i, int v) { i = setField(i, POS_C, SIZE_C, v); }
inline void SETARG_Bx(Instruction& i, int v) { i = setField(i, POS_Bx, SIZE_Bx, v); }
inline void SETARG_sBx(Instruction& i, int v) { SETARG_Bx(i, v + MAXARG_sBx); }

constexpr Instruction CREATE_ABC(int o, int a, int b, int c) {
  return (static_cast<Instruction>(o) << POS_OP) | (static_cast<Instruction>(a) << POS_A) |
         (static_cast<Instruction>(b) << POS_B) | (static_cast<Instruction>(c) << POS_C);
}
constexpr Instruction CREATE_ABx(int o, int a, int bc) {
  return (static_cast<Instruction>(o) << POS_OP) | (static_cast<Instruction>(a) << POS_A) |
         (static_cast<Instruction>(bc) << POS_Bx);
}

// RK operands: values of MAXSTACK and above name constant (x - MAXSTACK).
constexpr bool ISK(int x) { return x >= MAXSTACK; }
constexpr int INDEXK(int x) { return x - MAXSTACK; }
constexpr int RKASK(int k) { return k + MAXSTACK; }
