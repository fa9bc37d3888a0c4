// Disassembler: readable listings of compiled functions.
#pragma once

#include <cstdio>
#include <string>

#include "objects.h"

// One instruction as "NAME A B C", "NAME A Bx" or "NAME A sBx".
std::string luaU_opstring(const Proto* f, int pc);
// Full listing of a function (and, when `nested`, of every nested function):
// a header line per function, then one line per instruction with its line
// number, operands and a comment naming constants, upvalues and jump targets.
std::string luaU_listing(const Proto* f, bool nested);
void luaU_print(FILE* out, const Proto* f, bool nested);
