/*
 * Answers debug queries over a thread's call stack, builds runtime error messages, and verifies
 * compiled code. lua_getstack turns a level into an index of a CallInfo, where index 0 stands for
 * a frame lost to tail calls, and lua_getinfo reads that index to fill the fields of a lua_Debug.
 * Names of variables and functions come from luaG_getobjname, which runs symbexec up to the
 * current pc to find the instruction that last set a register and then reads its operands. Every
 * error routine formats a message on the stack, prefixes the source and line of a running Lua
 * function, and ends in luaG_errormsg, which runs the handler and throws.
 */
#include "debug.h"

#include <cstring>

#include "calls.h"
#include "functions.h"
#include "metamethods.h"
#include "state.h"
#include "strings.h"
#include "tables.h"
#include "vm.h"

// pcRel subtracts one from the distance between savedpc and the start of the code, so a savedpc
// two instructions past the start gives pc 1; C frames have no pc and get -1.
int luaG_currentpc(lua_State*, CallInfo* ci) {
  if (!isLua(ci)) return -1;  // function is not a Lua function?
  return pcRel(ci->l.savedpc, ci_func(ci)->l.p);
}

static int currentline(lua_State* L, CallInfo* ci) {
  int pc = luaG_currentpc(L, ci);
  if (pc < 0) return -1;  // only active Lua functions have current-line information
  const Proto* p = ci_func(ci)->l.p;
  // A prototype without a line table, or a pc past its end, gives 0, so 0 means an unknown line
  // while -1 means a C frame.
  if (p->lineinfo == nullptr || pc >= p->sizelineinfo) return 0;
  return p->lineinfo[pc];
}

// A prototype without a source name gets the fixed name "=?", which luaO_chunkid then formats like
// any other.
static const char* sourcename(const Proto* p) { return p->source ? getstr(p->source) : "=?"; }

// Each frame walked down from L->ci takes one level, and a Lua frame also takes as many as its
// count of tail calls. For level 2 with a top frame that made 3 tail calls, level becomes 2 - 1 -
// 3 = -2, which names a lost tail call and is stored as index 0. base_ci itself is never reported,
// so 0 is free for that use. The result is 0 when the stack is shallower than the level.
int lua_getstack(lua_State* L, int level, lua_Debug* ar) {
  int status;
  CallInfo* ci;
  for (ci = L->ci; level > 0 && ci > L->base_ci; ci--) {
    level--;
    if (!(ci->state & CI_C)) level -= ci->l.tailcalls;  // skip lost tail calls
  }
  if (level > 0 || ci == L->base_ci) {
    status = 0;  // there is no such level
  } else if (level < 0) {  // level is of a lost tail call
    status = 1;
    ar->i_ci = 0;
  } else {
    status = 1;
    ar->i_ci = cast(int, ci - L->base_ci);
  }
  return status;
}

// A linedefined of 0 is how a main chunk is told from other Lua functions; short_src is the
// printable form of source, cut to LUA_IDSIZE.
static void funcinfo(lua_Debug* ar, StkId func) {
  Closure* cl = clvalue(func);
  if (cl->c.isC) {
    ar->source = "=[C]";
    ar->linedefined = -1;
    ar->what = "C";
  } else {
    ar->source = sourcename(cl->l.p);
    ar->linedefined = cl->l.p->lineDefined;
    ar->what = (ar->linedefined == 0) ? "main" : "Lua";
  }
  luaO_chunkid(ar->short_src, ar->source, LUA_IDSIZE);
}

// First string key of the globals whose value is the function.
static const char* travglobals(lua_State* L, const TObject* o) {
  // Only the hash part is scanned, in node order, so the name found is the first matching key in
  // that order; a table whose node is the shared dummy node has no hash part and gives null at
  // once.
  Table* g = hvalue(gt(L));
  if (g->node == G(L)->dummynode) return nullptr;
  for (int i = 0; i < sizenode(g); i++) {
    Node* n = gnode(g, i);
    if (!ttisnil(gval(n)) && ttisstring(gkey(n)) && luaO_rawequalObj(o, gval(n)))
      return getstr(tsvalue(gkey(n)));
  }
  return nullptr;
}

