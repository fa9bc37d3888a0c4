/*
 * Compiles script source into a function prototype by recursive descent. It pulls tokens from the
 * lexer with one token of lookahead. Expressions are handed to the code generator as expdesc
 * records. open_func starts a FuncState for each function being compiled and anchors its prototype
 * and constant table on the stack. body parses the function, then close_func trims the prototype
 * and pops the anchors, and pushclosure records it in the enclosing function. A chain of BlockCnt
 * records tracks scopes: which locals to retire, which must be closed, and where break and
 * continue jumps go.
 */
#include "parser.h"

#include <cmath>
#include <vector>

#include "calls.h"
#include "codegen.h"
#include "functions.h"
#include "memory.h"
#include "state.h"
#include "strings.h"
#include "tables.h"

// Block record: one per open block of the function being compiled.
struct BlockCnt {
  // Enclosing block of the same function; fs->bl is the innermost.
  BlockCnt* previous;
  int breaklist;     // jumps of break statements leaving this loop
  int continuelist;  // jumps of continue statements going to this loop's continuation
  // leaveblock retires locals back to this count and frees registers down to it; OP_CLOSE uses it
  // as the first register to close.
  int nactvar;       // active locals when the block was entered
  // Set by markupval; makes leaveblock emit OP_CLOSE and makes loopjumpstat close when it jumps
  // past this block.
  int upval;         // a local of this block is captured by a closure
  // loopjumpstat counts only blocks with this set when resolving break N or continue N.
  int isbreakable;   // the block of a loop
};

