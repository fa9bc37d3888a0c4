/*
 * Builds the two per-opcode tables that opcodes.h declares: the operand-mode bytes and the opcode
 * names. Each table has one entry for every 6-bit opcode value, so getOpMode and testOpMode can
 * index any masked opcode. Both tables are indexed by opcode number, so each entry's position must
 * match the OpCode enum.
 */
#include "opcodes.h"

namespace {
// Packs an OpMode into bits 0-1 and ORs in the flag bits. For example, mode(iABC, SA | BR | CK) is
// 0 | 0x20 | 0x04 | 0x10 = 0x34, and mode(iABx, SA | K) is 1 | 0x20 | 0x40 = 0x61.
constexpr uint8_t mode(OpMode f, uint8_t flags) { return static_cast<uint8_t>(f) | flags; }
// Short aliases for the OPM_ flag bits, kept local so the table rows stay readable.
constexpr uint8_t SA = OPM_SETA, BR = OPM_BREG, BK = OPM_BRK, CK = OPM_CRK, K = OPM_KBX, T = OPM_TEST;
}  // namespace

// Position is the opcode number, so rows must stay in OpCode order. A test opcode (T) tells a
// reader that the next word is a jump.
const uint8_t luaP_opmodes[NUM_OPCODE_VALUES] = {
    mode(iABC, SA | BR),            // MOVE
    mode(iABx, SA | K),             // LOADK
    mode(iABC, SA),                 // LOADBOOL
    mode(iABC, SA | BR),            // LOADNIL
    mode(iABC, SA),                 // GETUPVAL
    mode(iABx, SA | K),             // GETGLOBAL
    mode(iABC, SA | BR | CK),       // GETTABLE
    mode(iABx, K),                  // SETGLOBAL
    mode(iABC, 0),                  // SETUPVAL
    mode(iABC, BK | CK),            // SETTABLE
    mode(iABC, SA),                 // NEWTABLE
    mode(iABC, SA | BR | CK),       // SELF
    mode(iABC, SA | BK | CK),       // ADD
    mode(iABC, SA | BK | CK),       // SUB
    mode(iABC, SA | BK | CK),       // MUL
    mode(iABC, SA | BK | CK),       // DIV
    mode(iABC, SA | BK | CK),       // BAND
    mode(iABC, SA | BK | CK),       // BOR
    mode(iABC, SA | BK | CK),       // SHL
    mode(iABC, SA | BK | CK),       // SHR
    mode(iABC, SA | BK | CK),       // POW
    mode(iABC, SA | BR),            // UNM
    mode(iABC, SA | BR),            // NOT
    mode(iABC, SA | BR | CK),       // CONCAT
    mode(iAsBx, 0),                 // JMP
    mode(iABC, T | BK | CK),        // EQ
    mode(iABC, T | BK | CK),        // LT
    mode(iABC, T | BK | CK),        // LE
    mode(iABC, T | SA | BR),        // TEST
    mode(iABC, 0),                  // CALL
    mode(iABC, 0),                  // TAILCALL
    mode(iABC, 0),                  // RETURN
    mode(iAsBx, 0),                 // FORLOOP
    mode(iABC, T),                  // TFORLOOP
    mode(iAsBx, 0),                 // TFORPREP
    mode(iABx, 0),                  // SETLIST
    mode(iABx, 0),                  // SETLISTO
    mode(iABC, 0),                  // CLOSE
    mode(iABx, SA),                 // CLOSURE
    // 39..63 are zero-initialised: iABC, no flags.
};

// Only the first 39 entries are given. The remaining pointers of the 64-entry array are
// zero-initialised, so names of unused opcode values read as null.
const char* const luaP_opnames[NUM_OPCODE_VALUES] = {
    "MOVE",     "LOADK",    "LOADBOOL", "LOADNIL", "GETUPVAL", "GETGLOBAL", "GETTABLE", "SETGLOBAL",
    "SETUPVAL", "SETTABLE", "NEWTABLE", "SELF",    "ADD",      "SUB",       "MUL",      "DIV",
    "BAND",     "BOR",      "SHL",      "SHR",     "POW",      "UNM",       "NOT",      "CONCAT",
    "JMP",      "EQ",       "LT",       "LE",      "TEST",     "CALL",      "TAILCALL", "RETURN",
    "FORLOOP",  "TFORLOOP", "TFORPREP", "SETLIST", "SETLISTO", "CLOSE",     "CLOSURE",
};