// Placeholders for a frame whose function was lost to tail calls: no name, no line and no
// upvalues.
static void info_tailcall(lua_Debug* ar) {
  ar->name = ar->namewhat = "";
  ar->what = "tail";
  ar->linedefined = ar->currentline = -1;
  ar->source = "=(tail call)";
  luaO_chunkid(ar->short_src, ar->source, LUA_IDSIZE);
  ar->nups = 0;
}

static void getname(lua_State* L, const TObject* f, lua_Debug* ar, CallInfo* ci) {
  // ci is null when the function came from the stack top; then, or when the caller's call
  // instruction gives no name, the globals are searched, and namewhat "" marks a name still
  // unknown.
  ar->namewhat = ci ? luaG_getfuncname(L, ci, &ar->name) : nullptr;
  if (ar->namewhat == nullptr) {
    // try to find a global name
    if ((ar->name = travglobals(L, f)) != nullptr)
      ar->namewhat = "global";
    else
      ar->namewhat = "";  // not found
  }
}

// The option string is read left to right. A leading '>' takes the function from the stack top and
// pops it; otherwise ar->i_ci from lua_getstack picks the frame, and i_ci 0 leaves f null so every
// option reports a tail call. An unknown letter sets the result to 0, but the letters after it are
// still served.
int lua_getinfo(lua_State* L, const char* what, lua_Debug* ar) {
  StkId f = nullptr;
  CallInfo* ci = nullptr;
  int status = 1;
  if (*what == '>') {  // function taken from the stack top and popped
    f = L->top - 1;
    if (!ttisfunction(f)) luaG_runerror(L, "value for `lua_getinfo' is not a function");
    what++;
    L->top--;
  } else if (ar->i_ci != 0) {
    ci = L->base_ci + ar->i_ci;
    f = ci->base - 1;
  }
  // luaD_checkstack in option 'f' may move the stack, so f is kept as an offset and rebuilt after
  // the check.
  ptrdiff_t fr = f ? savestack(L, f) : 0;
  for (; *what; what++) {
    switch (*what) {
      case 'S':
        if (f == nullptr)
          info_tailcall(ar);
        else
          funcinfo(ar, f);
        break;
      case 'l':
        // Only a frame has a current line; a function popped with '>' gets -1.
        ar->currentline = (ci) ? currentline(L, ci) : -1;
        break;
      case 'u':
        ar->nups = (f == nullptr) ? 0 : clvalue(f)->c.nupvalues;
        break;
      case 'n':
        if (f == nullptr)
          ar->name = ar->namewhat = "";
        else
          getname(L, f, ar, ci);
        break;
      case 'f': {
        // The function is copied into v before the stack may grow, then pushed; a tail-call frame
        // pushes nil.
        TObject v;
        if (f == nullptr)
          setnilvalue(&v);
        else
          setobj(&v, f);
        luaD_checkstack(L, 1);
        if (f) f = restorestack(L, fr);
        setobj2s(L->top, &v);
        incr_top(L);
        break;
      }
      default:
        status = 0;  // invalid option
    }
  }
  return status;
}

// ---- error messages ----

static int isinstack(CallInfo* ci, const TObject* o) {
  // o can be named only when it points at a register of the current frame, between its base and
  // top; o - L->base then gives the register number.
  for (StkId p = ci->base; p < ci->top; p++)
    if (o == p) return 1;
  return 0;
}

void luaG_typeerror(lua_State* L, const TObject* o, const char* op) {
  const char* name = nullptr;
  const char* t = luaT_typenames[ttype(o)];
  // For example, calling a nil register that last got the global f gives "attempt to call global
  // `f' (a nil value)"; an operand outside the frame gets only its type.
  const char* kind = (isinstack(L->ci, o)) ? luaG_getobjname(L, L->ci, cast(int, o - L->base), &name) : nullptr;
  if (kind)
    luaG_runerror(L, "attempt to %s %s `%s' (a %s value)", op, kind, name, t);
  else
    luaG_runerror(L, "attempt to %s a %s value", op, t);
}

void luaG_concaterror(lua_State* L, StkId p1, StkId p2) {
  // With a string first, the second operand is the one reported; otherwise the first is.
  if (ttisstring(p1)) p1 = p2;
  luaG_typeerror(L, p1, "concatenate");
}

void luaG_aritherror(lua_State* L, const TObject* p1, const TObject* p2) {
  TObject temp;
  // The first operand is reported when it cannot be turned into a number, else the second.
  if (luaV_tonumber(p1, &temp) == nullptr) p2 = p1;  // first operand is wrong?
  luaG_typeerror(L, p2, "perform arithmetic on");
}