namespace {

// Growth limit for the prototype vectors and the value that huge size hints saturate to.
constexpr int MAX_INT = 0x7FFFFFFD;
// enterlevel counts each chunk and each subexpr call, so this bounds C recursion for nested
// statements, unary chains and operands.
constexpr int MAXLEVEL = 200;     // nesting of blocks and expressions
// Size of whilestat's local buffers, so longer conditions are refused rather than copied.
constexpr int MAXEXPWHILE = 100;  // instructions of a while condition
// Operands of a unary operator are parsed with this limit, so only '^' (left 10) binds tighter.
// Thus -x^2 is -(x^2), while -a*b is (-a)*b.
constexpr int UNARY_PRIORITY = 8;

struct Priority {
  lu_byte left, right;
};
// Indexed by BinOpr. subexpr keeps going while an operator's left value exceeds the limit, and
// parses its right side with the right value. For a+b+c the right side uses limit 6, and the
// second '+' (left 6) is not above it, so the result is (a+b)+c. For a..b..c the limit is 4 and
// '..' has left 5, so the result is a..(b..c).
const Priority priority[] = {
    {6, 6}, {6, 6}, {7, 7}, {7, 7},   // + - * /
    {8, 8}, {8, 8}, {8, 8}, {8, 8},   // & | << >>
    {10, 9},                          // ^ (right associative)
    {5, 4},                           // .. (right associative)
    {3, 3}, {3, 3}, {3, 3}, {3, 3}, {3, 3}, {3, 3},  // ~= == < <= > >=
    {2, 2}, {1, 1}                    // and or
};
// Guards that every binary operator has a row.
static_assert(sizeof(priority) / sizeof(priority[0]) == OPR_NOBINOPR);

// State of one table constructor. List items wait in registers above the table and are stored in
// groups of LFIELDS_PER_FLUSH.
struct ConsControl {
  expdesc v;   // last list item read
  expdesc* t;  // the table
  int nh;      // record fields
  int na;      // list items
  // Items counted since the last SETLIST; reset to zero by each flush.
  int tostore; // list items pending
};

// Targets of a multiple assignment, linked from the newest back to the first through the recursion
// in assignment.
struct LHS_assign {
  LHS_assign* prev;
  expdesc v;
};

void chunk(LexState* ls);
void expr(LexState* ls, expdesc* v);
void body(LexState* ls, expdesc* e, int needself, int line);

// lastline keeps the line reached before the new current token was read, which lets funcargs tell
// whether '(' starts a new line. A pending lookahead token is taken instead of lexing, and TK_EOS
// in lookahead means none is pending.
void next(LexState* ls) {
  ls->lastline = ls->linenumber;
  if (ls->lookahead.token != TK_EOS) {
    ls->t = ls->lookahead;
    ls->lookahead.token = TK_EOS;
  } else {
    ls->t.token = luaX_lex(ls, &ls->t.seminfo);
  }
}

// Only one token can wait; a second call would overwrite it.
void lookahead(LexState* ls) { ls->lookahead.token = luaX_lex(ls, &ls->lookahead.seminfo); }

[[noreturn]] void error_expected(LexState* ls, int token) {
  luaX_syntaxerror(ls, luaO_pushfstring(ls->L, "`%s' expected", luaX_token2str(ls, token)));
}

bool testnext(LexState* ls, int c) {
  if (ls->t.token == c) {
    next(ls);
    return true;
  }
  return false;
}

void check(LexState* ls, int c) {
  if (ls->t.token != c) error_expected(ls, c);
}

void checknext(LexState* ls, int c) {
  check(ls, c);
  next(ls);
}

void check_condition(LexState* ls, bool c, const char* msg) {
  if (!c) luaX_syntaxerror(ls, msg);
}

// When the opener is on the current line the short message suffices; otherwise the opener and its
// line are named.
void check_match(LexState* ls, int what, int who, int where) {
  if (testnext(ls, what)) return;
  if (where == ls->linenumber) error_expected(ls, what);
  luaX_syntaxerror(ls, luaO_pushfstring(ls->L, "`%s' expected (to close `%s' at line %d)",
                                        luaX_token2str(ls, what), luaX_token2str(ls, who), where));
}

void enterlevel(LexState* ls) {
  if (++ls->nestlevel > MAXLEVEL) luaX_syntaxerror(ls, "too many syntax levels");
}
void leavelevel(LexState* ls) { ls->nestlevel--; }

// Consumes the name token and returns its string.
TString* str_checkname(LexState* ls) {
  check_condition(ls, ls->t.token == TK_NAME, "<name> expected");
  TString* ts = ls->t.seminfo.ts;
  next(ls);
  return ts;
}

// Starts an expression with empty true and false jump lists and no auxiliary value.
void init_exp(expdesc* e, expkind k, int i) {
  e->f = e->t = NO_JUMP;
  e->k = k;
  e->info = i;
  e->aux = 0;
}

void codestring(LexState* ls, expdesc* e, TString* s) { init_exp(e, VK, luaK_stringK(ls->fs, s)); }

void checkname(LexState* ls, expdesc* e) { codestring(ls, e, str_checkname(ls)); }

// actvar maps an active-local index to the entry in the prototype's locvars, where the name and
// the pc range live.
LocVar& getlocvar(FuncState* fs, int i) { return fs->f->locvars[fs->actvar[i]]; }

// Appends one debug entry and returns its index. Slots added by growth are set to null names
// before any is used.
int registerlocalvar(LexState* ls, TString* varname) {
  FuncState* fs = ls->fs;
  Proto* f = fs->f;
  int oldsize = f->sizelocvars;
  luaM_growvector(ls->L, f->locvars, fs->nlocvars, f->sizelocvars, LocVar, MAX_INT, "too many local variables");
  while (oldsize < f->sizelocvars) f->locvars[oldsize++].varname = nullptr;
  f->locvars[fs->nlocvars].varname = varname;
  return fs->nlocvars++;
}

// Declares the n-th local of the statement being parsed. It stays invisible to searchvar until
// adjustlocalvars raises nactvar, so the limit counts the pending ones too.
void new_localvar(LexState* ls, TString* name, int n) {
  FuncState* fs = ls->fs;
  luaX_checklimit(ls, fs->nactvar + n + 1, MAXVARS, "local variables");
  fs->actvar[fs->nactvar + n] = registerlocalvar(ls, name);
}

void new_localvarstr(LexState* ls, const char* name, int n) { new_localvar(ls, luaS_new(ls->L, name), n); }

// startpc is set only now, after the initialising code, so a local's range starts once it holds
// its value.
void adjustlocalvars(LexState* ls, int nvars) {
  FuncState* fs = ls->fs;
  fs->nactvar += nvars;
  for (int i = nvars; i > 0; i--) getlocvar(fs, fs->nactvar - i).startpc = fs->pc;
}

void removevars(LexState* ls, int tolevel) {
  FuncState* fs = ls->fs;
  while (fs->nactvar > tolevel) getlocvar(fs, --fs->nactvar).endpc = fs->pc;
}

// Reuses an existing upvalue when kind and register or index match, so a name captured twice takes
// one slot. The name goes into the prototype and the kind and info into fs->upvalues for
// pushclosure.
int indexupvalue(FuncState* fs, TString* name, expdesc* v) {
  Proto* f = fs->f;
  for (int i = 0; i < f->nups; i++) {
    if (fs->upvalues[i].k == v->k && fs->upvalues[i].info == v->info) return i;
  }
  luaX_checklimit(fs->ls, f->nups + 1, MAXUPVALUES, "upvalues");
  int oldsize = f->sizeupvalues;
  luaM_growvector(fs->L, f->upvalues, f->nups, f->sizeupvalues, TString*, MAX_INT, "");
  while (oldsize < f->sizeupvalues) f->upvalues[oldsize++] = nullptr;
  f->upvalues[f->nups] = name;
  fs->upvalues[f->nups].k = v->k;
  fs->upvalues[f->nups].info = v->info;
  return f->nups++;
}

// Searches from the innermost active local outward, so a later declaration shadows an earlier one
// of the same name.
int searchvar(FuncState* fs, TString* n) {
  for (int i = fs->nactvar - 1; i >= 0; i--) {
    if (n == getlocvar(fs, i).varname) return i;
  }
  return -1;
}

// Marks the block that declared local `level` as having a captured local.
void markupval(FuncState* fs, int level) {
  // Walks out to the first block entered with at most `level` locals, which is the block that
  // declared it. For example, local 3 belongs to a block whose nactvar is 3 or less.
  BlockCnt* bl = fs->bl;
  while (bl && bl->nactvar > level) bl = bl->previous;
  if (bl) bl->upval = 1;
}

// base is nonzero only in the function where the name is used. Not found here means a search of
// the enclosing function with base 0, where a local hit is marked captured. Back in each inner
// function that hit becomes an upvalue, while a name found nowhere stays global. Past the
// outermost function, fs is null.
void singlevaraux(FuncState* fs, TString* n, expdesc* var, int base) {
  if (fs == nullptr) {
    init_exp(var, VGLOBAL, NO_REG);
    return;
  }
  int v = searchvar(fs, n);
  if (v >= 0) {
    init_exp(var, VLOCAL, v);
    if (!base) markupval(fs, v);
    return;
  }
  singlevaraux(fs->prev, n, var, 0);
  if (var->k == VGLOBAL) {
    // Only the using function needs the name as a constant, for the global access.
    if (base) var->info = luaK_stringK(fs, n);
  } else {
    var->info = indexupvalue(fs, n, var);
    var->k = VUPVAL;
  }
}

void singlevar(LexState* ls, expdesc* var, int base) { singlevaraux(ls->fs, str_checkname(ls), var, base); }

// Makes nexps values fill nvars registers. For local a,b,c = f(), extra is 2 and then 3, the call
// gives 3 results, and 2 more registers are reserved beyond the call's own. For local a,b = 1,
// extra is 1, so one register gets nil. With surplus expressions nothing is added, and a final
// call is asked for zero results.
void adjust_assign(LexState* ls, int nvars, int nexps, expdesc* e) {
  FuncState* fs = ls->fs;
  int extra = nvars - nexps;
  if (e->k == VCALL) {
    extra++;  // the call itself supplies the missing values
    if (extra < 0) extra = 0;
    luaK_setcallreturns(fs, e, extra);
    if (extra > 1) luaK_reserveregs(fs, extra - 1);
  } else {
    if (e->k != VVOID) luaK_exp2nextreg(fs, e);
    if (extra > 0) {
      int reg = fs->freereg;
      luaK_reserveregs(fs, extra);
      luaK_nil(fs, reg, extra);
    }
  }
}

// Records the local count at entry, so leaveblock can retire this block's locals.
void enterblock(FuncState* fs, BlockCnt* bl, int isbreakable) {
  bl->breaklist = NO_JUMP;
  bl->continuelist = NO_JUMP;
  bl->isbreakable = isbreakable;
  bl->nactvar = fs->nactvar;
  bl->upval = 0;
  bl->previous = fs->bl;
  fs->bl = bl;
}

// The block is unlinked before its locals are retired. OP_CLOSE starts at the block's first local,
// so captured locals get closed, and break jumps are patched to land after that close. Continue
// lists are patched by the loops themselves.
void leaveblock(FuncState* fs) {
  BlockCnt* bl = fs->bl;
  fs->bl = bl->previous;
  removevars(fs->ls, bl->nactvar);
  if (bl->upval) luaK_codeABC(fs, OP_CLOSE, bl->nactvar, 0, 0);
  fs->freereg = fs->nactvar;
  luaK_patchtohere(fs, bl->breaklist);
}

// Emits CLOSURE for the new prototype, followed by one pseudo-instruction per upvalue. MOVE names
// a register of this function and GETUPVAL names an upvalue of it, matching the kinds recorded by
// indexupvalue.
void pushclosure(LexState* ls, FuncState* func, expdesc* v) {
  FuncState* fs = ls->fs;
  Proto* f = fs->f;
  int oldsize = f->sizep;
  luaM_growvector(ls->L, f->p, fs->np, f->sizep, Proto*, MAXARG_Bx, "constant table overflow");
  while (oldsize < f->sizep) f->p[oldsize++] = nullptr;
  f->p[fs->np++] = func->f;
  init_exp(v, VRELOCABLE, luaK_codeABx(fs, OP_CLOSURE, 0, static_cast<unsigned>(fs->np - 1)));
  for (int i = 0; i < func->f->nups; i++) {
    OpCode o = (func->upvalues[i].k == VLOCAL) ? OP_MOVE : OP_GETUPVAL;
    luaK_codeABC(fs, o, 0, func->upvalues[i].info, 0);
  }
}

// The prototype and constant table are pushed on the stack here, and close_func removes exactly
// these two. Every open_func must therefore be matched before other stack use is unwound.
void open_func(LexState* ls, FuncState* fs) {
  lua_State* L = ls->L;
  Proto* f = luaF_newproto(L);
  fs->f = f;
  fs->prev = ls->fs;
  fs->ls = ls;
  fs->L = L;
  ls->fs = fs;
  fs->pc = 0;
  fs->lasttarget = 0;
  fs->jpc = NO_JUMP;
  fs->freereg = 0;
  fs->nk = 0;
  fs->np = 0;
  fs->nlocvars = 0;
  fs->nactvar = 0;
  fs->bl = nullptr;
  f->source = ls->source;
  f->maxstacksize = 2;
  // keep the prototype and its constant table alive while it is built
  setptvalue(L->top, f);
  incr_top(L);
  fs->h = luaH_new(L, 0, 0);
  sethvalue(L->top, fs->h);
  incr_top(L);
}

// Ends each function with RETURN of no values. It then shrinks each vector to its used count and
// makes the enclosing function current again.
void close_func(LexState* ls) {
  lua_State* L = ls->L;
  FuncState* fs = ls->fs;
  Proto* f = fs->f;
  removevars(ls, 0);
  luaK_codeABC(fs, OP_RETURN, 0, 1, 0);
  luaM_reallocvector(L, f->code, f->sizecode, fs->pc, Instruction);
  f->sizecode = fs->pc;
  luaM_reallocvector(L, f->lineinfo, f->sizelineinfo, fs->pc, int);
  f->sizelineinfo = fs->pc;
  luaM_reallocvector(L, f->k, f->sizek, fs->nk, TObject);
  f->sizek = fs->nk;
  luaM_reallocvector(L, f->p, f->sizep, fs->np, Proto*);
  f->sizep = fs->np;
  luaM_reallocvector(L, f->locvars, f->sizelocvars, fs->nlocvars, LocVar);
  f->sizelocvars = fs->nlocvars;
  luaM_reallocvector(L, f->upvalues, f->sizeupvalues, f->nups, TString*);
  f->sizeupvalues = f->nups;
  ls->fs = fs->prev;
  L->top -= 2;  // the prototype and its constant table
}

// ---------------------------------------------------------------- expressions

void luaY_field(LexState* ls, expdesc* v) {
  FuncState* fs = ls->fs;
  expdesc key;
  luaK_exp2anyreg(fs, v);
  next(ls);  // skip the dot or colon
  checkname(ls, &key);
  luaK_indexed(fs, v, &key);
}

// The key is reduced to a value, so a bracketed variable or call is read before indexing.
void luaY_index(LexState* ls, expdesc* v) {
  next(ls);  // skip the '['
  expr(ls, v);
  luaK_exp2val(ls->fs, v);
  checknext(ls, ']');
}

// Size hint numerals become non-negative ints; huge values saturate.
int hintvalue(lua_Number r) {
  // NaN and non-positive values give 0; for example 2.7 gives 2 and 1e12 gives MAX_INT.
  if (!(r > 0)) return 0;
  if (r >= static_cast<lua_Number>(MAX_INT)) return MAX_INT;
  return static_cast<int>(r);
}

// Reads the number after an '&' size hint in a constructor.
int readhint(LexState* ls, int line) {
  if (ls->t.token != TK_NUMBER)
    luaX_syntaxerror(ls, luaO_pushfstring(ls->L, "size expected following & (line %d)", line));
  int n = hintvalue(ls->t.seminfo.r);
  next(ls);
  return n;
}

// The key is made a register or constant before the value is parsed, so it is evaluated first.
// Each field gets its own SETTABLE at once. Only name keys count toward the hash size; bracket
// keys do not.
void recfield(LexState* ls, ConsControl* cc) {
  FuncState* fs = ls->fs;
  int reg = fs->freereg;
  expdesc key, val;
  if (ls->t.token == TK_NAME) {
    luaX_checklimit(ls, cc->nh, MAX_INT, "items in a constructor");
    cc->nh++;
    checkname(ls, &key);
  } else {
    luaY_index(ls, &key);
  }
  checknext(ls, '=');
  int rkkey = luaK_exp2RK(fs, &key);
  expr(ls, &val);
  luaK_codeABC(fs, OP_SETTABLE, cc->t->info, rkkey, luaK_exp2RK(fs, &val));
  fs->freereg = reg;  // free the registers of key and value
}

// Runs before each new item, moving the previous item into the next register. At LFIELDS_PER_FLUSH
// pending items it emits SETLIST with Bx = na - 1, the index of the last item so far; after 32
// items that is 31. It then drops the registers back to just above the table.
void closelistfield(FuncState* fs, ConsControl* cc) {
  if (cc->v.k == VVOID) return;
  luaK_exp2nextreg(fs, &cc->v);
  cc->v.k = VVOID;
  if (cc->tostore == LFIELDS_PER_FLUSH) {
    luaK_codeABx(fs, OP_SETLIST, cc->t->info, static_cast<unsigned>(cc->na - 1));
    cc->tostore = 0;
    fs->freereg = cc->t->info + 1;
  }
}

// A final call item is given all its results, and SETLISTO stores up to the stack top. Otherwise
// the last item goes to a register and a plain SETLIST stores it.
void lastlistfield(FuncState* fs, ConsControl* cc) {
  if (cc->tostore == 0) return;
  if (cc->v.k == VCALL) {
    luaK_setcallreturns(fs, &cc->v, LUA_MULTRET);
    luaK_codeABx(fs, OP_SETLISTO, cc->t->info, static_cast<unsigned>(cc->na - 1));
  } else {
    if (cc->v.k != VVOID) luaK_exp2nextreg(fs, &cc->v);
    luaK_codeABx(fs, OP_SETLIST, cc->t->info, static_cast<unsigned>(cc->na - 1));
  }
  fs->freereg = cc->t->info + 1;
}

// The item stays unplaced in cc->v until closelistfield or lastlistfield moves it.
void listfield(LexState* ls, ConsControl* cc) {
  expr(ls, &cc->v);
  luaX_checklimit(ls, cc->na, MAXARG_Bx, "items in a constructor");
  cc->na++;
  cc->tostore++;
}

// NEWTABLE is emitted with zero sizes first and patched at the end. Sizes are then known: B gets
// the array size in luaO_int2fb form, and C gets luaO_log2 of the record count plus one, or 0 when
// there are none. Optional '&h' and '&h &a' hints can only raise these counts. A name needs the
// lookahead token to tell a record field (name '=') from a list item.
void constructor(LexState* ls, expdesc* t) {
  FuncState* fs = ls->fs;
  int line = ls->linenumber;
  int pc = luaK_codeABC(fs, OP_NEWTABLE, 0, 0, 0);
  ConsControl cc;
  cc.na = cc.nh = cc.tostore = 0;
  cc.t = t;
  init_exp(t, VRELOCABLE, pc);
  init_exp(&cc.v, VVOID, 0);
  luaK_exp2nextreg(fs, t);
  checknext(ls, '{');
  int hinth = 0, hinta = 0;
  if (testnext(ls, '&')) {
    hinth = readhint(ls, ls->linenumber);
    if (testnext(ls, '&')) hinta = readhint(ls, ls->linenumber);
  }
  do {
    testnext(ls, ';');
    if (ls->t.token == '}') break;
    closelistfield(fs, &cc);
    switch (ls->t.token) {
      case TK_NAME:
        lookahead(ls);
        if (ls->lookahead.token != '=')
          listfield(ls, &cc);
        else
          recfield(ls, &cc);
        break;
      case '[': recfield(ls, &cc); break;
      default: listfield(ls, &cc); break;
    }
  } while (testnext(ls, ',') || testnext(ls, ';'));
  check_match(ls, '}', '{', line);
  lastlistfield(fs, &cc);
  if (hinta > cc.na) cc.na = hinta;
  if (hinth > cc.nh) cc.nh = hinth;
  Instruction& code = fs->f->code[pc];
  if (cc.na > 0) SETARG_B(code, luaO_int2fb(static_cast<unsigned>(cc.na)));
  SETARG_C(code, cc.nh > 0 ? luaO_log2(static_cast<unsigned>(cc.nh)) + 1 : 0);
}

// Parameters, and a "self" added by body, become active before numparams is taken, so self counts
// as a parameter. A vararg function then gets one more local, "arg". One register is reserved per
// active local.
void code_params(LexState* ls, int nparams, int dots) {
  FuncState* fs = ls->fs;
  adjustlocalvars(ls, nparams);
  luaX_checklimit(ls, fs->nactvar, MAXPARAMS, "parameters");
  fs->f->numparams = static_cast<lu_byte>(fs->nactvar);
  fs->f->is_vararg = static_cast<lu_byte>(dots);
  if (dots) {
    new_localvarstr(ls, "arg", 0);
    adjustlocalvars(ls, 1);
  }
  luaK_reserveregs(fs, fs->nactvar);
}

// '...' ends the list: the loop stops once it is seen.
void parlist(LexState* ls) {
  int nparams = 0;
  int dots = 0;
  if (ls->t.token != ')') {
    do {
      switch (ls->t.token) {
        case TK_DOTS:
          dots = 1;
          next(ls);
          break;
        case TK_NAME: new_localvar(ls, str_checkname(ls), nparams++); break;
        default: luaX_syntaxerror(ls, "<name> or `...' expected");
      }
    } while (!dots && testnext(ls, ','));
  }
  code_params(ls, nparams, dots);
}

// The nested FuncState lives on this C frame. close_func restores the enclosing function before
// pushclosure, so the closure is emitted in the parent.
void body(LexState* ls, expdesc* e, int needself, int line) {
  FuncState new_fs;
  open_func(ls, &new_fs);
  new_fs.f->lineDefined = line;
  checknext(ls, '(');
  if (needself) {
    new_localvarstr(ls, "self", 0);
    adjustlocalvars(ls, 1);
  }
  parlist(ls);
  checknext(ls, ')');
  chunk(ls);
  check_match(ls, TK_END, TK_FUNCTION, line);
  close_func(ls);
  pushclosure(ls, &new_fs, e);
}

// Every expression but the last is placed in consecutive registers. The last is left in v, so the
// caller decides how many results a final call gives.
int explist1(LexState* ls, expdesc* v) {
  int n = 1;
  expr(ls, v);
  while (testnext(ls, ',')) {
    luaK_exp2nextreg(ls->fs, v);
    expr(ls, v);
    n++;
  }
  return n;
}

// A '(' on a new line is refused, so a call can't silently swallow what reads like a new
// statement. Arguments sit in the registers above the function. The count goes in B as count + 1,
// and C = 2 asks for one result.
void funcargs(LexState* ls, expdesc* f) {
  FuncState* fs = ls->fs;
  expdesc args;
  int line = ls->linenumber;
  switch (ls->t.token) {
    case '(':
      if (line != ls->lastline) luaX_syntaxerror(ls, "ambiguous syntax (function call x new statement)");
      next(ls);
      if (ls->t.token == ')') {
        args.k = VVOID;
      } else {
        explist1(ls, &args);
        luaK_setcallreturns(fs, &args, LUA_MULTRET);
      }
      check_match(ls, ')', '(', line);
      break;
    case '{': constructor(ls, &args); break;
    case TK_STRING:
      codestring(ls, &args, ls->t.seminfo.ts);
      next(ls);
      break;
    case TK_WSTRING:
      init_exp(&args, VK, luaK_wstringK(fs, ls->t.seminfo.ts));
      next(ls);
      break;
    default: luaX_syntaxerror(ls, "function arguments expected");
  }
  // Requires the function already in a register; callers place it with luaK_exp2nextreg or
  // luaK_self.
  int base = f->info;  // the function's register
  int nparams;
  if (args.k == VCALL) {
    nparams = LUA_MULTRET;  // open call: up to the stack top
  } else {
    if (args.k != VVOID) luaK_exp2nextreg(fs, &args);
    nparams = fs->freereg - (base + 1);
  }
  // For a VCALL the expression's info is the pc of this CALL, which retstat relies on to turn it
  // into a tail call.
  init_exp(f, VCALL, luaK_codeABC(fs, OP_CALL, base, nparams + 1, 2));
  luaK_fixline(fs, line);
  fs->freereg = base + 1;  // the call leaves one result by default
}

void prefixexp(LexState* ls, expdesc* v) {
  switch (ls->t.token) {
    case '(': {
      int line = ls->linenumber;
      next(ls);
      expr(ls, v);
      check_match(ls, ')', '(', line);
      luaK_dischargevars(ls->fs, v);
      return;
    }
    case TK_NAME: singlevar(ls, v, 1); return;
    default: luaX_syntaxerror(ls, "unexpected symbol");
  }
}

// Applies suffixes until none follows: '.name', '[exp]', ':name args' (object and method placed by
// luaK_self), or call arguments.
void primaryexp(LexState* ls, expdesc* v) {
  FuncState* fs = ls->fs;
  prefixexp(ls, v);
  for (;;) {
    switch (ls->t.token) {
      case '.': luaY_field(ls, v); break;
      case '[': {
        expdesc key;
        luaK_exp2anyreg(fs, v);
        luaY_index(ls, &key);
        luaK_indexed(fs, v, &key);
        break;
      }
      case ':': {
        expdesc key;
        next(ls);
        checkname(ls, &key);
        luaK_self(fs, v, &key);
        funcargs(ls, v);
        break;
      }
      case '(':
      case TK_STRING:
      case TK_WSTRING:
      case '{':
        luaK_exp2nextreg(fs, v);
        funcargs(ls, v);
        break;
      default: return;
    }
  }
}

// Constants consume their token at the end. Constructors, functions and primary expressions read
// their own tokens and return early.
void simpleexp(LexState* ls, expdesc* v) {
  switch (ls->t.token) {
    case TK_NUMBER: init_exp(v, VK, luaK_numberK(ls->fs, ls->t.seminfo.r)); break;
    case TK_STRING: codestring(ls, v, ls->t.seminfo.ts); break;
    case TK_WSTRING: init_exp(v, VK, luaK_wstringK(ls->fs, ls->t.seminfo.ts)); break;
    case TK_NIL: init_exp(v, VNIL, 0); break;
    case TK_TRUE: init_exp(v, VTRUE, 0); break;
    case TK_FALSE: init_exp(v, VFALSE, 0); break;
    case '{': constructor(ls, v); return;
    case TK_FUNCTION:
      next(ls);
      body(ls, v, 0, ls->linenumber);
      return;
    default: primaryexp(ls, v); return;
  }
  next(ls);
}

UnOpr getunopr(int op) {
  switch (op) {
    case TK_NOT: return OPR_NOT;
    case '-': return OPR_MINUS;
    default: return OPR_NOUNOPR;
  }
}

BinOpr getbinopr(int op) {
  switch (op) {
    case '+': return OPR_ADD;
    case '-': return OPR_SUB;
    case '*': return OPR_MULT;
    case '/': return OPR_DIV;
    case '&': return OPR_BAND;
    case '|': return OPR_BOR;
    case TK_SHL: return OPR_SHL;
    case TK_SHR: return OPR_SHR;
    case '^': return OPR_POW;
    case TK_CONCAT: return OPR_CONCAT;
    case TK_NE: return OPR_NE;
    case TK_EQ: return OPR_EQ;
    case '<': return OPR_LT;
    case TK_LE: return OPR_LE;
    case '>': return OPR_GT;
    case TK_GE: return OPR_GE;
    case TK_AND: return OPR_AND;
    case TK_OR: return OPR_OR;
    default: return OPR_NOBINOPR;
  }
}

// Parses an expression whose binary operators bind tighter than `limit`;
// returns the first operator that does not.
BinOpr subexpr(LexState* ls, expdesc* v, int limit) {
  enterlevel(ls);
  UnOpr uop = getunopr(ls->t.token);
  if (uop != OPR_NOUNOPR) {
    next(ls);
    subexpr(ls, v, UNARY_PRIORITY);
    luaK_prefix(ls->fs, uop, v);
  } else {
    simpleexp(ls, v);
  }
  BinOpr op = getbinopr(ls->t.token);
  while (op != OPR_NOBINOPR && priority[op].left > limit) {
    expdesc v2;
    next(ls);
    luaK_infix(ls->fs, op, v);
    BinOpr nextop = subexpr(ls, &v2, priority[op].right);
    luaK_posfix(ls->fs, op, v, &v2);
    op = nextop;
  }
  leavelevel(ls);
  return op;
}

// Limit -1 is below every left priority, so each operator is accepted.
void expr(LexState* ls, expdesc* v) { subexpr(ls, v, -1); }

// ---------------------------------------------------------------- statements

bool block_follow(int token) {
  switch (token) {
    case TK_ELSE:
    case TK_ELSEIF:
    case TK_END:
    case TK_UNTIL:
    case TK_EOS: return true;
    default: return false;
  }
}

// A plain scope: not breakable, so break and continue skip past it to a loop.
void block(LexState* ls) {
  FuncState* fs = ls->fs;
  BlockCnt bl;
  enterblock(fs, &bl, 0);
  chunk(ls);
  leaveblock(fs);
}

// A local assigned in a multiple assignment may also be the table or key of an
// indexed target to its left; those targets must keep the old value.
void check_conflict(LexState* ls, LHS_assign* lh, expdesc* v) {
  FuncState* fs = ls->fs;
  int extra = fs->freereg;
  bool conflict = false;
  for (; lh; lh = lh->prev) {
    if (lh->v.k == VINDEXED) {
      if (lh->v.info == v->info) {
        conflict = true;
        lh->v.info = extra;
      }
      if (lh->v.aux == v->info) {
        conflict = true;
        lh->v.aux = extra;
      }
    }
  }
  if (conflict) {
    luaK_codeABC(fs, OP_MOVE, fs->freereg, v->info, 0);
    luaK_reserveregs(fs, 1);
  }
}

// Recurses once per target. The last level evaluates the right side, and each level, as it
// unwinds, stores the value in the top register into its target. Only variables, upvalues, globals
// and indexed forms are accepted as targets.
void assignment(LexState* ls, LHS_assign* lh, int nvars) {
  expdesc e;
  check_condition(ls, lh->v.k >= VLOCAL && lh->v.k <= VINDEXED, "syntax error");
  if (testnext(ls, ',')) {
    // Each target recurses; a list that could never get its values into
    // registers is refused now, before the recursion runs the C stack out.
    if (ls->fs->freereg + nvars >= MAXSTACK) luaX_syntaxerror(ls, "function or expression too complex");
    LHS_assign nv;
    nv.prev = lh;
    primaryexp(ls, &nv.v);
    if (nv.v.k == VLOCAL) check_conflict(ls, lh, &nv.v);
    assignment(ls, &nv, nvars + 1);
  } else {
    checknext(ls, '=');
    int nexps = explist1(ls, &e);
    if (nexps != nvars) {
      adjust_assign(ls, nvars, nexps, &e);
      // For a, b = 1, 2, 3 the 3 is dropped here, leaving 1 and 2 for a and b.
      if (nexps > nvars) ls->fs->freereg -= nexps - nvars;  // drop surplus values
    } else {
      // With equal counts the last value is stored straight from its expression, truncated to one
      // result if a call.
      luaK_setcallreturns(ls->fs, &e, 1);
      luaK_storevar(ls->fs, &lh->v, &e);
      return;
    }
  }
  init_exp(&e, VNONRELOC, ls->fs->freereg - 1);  // the value for this target
  luaK_storevar(ls->fs, &lh->v, &e);
}

// Returns the false-exit jumps for the caller to patch; nil is handled as constant false.
int cond(LexState* ls) {
  expdesc v;
  expr(ls, &v);
  if (v.k == VNIL) v.k = VFALSE;
  luaK_goiftrue(ls->fs, &v);
  luaK_patchtohere(ls->fs, v.t);  // the body follows: true exits of the condition enter it
  return v.f;
}

// The verifier refuses a jump to itself, so the back jump of an empty loop
// lands on a no-op instead.
void loopbackstop(FuncState* fs, int bodystart) {
  if (fs->pc == bodystart) luaK_codeAsBx(fs, OP_JMP, 0, 0);
}

// Emits: JMP to condition, body, then condition, whose true exits jump back to the body start and
// whose false exits fall out. The condition is compiled first, saved with its lines, and pc is
// rewound so the body overwrites it. It is then re-emitted after the body. Jump lists hold
// positions, so they move by the shift; offsets inside the copied words are relative and stay
// valid.
void whilestat(LexState* ls, int line) {
  FuncState* fs = ls->fs;
  next(ls);
  // The condition is compiled here, then moved behind the body so that each
  // iteration costs one test and one jump.
  int tocond = luaK_jump(fs);
  int condstart = luaK_getlabel(fs);
  expdesc v;
  expr(ls, &v);
  // A constant operand is never nil or false, so it is treated as true.
  if (v.k == VK) v.k = VTRUE;
  luaK_goiffalse(fs, &v);
  luaK_concat(fs, &v.f, fs->jpc);  // falling out of the condition leaves the loop
  fs->jpc = NO_JUMP;
  // Checked before copying, so the fixed buffers below are never overrun.
  int ncond = fs->pc - condstart;
  if (ncond > MAXEXPWHILE) luaX_syntaxerror(ls, "`while' condition too complex");
  Instruction condcode[MAXEXPWHILE];
  int condlines[MAXEXPWHILE];
  for (int i = 0; i < ncond; i++) {
    condcode[i] = fs->f->code[condstart + i];
    condlines[i] = fs->f->lineinfo[condstart + i];
  }
  fs->pc = condstart;
  BlockCnt bl;
  enterblock(fs, &bl, 1);
  checknext(ls, TK_DO);
  int bodystart = luaK_getlabel(fs);
  block(ls);
  loopbackstop(fs, bodystart);
  luaK_patchtohere(fs, tocond);
  luaK_patchtohere(fs, bl.continuelist);
  int shift = fs->pc - condstart;
  for (int i = 0; i < ncond; i++) luaK_code(fs, condcode[i], condlines[i]);
  if (v.t != NO_JUMP) v.t += shift;
  if (v.f != NO_JUMP) v.f += shift;
  check_match(ls, TK_END, TK_WHILE, line);
  leaveblock(fs);
  luaK_patchlist(fs, v.t, bodystart);
  luaK_patchtohere(fs, v.f);
}

// The body starts at start. A continue jumps to the condition, and the condition's false exits
// jump back to start.
void repeatstat(LexState* ls, int line) {
  FuncState* fs = ls->fs;
  BlockCnt bl;
  enterblock(fs, &bl, 1);
  int start = luaK_getlabel(fs);
  next(ls);
  block(ls);
  loopbackstop(fs, start);
  check_match(ls, TK_UNTIL, TK_REPEAT, line);
  luaK_patchtohere(fs, bl.continuelist);  // continue evaluates the condition
  int flist = cond(ls);
  luaK_patchlist(fs, flist, start);
  leaveblock(fs);
}

// Returns the expression kind before it is placed in the next register; the loops here ignore it.
int exp1(LexState* ls) {
  expdesc e;
  expr(ls, &e);
  int k = e.k;
  luaK_exp2nextreg(ls->fs, &e);
  return k;
}

// Body of both for loops; `prep` is the jump (or TFORPREP) that enters the loop test.
void forbody(LexState* ls, int base, int line, int nvars, bool isnum, int prep) {
  FuncState* fs = ls->fs;
  BlockCnt bl;
  if (!isnum) {
    luaK_reserveregs(fs, nvars - 3);  // the variables beyond the first
    luaK_checkstack(fs, 3);           // TFORLOOP calls with a copy of the first three
  }
  adjustlocalvars(ls, nvars);
  checknext(ls, TK_DO);
  enterblock(fs, &bl, 1);
  int bodystart = luaK_getlabel(fs);
  block(ls);
  luaK_patchtohere(fs, prep);
  luaK_patchtohere(fs, bl.continuelist);  // continue advances the loop
  int endfor = isnum ? luaK_codeAsBx(fs, OP_FORLOOP, base, NO_JUMP)
                     : luaK_codeABC(fs, OP_TFORLOOP, base, 0, nvars - 3);
  luaK_fixline(fs, line);
  luaK_patchlist(fs, isnum ? endfor : luaK_jump(fs), bodystart);
  leaveblock(fs);
}

// Uses three registers from base: the variable, the limit and the step, with a missing step loaded
// as constant 1. For i = 1, 3, base first holds 1 - 1 = 0, and FORLOOP raises it to 1 before the
// first test.
void fornum(LexState* ls, TString* varname, int line) {
  FuncState* fs = ls->fs;
  int base = fs->freereg;
  new_localvar(ls, varname, 0);
  new_localvarstr(ls, "(for limit)", 1);
  new_localvarstr(ls, "(for step)", 2);
  checknext(ls, '=');
  exp1(ls);  // initial value
  checknext(ls, ',');
  exp1(ls);  // limit
  if (testnext(ls, ',')) {
    exp1(ls);  // step
  } else {
    luaK_codeABx(fs, OP_LOADK, fs->freereg, static_cast<unsigned>(luaK_numberK(fs, 1)));
    luaK_reserveregs(fs, 1);
  }
  // FORLOOP adds the step before testing, so start one step early
  luaK_codeABC(fs, OP_SUB, base, base, base + 2);
  int prep = luaK_jump(fs);
  forbody(ls, base, line, 3, true, prep);
}

// Generator, state and the first user variable take the three registers filled from the expression
// list; further names get more registers in forbody.
void forlist(LexState* ls, TString* indexname) {
  FuncState* fs = ls->fs;
  expdesc e;
  int nvars = 0;
  int base = fs->freereg;
  new_localvarstr(ls, "(for generator)", nvars++);
  new_localvarstr(ls, "(for state)", nvars++);
  new_localvar(ls, indexname, nvars++);
  while (testnext(ls, ',')) new_localvar(ls, str_checkname(ls), nvars++);
  checknext(ls, TK_IN);
  int line = ls->linenumber;
  int nexps = explist1(ls, &e);
  adjust_assign(ls, 3, nexps, &e);
  fs->freereg = base + 3;  // surplus expressions are dropped
  int prep = luaK_codeAsBx(fs, OP_TFORPREP, base, NO_JUMP);
  forbody(ls, base, line, nvars, false, prep);
}

// The outer block holds the control locals so they are retired after the loop; the breakable block
// is opened inside forbody.
void forstat(LexState* ls, int line) {
  FuncState* fs = ls->fs;
  BlockCnt bl;
  enterblock(fs, &bl, 0);  // holds the control variables
  next(ls);
  TString* varname = str_checkname(ls);
  switch (ls->t.token) {
    case '=': fornum(ls, varname, line); break;
    case ',':
    case TK_IN: forlist(ls, varname); break;
    default: luaX_syntaxerror(ls, "`=' or `in' expected");
  }
  check_match(ls, TK_END, TK_FOR, line);
  leaveblock(fs);
}

// Returns the false exits of the condition, which the caller sends to the next branch.
int test_then_block(LexState* ls) {
  next(ls);  // skip IF or ELSEIF
  int flist = cond(ls);
  checknext(ls, TK_THEN);
  block(ls);
  return flist;
}

// Each branch but the last ends with a jump added to escapelist. Each test's false exits go to the
// next test or the else block. With no else, the last false exits join escapelist, and all of them
// land after the statement.
void ifstat(LexState* ls, int line) {
  FuncState* fs = ls->fs;
  int escapelist = NO_JUMP;
  int flist = test_then_block(ls);
  while (ls->t.token == TK_ELSEIF) {
    luaK_concat(fs, &escapelist, luaK_jump(fs));
    luaK_patchtohere(fs, flist);
    flist = test_then_block(ls);
  }
  if (ls->t.token == TK_ELSE) {
    luaK_concat(fs, &escapelist, luaK_jump(fs));
    luaK_patchtohere(fs, flist);
    next(ls);
    block(ls);
  } else {
    luaK_concat(fs, &escapelist, flist);
  }
  luaK_patchtohere(fs, escapelist);
  check_match(ls, TK_END, TK_IF, line);
}

// The local is reserved and made active before the body, so the function can refer to itself as an
// upvalue. startpc is reset after the store, so its range starts with the closure in place.
void localfunc(LexState* ls) {
  FuncState* fs = ls->fs;
  expdesc v, b;
  init_exp(&v, VLOCAL, fs->freereg);
  luaK_reserveregs(fs, 1);
  new_localvar(ls, str_checkname(ls), 0);
  adjustlocalvars(ls, 1);  // visible inside its own body
  body(ls, &b, 0, ls->linenumber);
  luaK_storevar(fs, &v, &b);
  getlocvar(fs, fs->nactvar - 1).startpc = fs->pc;
}

// Locals become active only after their expressions, so local x = x reads the outer x.
void localstat(LexState* ls) {
  int nvars = 0;
  int nexps;
  expdesc e;
  do {
    new_localvar(ls, str_checkname(ls), nvars++);
  } while (testnext(ls, ','));
  if (testnext(ls, '=')) {
    nexps = explist1(ls, &e);
  } else {
    e.k = VVOID;
    nexps = 0;
  }
  adjust_assign(ls, nvars, nexps, &e);
  adjustlocalvars(ls, nvars);
}

// a.b.c:m gives a chain of fields, and the colon form returns 1 so body adds self.
int funcname(LexState* ls, expdesc* v) {
  int needself = 0;
  singlevar(ls, v, 1);
  while (ls->t.token == '.') luaY_field(ls, v);
  if (ls->t.token == ':') {
    needself = 1;
    luaY_field(ls, v);
  }
  return needself;
}

// The store is given the line of the 'function' keyword.
void funcstat(LexState* ls, int line) {
  expdesc v, b;
  next(ls);
  int needself = funcname(ls, &v);
  body(ls, &b, needself, line);
  luaK_storevar(ls->fs, &v, &b);
  luaK_fixline(ls->fs, line);
}

// Only a call stands alone as a statement; anything else must be an assignment target, which
// assignment checks.
void exprstat(LexState* ls) {
  FuncState* fs = ls->fs;
  LHS_assign v;
  primaryexp(ls, &v.v);
  if (v.v.k == VCALL) {
    luaK_setcallreturns(fs, &v.v, 0);  // a call statement keeps no results
  } else {
    v.prev = nullptr;
    assignment(ls, &v, 1);
  }
}

// A lone call becomes TAILCALL by rewriting the CALL at e.info. Multiple values were placed from
// freereg, which chunk reset to nactvar, so they start at the first free register. B is the count
// + 1, and an open count is used for a trailing call.
void retstat(LexState* ls) {
  FuncState* fs = ls->fs;
  expdesc e;
  int first, nret;
  next(ls);
  if (block_follow(ls->t.token) || ls->t.token == ';') {
    first = nret = 0;
  } else {
    nret = explist1(ls, &e);
    if (e.k == VCALL) {
      luaK_setcallreturns(fs, &e, LUA_MULTRET);
      if (nret == 1) SET_OPCODE(fs->f->code[e.info], OP_TAILCALL);
      first = fs->nactvar;
      nret = LUA_MULTRET;
    } else if (nret == 1) {
      first = luaK_exp2anyreg(fs, &e);
    } else {
      luaK_exp2nextreg(fs, &e);
      first = fs->nactvar;
    }
  }
  luaK_codeABC(fs, OP_RETURN, first, nret + 1, 0);
}

// break [N] and continue [N]: leave, or go to the continuation of, the N-th
// enclosing loop of this function.
void loopjumpstat(LexState* ls, bool isbreak) {
  FuncState* fs = ls->fs;
  int n = 1;
  if (ls->t.token == TK_NUMBER) {
    lua_Number r = ls->t.seminfo.r;
    if (r != std::floor(r)) luaX_syntaxerror(ls, "loop block number must be integer");
    if (r < 1 || r > MAXLOOPNUM) luaX_syntaxerror(ls, "loop block number out of range");
    n = static_cast<int>(r);
    next(ls);
  }
  BlockCnt* bl = fs->bl;
  int upval = 0;
  for (; bl; bl = bl->previous) {
    if (bl->isbreakable) {
      if (--n == 0) break;
    } else {
      upval |= bl->upval;
    }
  }
  if (!bl) luaX_syntaxerror(ls, isbreak ? "no loop to break" : "no loop to continue");
  if (upval) luaK_codeABC(fs, OP_CLOSE, bl->nactvar, 0, 0);
  luaK_concat(fs, isbreak ? &bl->breaklist : &bl->continuelist, luaK_jump(fs));
}

// Returns 1 for return, break and continue, which must end their block.
int statement(LexState* ls) {
  int line = ls->linenumber;
  switch (ls->t.token) {
    case TK_IF: ifstat(ls, line); return 0;
    case TK_WHILE: whilestat(ls, line); return 0;
    case TK_DO:
      next(ls);
      block(ls);
      check_match(ls, TK_END, TK_DO, line);
      return 0;
    case TK_FOR: forstat(ls, line); return 0;
    case TK_REPEAT: repeatstat(ls, line); return 0;
    case TK_FUNCTION: funcstat(ls, line); return 0;
    case TK_LOCAL:
      next(ls);
      if (testnext(ls, TK_FUNCTION))
        localfunc(ls);
      else
        localstat(ls);
      return 0;
    case TK_RETURN: retstat(ls); return 1;
    case TK_BREAK:
      next(ls);
      loopjumpstat(ls, true);
      return 1;
    case TK_CONTINUE:
      next(ls);
      loopjumpstat(ls, false);
      return 1;
    default: exprstat(ls); return 0;
  }
}

// After each statement the temporaries' registers are released by resetting freereg to the
// active-local count.
void chunk(LexState* ls) {
  int islast = 0;
  enterlevel(ls);
  while (!islast && !block_follow(ls->t.token)) {
    islast = statement(ls);
    testnext(ls, ';');
    ls->fs->freereg = ls->fs->nactvar;  // free the temporaries
  }
  leavelevel(ls);
}

}  // namespace

// The source name stays on the stack until close_func has run, with the main function's prototype
// holding it. After the final statement only end of input may remain. The main function's
// prototype is the result.
Proto* luaY_parser(lua_State* L, ZIO* z, Mbuffer* buff) {
  LexState lexstate;
  FuncState funcstate;
  lexstate.buff = buff;
  lexstate.nestlevel = 0;
  TString* source = luaS_new(L, zname(z) ? zname(z) : "?");
  setsvalue(L->top, source);  // anchored until the main prototype holds it
  incr_top(L);
  luaX_setinput(L, &lexstate, z, source);
  open_func(&lexstate, &funcstate);
  next(&lexstate);
  chunk(&lexstate);
  check_condition(&lexstate, lexstate.t.token == TK_EOS, "<eof> expected");
  close_func(&lexstate);
  L->top--;  // the source name
  return funcstate.f;
}
