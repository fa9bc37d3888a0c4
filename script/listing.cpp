/*
 * Builds a text listing of compiled functions. luaU_listing starts listfunction on a Proto, which
 * writes a header and then one line per instruction, and recurses into nested prototypes when
 * asked. Each line takes its mnemonic and operands from luaU_opstring. It may add a comment drawn
 * from the constant table, an upvalue name, a jump target or a child pointer. All text goes into
 * one std::string through appendf, and luaU_print writes that string to a stdio stream.
 */
#include "listing.h"

#include <cstdarg>

#include "opcodes.h"
#include "state.h"

namespace {

void appendf(std::string& out, const char* fmt, ...) {
  char buf[512];
  va_list ap;
  va_start(ap, fmt);
  int n = std::vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  // vsnprintf returns the full length even when it cut the text, so the append is clamped to 511
  // bytes, the most the 512-byte buffer holds.
  if (n > 0) out.append(buf, static_cast<size_t>(n) < sizeof buf ? static_cast<size_t>(n) : sizeof buf - 1);
}

void quoted(std::string& out, const char* s, size_t len) {
  out += '"';
  for (size_t i = 0; i < len; i++) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        // Other control bytes become three-digit decimal escapes, so byte 1 prints as \001.
        if (c < 32 || c == 127)
          appendf(out, "\\%03d", c);
        else
          out += static_cast<char>(c);
    }
  }
  out += '"';
}

void constant(std::string& out, const Proto* f, int i) {
  // An out-of-range index prints ? instead of reading past k.
  if (i < 0 || i >= f->sizek) {
    out += "?";
    return;
  }
  const TObject* o = &f->k[i];
  switch (ttype(o)) {
    case LUA_TNIL: out += "nil"; break;
    case LUA_TNUMBER: appendf(out, "%.14g", nvalue(o)); break;
    case LUA_TSTRING: quoted(out, getstr(tsvalue(o)), tsvalue(o)->len); break;
    case LUA_TWSTRING: {
      const TString* ts = tsvalue(o);
      const lua_WChar* w = getwstr(const_cast<TString*>(ts));
      out += "L\"";
      for (size_t j = 0; j < ts->len; j++) {
        unsigned u = w[j];
        // Wide constants keep printable ASCII and print every other unit as four hex digits, so a
        // quote becomes \x0022.
        if (u >= 32 && u < 127 && u != '"' && u != '\\')
          out += static_cast<char>(u);
        else
          appendf(out, "\\x%04X", u);
      }
      out += '"';
      break;
    }
    default: out += "?"; break;
  }
}

void rk(std::string& out, const Proto* f, int x) {
  // A register operand prints -, so the comment shows which of B and C are constants.
  if (ISK(x))
    constant(out, f, INDEXK(x));
  else
    out += '-';
}

void listfunction(std::string& out, const Proto* f, bool nested) {
  const char* source = f->source ? getstr(f->source) : "=?";
  // Drops the leading @ or = that marks how the chunk was named.
  if (*source == '@' || *source == '=') source++;
  appendf(out, "\n%s <%s:%d> (%d instructions)\n", f->lineDefined == 0 ? "main" : "function", source,
          f->lineDefined, f->sizecode);
  appendf(out, "%d%s params, %d stack, %d upvalues, %d locals, %d constants, %d functions\n", f->numparams,
          f->is_vararg ? "+" : "", f->maxstacksize, f->nups, f->sizelocvars, f->sizek, f->sizep);
  for (int pc = 0; pc < f->sizecode; pc++) {
    const Instruction i = f->code[pc];
    const int op = GET_OPCODE(i);
    // An instruction without line info prints [-].
    const int line = (pc < f->sizelineinfo) ? f->lineinfo[pc] : 0;
    appendf(out, "\t%d\t", pc + 1);
    if (line > 0)
      appendf(out, "[%d]\t", line);
    else
      out += "[-]\t";
    const std::string text = luaU_opstring(f, pc);
    std::string comment;
    switch (op) {
      case OP_LOADK:
      case OP_GETGLOBAL:
      case OP_SETGLOBAL: constant(comment, f, GETARG_Bx(i)); break;
      case OP_GETUPVAL:
      case OP_SETUPVAL:
        if (GETARG_B(i) < f->sizeupvalues && f->upvalues[GETARG_B(i)])
          comment += getstr(f->upvalues[GETARG_B(i)]);
        break;
      case OP_GETTABLE:
      case OP_SELF:
        if (ISK(GETARG_C(i))) rk(comment, f, GETARG_C(i));
        break;
      case OP_SETTABLE: case OP_ADD: case OP_SUB: case OP_MUL: case OP_DIV: case OP_BAND: case OP_BOR:
      case OP_SHL: case OP_SHR: case OP_POW: case OP_EQ: case OP_LT: case OP_LE:
        if (ISK(GETARG_B(i)) || ISK(GETARG_C(i))) {
          rk(comment, f, GETARG_B(i));
          comment += ' ';
          rk(comment, f, GETARG_C(i));
        }
        break;
      case OP_JMP:
      case OP_FORLOOP:
      // sBx counts from the next instruction and listings number from 1. So at pc 4 (listed as 5)
      // a jump of 3 shows "to 9".
      case OP_TFORPREP: appendf(comment, "to %d", GETARG_sBx(i) + pc + 2); break;
      case OP_CLOSURE:
        if (GETARG_Bx(i) < f->sizep) appendf(comment, "%p", static_cast<const void*>(f->p[GETARG_Bx(i)]));
        break;
      default: break;
    }
    // A line with a comment pads the instruction text to 22 columns before the semicolon.
    if (comment.empty())
      out += text;
    else
      appendf(out, "%-22s; %s", text.c_str(), comment.c_str());
    out += '\n';
  }
  if (nested) {
    for (int n = 0; n < f->sizep; n++)
      if (f->p[n]) listfunction(out, f->p[n], true);
  }
}

}  // namespace

std::string luaU_opstring(const Proto* f, int pc) {
  const Instruction i = f->code[pc];
  const int op = GET_OPCODE(i);
  std::string out;
  // An opcode past the name table prints its number as OP<n>.
  if (op < NUM_OPCODES)
    out = luaP_opnames[op];
  else
    appendf(out, "OP%d", op);
  switch (getOpMode(op)) {
    case iABC: appendf(out, " %d %d %d", GETARG_A(i), GETARG_B(i), GETARG_C(i)); break;
    case iABx: appendf(out, " %d %d", GETARG_A(i), GETARG_Bx(i)); break;
    case iAsBx: appendf(out, " %d %d", GETARG_A(i), GETARG_sBx(i)); break;
  }
  return out;
}

std::string luaU_listing(const Proto* f, bool nested) {
  std::string out;
  listfunction(out, f, nested);
  return out;
}

void luaU_print(FILE* out, const Proto* f, bool nested) {
  std::string text = luaU_listing(f, nested);
  std::fwrite(text.data(), 1, text.size(), out);
}