void luaG_ordererror(lua_State* L, const TObject* p1, const TObject* p2) {
  const char* t1 = luaT_typenames[ttype(p1)];
  const char* t2 = luaT_typenames[ttype(p2)];
  // Operands with the same type name give "compare two table values"; a number with a string gives
  // "compare number with string".
  if (strcmp(t1, t2) == 0)
    luaG_runerror(L, "attempt to compare two %s values", t1);
  else
    luaG_runerror(L, "attempt to compare %s with %s", t1, t2);
}

static void addinfo(lua_State* L, const char* msg) {
  CallInfo* ci = L->ci;
  // Only Lua frames get the "source:line: " prefix, as in "chunk.lua:12: msg"; the prefixed string
  // is pushed above the plain one, so in both cases the top holds the message to raise.
  if (isLua(ci)) {  // is Lua code?
    char buff[LUA_IDSIZE];  // add file:line information
    int line = currentline(L, ci);
    luaO_chunkid(buff, sourcename(ci_func(ci)->l.p), LUA_IDSIZE);
    luaO_pushfstring(L, "%s:%d: %s", buff, line, msg);
  }
}

void luaG_errormsg(lua_State* L) {
  // L->errfunc is a stack offset, with 0 meaning no handler.
  if (L->errfunc != 0) {  // is there an error handling function?
    StkId errfunc = restorestack(L, L->errfunc);
    // A handler slot that holds no function raises LUA_ERRERR instead of running anything.
    if (!ttisfunction(errfunc)) luaD_throw(L, LUA_ERRERR);
    // The message moves up one slot and the handler takes its old place, giving the call frame
    // handler then message; the call asks for one result.
    setobjs2s(L->top, L->top - 1);  // move argument
    setobjs2s(L->top - 1, errfunc);  // push function
    incr_top(L);
    luaD_call(L, L->top - 2, 1);  // call it
  }
  luaD_throw(L, LUA_ERRRUN);
}

void luaG_runerror(lua_State* L, const char* fmt, ...) {
  va_list argp;
  va_start(argp, fmt);
  // The message stays on the stack, so addinfo and the handler can read it; this function never
  // returns.
  const char* msg = luaO_pushvfstring(L, fmt, argp);
  va_end(argp);
  addinfo(L, msg);
  luaG_errormsg(L);
}

// ---- symbolic execution and the code verifier ----

#include "opcodes.h"

namespace {

// A register is valid when it is below the frame size the prototype declares.
inline bool checkreg(const Proto* pt, int reg) { return reg < pt->maxstacksize; }

// Code must end in OP_RETURN so that every walk reaches a return, and line info is either absent
// with size 0 or has one entry per instruction.
bool precheck(const Proto* pt) {
  if (pt->sizecode <= 0) return false;  // a prototype without code cannot run
  if (pt->maxstacksize > MAXSTACK) return false;
  if (pt->lineinfo != nullptr && pt->sizelineinfo != pt->sizecode) return false;
  if (pt->lineinfo == nullptr && pt->sizelineinfo != 0) return false;
  if (GET_OPCODE(pt->code[pt->sizecode - 1]) != OP_RETURN) return false;
  return true;
}

// After a call whose results stay open, the next instruction must take them all: a call, tail call
// or return whose B is 0, or OP_SETLISTO. An open call as the last instruction fails the first
// test.
bool checkopenop(const Proto* pt, int pc) {
  if (pc + 1 >= pt->sizecode) return false;
  Instruction i = pt->code[pc + 1];
  switch (GET_OPCODE(i)) {
    case OP_CALL:
    case OP_TAILCALL:
    case OP_RETURN:
      return GETARG_B(i) == 0;
    case OP_SETLISTO:
      return true;
    default:
      return false;  // invalid instruction after an open call
  }
}

// An operand at or above MAXSTACK names a constant: MAXSTACK + 3 is constant 3 and needs sizek
// above 3; below MAXSTACK it is a register.
inline bool checkRK(const Proto* pt, int r) {
  return r < pt->maxstacksize || (r >= MAXSTACK && r - MAXSTACK < pt->sizek);
}

// Walks the code up to lastpc; with reg = NO_REG it verifies the whole
// function, otherwise it finds the last instruction that set reg.
bool symbexec(const Proto* pt, int lastpc, int reg, Instruction* result) {
  // Any failed check returns false at once and leaves *result unset.
  if (!precheck(pt)) return false;
  // When no instruction before lastpc sets reg, the result is the final return, from which
  // luaG_getobjname takes no name.
  int last = pt->sizecode - 1;  // points to the final return (a neutral instruction)
  for (int pc = 0; pc < lastpc; pc++) {
    const Instruction i = pt->code[pc];
    const int op = GET_OPCODE(i);
    const int a = GETARG_A(i);
    int b = 0;
    int c = 0;
    // A is a register for every opcode, so it is checked before the format is known.
    if (!checkreg(pt, a)) return false;
    switch (getOpMode(op)) {
      case iABC:
        b = GETARG_B(i);
        c = GETARG_C(i);
        if (testOpMode(op, OPM_BREG) && !checkreg(pt, b)) return false;
        if (testOpMode(op, OPM_BRK) && !checkRK(pt, b)) return false;
        if (testOpMode(op, OPM_CRK) && !checkRK(pt, c)) return false;
        break;
      case iABx:
        b = GETARG_Bx(i);
        if (testOpMode(op, OPM_KBX) && b >= pt->sizek) return false;
        break;
      case iAsBx:
        b = GETARG_sBx(i);
        break;
    }
    // OPM_SETA marks an opcode that writes register A; the latest such pc before lastpc wins.
    if (testOpMode(op, OPM_SETA) && a == reg) last = pc;  // change register `a'
    // A test may skip the next instruction, which must be a jump with another instruction after
    // it.
    if (testOpMode(op, OPM_TEST)) {
      if (pc + 2 >= pt->sizecode) return false;  // check skip
      if (GET_OPCODE(pt->code[pc + 1]) != OP_JMP) return false;
    }
    switch (op) {
      case OP_LOADBOOL:
        // LOADBOOL with C nonzero skips the next instruction, which must exist.
        if (c != 0 && pc + 2 >= pt->sizecode) return false;  // check its jump
        break;
      case OP_LOADNIL:
        // With a 2 and b 5, registers 2 to 5 are set, so reg 4 counts as set here.
        if (a <= reg && reg <= b) last = pc;  // set registers from `a' to `b'
        break;
      case OP_GETUPVAL:
      case OP_SETUPVAL:
        if (b >= pt->nups) return false;
        break;
      case OP_GETGLOBAL:
      case OP_SETGLOBAL:
        if (!ttisstring(&pt->k[b])) return false;
        break;
      case OP_SELF:
        if (!checkreg(pt, a + 1)) return false;
        if (reg == a + 1) last = pc;
        break;
      case OP_CONCAT:
        // CONCAT joins registers b through c, so c must be a register and lie above b.
        if (!(c < MAXSTACK && b < c)) return false;
        break;
      case OP_TFORLOOP:
        // TFORLOOP writes registers from a up to a + c + 5, then goes on to the FORLOOP and jump
        // checks.
        if (!checkreg(pt, a + c + 5)) return false;
        if (reg >= a) last = pc;  // affect all registers above base
        [[fallthrough]];
      case OP_FORLOOP:
        if (!checkreg(pt, a + 2)) return false;
        [[fallthrough]];
      case OP_JMP:
      case OP_TFORPREP: {
        // Offsets count from the next instruction: at pc 10, sBx -3 leads to 8.
        int dest = pc + 1 + b;
        if (!(0 <= dest && dest < pt->sizecode)) return false;
        if (op == OP_JMP && dest == pc) return false;  // would spin without end
        // not a full check: follow forward jumps that do not skip lastpc
        if (op == OP_JMP && reg != NO_REG && pc < dest && dest <= lastpc) pc += b;
        break;
      }
      case OP_CALL:
      case OP_TAILCALL: {
        // B 0 passes arguments up to the stack top; otherwise the last argument sits in a + b - 1.
        if (b != 0 && !checkreg(pt, a + b - 1)) return false;
        // C holds the result count plus one, so C 0 becomes LUA_MULTRET and the results stay open.
        c--;  // c = number of returns
        if (c == LUA_MULTRET) {
          if (!checkopenop(pt, pc)) return false;
        } else if (c != 0 && !checkreg(pt, a + c - 1)) {
          return false;
        }
        // The results overwrite the registers from a up.
        if (reg >= a) last = pc;  // affect all registers above base
        break;
      }
      case OP_RETURN:
        // B also holds the count plus one, and 0 returns everything up to the stack top.
        b--;  // b = number of returns
        if (b > 0 && !checkreg(pt, a + b - 1)) return false;
        break;
      case OP_SETLIST:
        if (!checkreg(pt, a + (b & (LFIELDS_PER_FLUSH - 1)) + 1)) return false;
        break;
      case OP_CLOSURE: {
        // Bx names a nested prototype; one GETUPVAL or MOVE pseudo-instruction per upvalue
        // follows, saying where each comes from.
        if (b >= pt->sizep || pt->p[b] == nullptr) return false;
        int nup = pt->p[b]->nups;
        if (pc + nup >= pt->sizecode) return false;
        for (int j = 1; j <= nup; j++) {
          int op1 = GET_OPCODE(pt->code[pc + j]);
          if (op1 != OP_GETUPVAL && op1 != OP_MOVE) return false;
        }
        // When naming, the pseudo-instructions are stepped over; a full check still walks them as
        // instructions.
        if (reg != NO_REG) pc += nup;  // do not `execute' these pseudo-instructions
        break;
      }
      default:
        break;
    }
  }
  *result = pt->code[last];
  return true;
}

// c is an RK operand: only a constant that is a string gives a name, so a register operand or a
// numeric key gives "?".
const char* kname(const Proto* p, int c) {
  c = c - MAXSTACK;
  if (c >= 0 && c < p->sizek && ttisstring(&p->k[c])) return svalue(&p->k[c]);
  return "?";
}

}  // namespace

int luaG_checkcode(const Proto* pt) {
  Instruction i;
  // The walk covers the whole code with no register to track; the instruction found is not used.
  return symbexec(pt, pt->sizecode, NO_REG, &i) ? 1 : 0;
}

const char* luaG_getobjname(lua_State* L, CallInfo* ci, int stackpos, const char** name) {
  if (!isLua(ci)) return nullptr;  // a Lua function?
  const Proto* p = ci_func(ci)->l.p;
  int pc = luaG_currentpc(L, ci);
  *name = luaF_getlocalname(p, stackpos + 1, pc);
  if (*name) return "local";  // is a local?
  Instruction i;
  // Otherwise, the instruction that last set the register before pc tells where its value came
  // from.
  if (pc < 0 || !symbexec(p, pc, stackpos, &i)) return nullptr;
  switch (GET_OPCODE(i)) {
    case OP_GETGLOBAL: {
      int g = GETARG_Bx(i);  // global index
      if (g < p->sizek && ttisstring(&p->k[g])) {
        *name = svalue(&p->k[g]);
        return "global";
      }
      break;
    }
    case OP_MOVE: {
      int a = GETARG_A(i);
      int b = GETARG_B(i);  // move from `b' to `a'
      // A MOVE takes the name of its source, but only of a lower register, so each recursion goes
      // to a smaller register and ends.
      if (b < a) return luaG_getobjname(L, ci, b, name);  // get name for `b'
      break;
    }
    case OP_GETTABLE: {
      *name = kname(p, GETARG_C(i));
      return "field";
    }
    case OP_SELF: {
      *name = kname(p, GETARG_C(i));
      return "method";
    }
    default:
      break;
  }
  return nullptr;  // no useful name found
}

const char* luaG_getfuncname(lua_State* L, CallInfo* ci, const char** name) {
  // There is no name when this Lua frame was entered through tail calls, since its real caller is
  // gone, or when the caller is a C function with no instructions to read.
  if ((isLua(ci) && ci->l.tailcalls > 0) || !isLua(ci - 1)) return nullptr;  // no info about the caller
  ci--;  // calling function
  int pc = luaG_currentpc(L, ci);
  const Proto* p = ci_func(ci)->l.p;
  if (pc < 0 || pc >= p->sizecode) return nullptr;
  Instruction i = p->code[pc];
  // Only a call leaves the callee in register A, whose name becomes the function's name; a call of
  // the global f gives "global" and "f".
  return (GET_OPCODE(i) == OP_CALL || GET_OPCODE(i) == OP_TAILCALL)
             ? luaG_getobjname(L, ci, GETARG_A(i), name)
             : nullptr;
}
