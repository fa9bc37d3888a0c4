#include "calls.h"

#include <cstdlib>
#include <new>

#include "debug.h"
#include "functions.h"
#include "gc.h"
#include "memory.h"
#include "metamethods.h"
#include "opcodes.h"
#include "state.h"
#include "strings.h"
#include "tables.h"
#include "vm.h"

namespace {

// The exception that carries an error to the innermost protected call.
struct LuaError {
  int status;
};

// C field of a call instruction (bits 6-14): wanted results + 1.
inline int callresults(Instruction i) { return static_cast<int>((i >> 6) & 0x1FF) - 1; }

}  // namespace

// ---- errors ----

void luaD_seterrorobj(lua_State* L, int errcode, StkId oldtop) {
  switch (errcode) {
    case LUA_ERRMEM:
      setsvalue2s(oldtop, luaS_newliteral(L, MEMERRMSG));
      break;
    case LUA_ERRERR:
      setsvalue2s(oldtop, luaS_newliteral(L, "error in error handling"));
      break;
    case LUA_ERRSYNTAX:
    case LUA_ERRRUN:
      setobjs2s(oldtop, L->top - 1);  // error message on current top
      break;
  }
  L->top = oldtop + 1;
}

void luaD_throw(lua_State* L, int errcode) {
  if (L->errorJmp) {
    L->errorJmp->status = errcode;
    throw LuaError{errcode};
  }
  if (L->l_G) G(L)->panic(L);
  exit(EXIT_FAILURE);
}

int luaD_rawrunprotected(lua_State* L, Pfunc f, void* ud) {
  lua_longjmp lj;
  lj.status = 0;
  lj.previous = L->errorJmp;  // chain new error handler
  L->errorJmp = &lj;
  try {
    f(L, ud);
  } catch (const LuaError& e) {
    if (lj.status == 0) lj.status = e.status;
  } catch (const std::bad_alloc&) {
    lj.status = LUA_ERRMEM;
  } catch (...) {
    // A foreign exception from a host function: stop it here, so that it
    // cannot leave the recovery chain pointing at unwound frames.
    lj.status = -1;
  }
  L->errorJmp = lj.previous;  // restore old error handler
  if (lj.status == -1) {
    lj.status = LUA_ERRRUN;
    setsvalue2s(L->top, luaS_newliteral(L, "unexpected C++ exception"));
    incr_top(L);
  }
  return lj.status;
}

static void restore_stack_limit(lua_State* L) {
  if (L->size_ci > LUA_MAXCALLS) {  // there was an overflow?
    int inuse = cast(int, L->ci - L->base_ci);
    if (inuse + 1 < LUA_MAXCALLS) luaD_reallocCI(L, LUA_MAXCALLS);  // can `undo' overflow?
  }
}

// ---- stack ----

static void correctstack(lua_State* L, TObject* oldstack) {
  L->top = (L->top - oldstack) + L->stack;
  for (GCObject* up = L->openupval; up != nullptr; up = up->gch.next)
    gcotouv(up)->v = (gcotouv(up)->v - oldstack) + L->stack;
  for (CallInfo* ci = L->base_ci; ci <= L->ci; ci++) {
    ci->top = (ci->top - oldstack) + L->stack;
    ci->base = (ci->base - oldstack) + L->stack;
  }
  L->base = L->ci->base;
}

void luaD_reallocstack(lua_State* L, int newsize) {
  int realsize = newsize + 1 + EXTRA_STACK;
  TObject* newstack = luaM_newvector(L, realsize, TObject);
  TObject* oldstack = L->stack;
  int oldsize = L->stacksize;
  int keep = oldsize < realsize ? oldsize : realsize;
  for (int i = 0; i < keep; i++) newstack[i] = oldstack[i];
  for (int i = keep; i < realsize; i++) setnilvalue(newstack + i);
  L->stack = newstack;
  L->stacksize = realsize;
  L->stack_last = L->stack + newsize;
  correctstack(L, oldstack);
  luaM_freearray(L, oldstack, oldsize, TObject);
}

void luaD_reallocCI(lua_State* L, int newsize) {
  CallInfo* oldci = L->base_ci;
  luaM_reallocvector(L, L->base_ci, L->size_ci, newsize, CallInfo);
  L->size_ci = cast(unsigned short, newsize);
  L->ci = (L->ci - oldci) + L->base_ci;
  L->end_ci = L->base_ci + L->size_ci;
}

void luaD_growstack(lua_State* L, int n) {
  if (n <= L->stacksize)  // double size is enough?
    luaD_reallocstack(L, 2 * L->stacksize);
  else
    luaD_reallocstack(L, L->stacksize + n + EXTRA_STACK);
}

static void luaD_growCI(lua_State* L) {
  if (L->size_ci > LUA_MAXCALLS) {  // overflow while handling overflow?
    luaD_throw(L, LUA_ERRERR);
  } else {
    luaD_reallocCI(L, 2 * L->size_ci);
    if (L->size_ci > LUA_MAXCALLS) luaG_runerror(L, "stack overflow");
  }
}

static inline CallInfo* next_ci(lua_State* L) {
  if (L->ci + 1 == L->end_ci) luaD_growCI(L);
  return ++L->ci;
}

// ---- hooks ----

void luaD_callhook(lua_State* L, int event, int line) {
  lua_Hook hook = L->hook;
  if (hook && L->allowhook) {
    ptrdiff_t top = savestack(L, L->top);
    ptrdiff_t ci_top = savestack(L, L->ci->top);
    lua_Debug ar;
    ar.event = event;
    ar.currentline = line;
    if (event == LUA_HOOKTAILRET)
      ar.i_ci = 0;  // tail call; no debug information about it
    else
      ar.i_ci = cast(int, L->ci - L->base_ci);
    luaD_checkstack(L, LUA_MINSTACK);  // ensure minimum stack size
    L->ci->top = L->top + LUA_MINSTACK;
    L->allowhook = 0;  // cannot call hooks inside a hook
    (*hook)(L, &ar);
    L->allowhook = 1;
    L->ci->top = restorestack(L, ci_top);
    L->top = restorestack(L, top);
  }
}

// ---- calls ----

static void adjust_varargs(lua_State* L, int nfixargs, StkId base) {
  int actual = cast(int, L->top - base);  // actual number of arguments
  if (actual < nfixargs) {
    luaD_checkstack(L, nfixargs - actual);
    for (; actual < nfixargs; ++actual) setnilvalue(L->top++);
  }
  actual -= nfixargs;  // number of extra arguments
  Table* htab = luaH_new(L, actual, 1);  // create `arg' table
  for (int i = 0; i < actual; i++)  // put extra arguments into `arg' table
    setobj2n(luaH_setnum(L, htab, i + 1), L->top - actual + i);
  // store counter in field `n'
  TObject nk;
  setsvalue(&nk, luaS_newliteral(L, "n"));
  setnvalue(luaH_set(L, htab, &nk), cast(lua_Number, actual));
  L->top -= actual;  // remove extra elements from the stack
  sethvalue(L->top, htab);
  incr_top(L);
}

static StkId tryfuncTM(lua_State* L, StkId func) {
  const TObject* tm = luaT_gettmbyobj(L, func, TM_CALL);
  ptrdiff_t funcr = savestack(L, func);
  if (!ttisfunction(tm)) luaG_typeerror(L, func, "call");
  // open a hole inside the stack at `func'
  for (StkId p = L->top; p > func; p--) setobjs2s(p, p - 1);
  incr_top(L);
  func = restorestack(L, funcr);  // previous call may change stack
  setobj2s(func, tm);  // tag method is the new function to be called
  return func;
}

StkId luaD_precallany(lua_State* L, StkId func) {
  if (!ttisfunction(func)) func = tryfuncTM(L, func);  // `func' is not a function?
  ptrdiff_t funcr = savestack(L, func);
  LClosure* cl = &clvalue(func)->l;
  if (!cl->isC) {  // Lua function? prepare its call
    Proto* p = cl->p;
    if (p->is_vararg) {  // varargs?
      adjust_varargs(L, p->numparams, func + 1);
      func = restorestack(L, funcr);
    }
    luaD_checkstack(L, p->maxstacksize);
    func = restorestack(L, funcr);
    if (L->ci + 1 == L->end_ci) luaD_growCI(L);
    luaD_enterscript(L, func, p);
    return nullptr;
  }
  // a host function
  luaD_checkstack(L, LUA_MINSTACK);  // ensure minimum stack size
  CallInfo* ci = next_ci(L);  // now `enter' new function
  L->base = L->ci->base = restorestack(L, funcr) + 1;
  ci->top = L->top + LUA_MINSTACK;
  ci->state = CI_C;  // a C function
  if (L->hookmask & LUA_MASKCALL) luaD_callhook(L, LUA_HOOKCALL, -1);
  int n = (*clvalue(L->base - 1)->c.f)(L);  // do the actual call
  return L->top - n;
}

StkId luaD_callrethooks(lua_State* L, StkId firstResult) {
  ptrdiff_t fr = savestack(L, firstResult);  // next call may change stack
  luaD_callhook(L, LUA_HOOKRET, -1);
  if (!(L->ci->state & CI_C)) {  // Lua function?
    while (L->ci->l.tailcalls--)  // call hook for eventual tail calls
      luaD_callhook(L, LUA_HOOKTAILRET, -1);
  }
  return restorestack(L, fr);
}

namespace {

constexpr lu_byte kWrap = 1;     // through a wrap function, not coroutine.resume
constexpr lu_byte kForCall = 2;  // a generic for's call: a nested host call on the resumer

// A coroutine running in a resumer's loop, in place of a nested resume.
struct Switch {
  lua_State* co = nullptr;
  lua_State* resumer = nullptr;
  lua_longjmp jmp{nullptr, 0};  // co's recovery point, as the nested resume's protected call
  lu_byte allowhook = 0;
  lu_byte kind = 0;  // kWrap and kForCall
  bool wrap() const { return (kind & kWrap) != 0; }
  bool forcall() const { return (kind & kForCall) != 0; }
};

}  // namespace

// The nesting counts of one native thread, in one place: the hot paths
// reach them through one thread-local address, which the loop's switches
// read once per loop (VMSwitches::nt).
struct NativeThread {
  // host calls of all threads together: each thread counts its own, but
  // coroutines resumed inside each other share one native stack
  int nativedepth = 0;
  // Resumes nest on the native stack and are bound like host calls; the
  // switches in force count in the depth as the nested resumes they stand for.
  int nestedresumes = 0;
  int nswitches = 0;  // switches in force (see luaD_switchin)
  int resumedepth() const { return nestedresumes + nswitches; }
  // the resume depth up to which switches are made: the limit, or none when a
  // test compares with nested resumes
  int switchlimit = LUA_MAXCCALLS;
  // what a failed switched coroutine left for its resumer's call to finish
  int failstatus = 0;
  Switch failed;
  // the switches in force, those of inner luaV_execute invocations above
  // those of outer ones; each holds a resume depth, so they never outnumber
  // the resume limit
  Switch switches[LUA_MAXCCALLS];
};

namespace {

constinit thread_local NativeThread g_nt;
constexpr int kMaxNativeDepth = 2 * LUA_MAXCCALLS;

struct NativeDepth {
  NativeDepth() { g_nt.nativedepth++; }
  ~NativeDepth() { g_nt.nativedepth--; }
  NativeDepth(const NativeDepth&) = delete;
  NativeDepth& operator=(const NativeDepth&) = delete;
};

}  // namespace

void luaD_call(lua_State* L, StkId func, int nResults) {
  NativeDepth depth;
  if (++L->nCcalls >= LUA_MAXCCALLS) {
    if (L->nCcalls == LUA_MAXCCALLS)
      luaG_runerror(L, "C stack overflow");
    else if (L->nCcalls >= (LUA_MAXCCALLS + (LUA_MAXCCALLS >> 3)))
      luaD_throw(L, LUA_ERRERR);  // error while handling stack error
  } else if (g_nt.nativedepth > kMaxNativeDepth) {
    // Error handlers run through here too; the thread's own count above
    // still ends a handler that keeps failing.
    luaG_runerror(L, "C stack overflow");
  }
  StkId firstResult;
  const Proto* p;
  if (ttisfunction(func) && !clvalue(func)->c.isC && !(p = clvalue(func)->l.p)->is_vararg &&
      luaD_hasroom(L, p) && !(L->hookmask & LUA_MASKCALL)) {
    // a script function whose frame fits: luaD_precall would do just this
    luaD_enterscript(L, func, p);
    firstResult = luaV_execute(L);
  } else {
    firstResult = luaD_precall(L, func);
    if (firstResult == nullptr) firstResult = luaV_execute(L);  // a Lua function: run it
  }
  luaD_poscall(L, nResults, firstResult);
  L->nCcalls--;
  luaC_checkGC(L);
}

bool luaD_fornext(lua_State* L, StkId func, int nResults) {
  if (!ttisfunction(func) || !clvalue(func)->c.isC || clvalue(func)->c.f != luaB_next || !ttistable(func + 1))
    return false;
  if (L->hookmask & (LUA_MASKCALL | LUA_MASKRET)) return false;
  if (L->nCcalls + 1 >= LUA_MAXCCALLS || g_nt.nativedepth + 1 > kMaxNativeDepth) return false;
  if (L->ci + 1 == L->end_ci || L->stack_last - L->top <= LUA_MINSTACK) return false;
  StkId key = func + 2;
  const int more = luaH_nextvalid(L, hvalue(func + 1), key);
  if (more < 0) return false;  // the call raises the error
  // the results, key and value or a nil, to the function's slot
  int n = 0;
  if (more) {
    for (; n < 2 && n < nResults; n++) setobjs2s(func + n, key + n);
  } else {
    setnilvalue(key);  // where the call pushes its one nil result
    setnilvalue(func);
    n = nResults > 0 ? 1 : 0;
  }
  for (; n < nResults; n++) setnilvalue(func + n);
  L->top = func + nResults;
  luaC_checkGC(L);
  return true;
}

// ---- coroutines ----

namespace {

// Finishes the host call in which a suspended coroutine yielded, with the
// nargs resume values on its top as the call's results.
inline void finish_yield(lua_State* L, int nargs) {
  CallInfo* ci = L->ci;
  ci->state &= ~CI_YIELD;
  ci--;  // the Lua function that made the call
  int nresults = callresults(*(ci->l.savedpc - 1));
  luaD_poscall(L, nresults, L->top - nargs);
  if (nresults >= 0) L->top = L->ci->top;
}

void resume(lua_State* L, void* ud) {
  int nargs = *static_cast<int*>(ud);
  CallInfo* ci = L->ci;
  if (ci == L->base_ci) {  // not started: call its function
    StkId firstResult = luaD_precall(L, L->top - (nargs + 1));
    if (firstResult != nullptr) {  // a host function ran to completion
      if (firstResult > L->top) luaG_runerror(L, "cannot yield a C function");
      luaD_poscall(L, LUA_MULTRET, firstResult);
      return;
    }
  } else if (ci->state & CI_C) {  // yielded inside a host function: finish its call
    finish_yield(L, nargs);
  } else {  // yielded inside a hook
    ci->state &= ~CI_YIELD;
  }
  StkId firstResult = luaV_execute(L);
  if (firstResult != nullptr) luaD_poscall(L, LUA_MULTRET, firstResult);  // finished: results to the base
}

int resume_error(lua_State* L, const char* msg) {
  L->top = L->ci->base;
  setsvalue2s(L->top, luaS_new(L, msg));
  incr_top(L);
  return LUA_ERRRUN;
}

// A coroutine that failed goes back to its initial level with the message.
void resume_failed(lua_State* L, int status, lu_byte allowhook) {
  L->ci = L->base_ci;  // go back to initial level
  L->base = L->ci->base;
  L->nCcalls = 0;
  luaF_close(L, L->base);  // close eventual pending closures
  luaD_seterrorobj(L, status, L->base);
  L->allowhook = allowhook;
  restore_stack_limit(L);
}


}  // namespace

int lua_resume(lua_State* L, int nargs) {
  lu_byte old_allowhooks = L->allowhook;
  if (L->ci == L->base_ci) {
    if (nargs >= L->top - L->base) return resume_error(L, "cannot resume dead coroutine");
  } else if (!(L->ci->state & CI_YIELD)) {  // not inside a yield?
    return resume_error(L, "cannot resume non-suspended coroutine");
  }
  if (g_nt.resumedepth() >= LUA_MAXCCALLS) return resume_error(L, "C stack overflow");
  g_nt.nestedresumes++;
  int status = luaD_rawrunprotected(L, resume, &nargs);
  g_nt.nestedresumes--;
  if (status != 0) resume_failed(L, status, old_allowhooks);  // error?
  return status;
}

// ---- coroutines switched inside the VM loop ----

namespace {

// lua_checkstack and lua_xmove of n values from `from' to `to', when the
// count is known to be within the limit.
inline void movevalues(lua_State* from, lua_State* to, int n) {
  luaD_checkstack(to, n);
  if (to->ci->top < to->top + n) to->ci->top = to->top + n;
  from->top -= n;
  for (int i = 0; i < n; i++) setobj2s(to->top + i, from->top + i);
  to->top += n;
}

// What a switch function returns to L once co yielded or returned: the
// values on co's stack, with true before them for coroutine.resume; their
// count. The library's own code where a limit or growth is near.
inline int resumeresults(lua_State* L, lua_State* co, bool wrap) {
  int r = cast(int, co->top - co->base);
  if (L->top - L->base + r + 1 > LUA_MAXCSTACK || L->stack_last - L->top <= r + 1)
    return luaB_resumeresult(L, co, 0, wrap);
  if (wrap) {
    movevalues(co, L, r);
    return r;
  }
  if (L->ci->top < L->top + r) L->ci->top = L->top + r;  // as lua_checkstack
  setbvalue(L->top, 1);
  co->top -= r;
  for (int i = 0; i < r; i++) setobj2s(L->top + 1 + i, co->top + i);
  L->top += r + 1;
  return r + 1;
}

// The rest of a generic for's call of a generator once its results are in the
// function's slot: the call's collection check and nested count, then the
// results to the loop's variables and the jump back or out.
// The loop's frame is L's current record ci with the given base; calltop
// is the top as the call leaves it, which only the collection reads; `at' is
// where the loop goes on.
[[gnu::always_inline]] inline void endforcall(lua_State* L, VMSwitches* sw, Instruction i, int nvar, CallInfo* ci,
                                              StkId base, StkId calltop, VMResume* at) {
  L->nCcalls--;
  NativeThread& nt = *sw->nt;
  const global_State* g = G(L);
  if (g->nblocks >= g->GCthreshold || g->gcstress) [[unlikely]] {
    L->top = calltop;
    // only a collection can raise an error here: it finds the call still counted
    sw->heldnative = true;
    luaC_checkGC(L);
    sw->heldnative = false;
    ci = L->ci;  // a collection can move the stack and the records
    base = L->base;
  }
  nt.nativedepth--;
  L->top = ci->top;
  StkId ra = base + GETARG_A(i);
  StkId cb = ra + nvar + 2;
  do {  // results to the loop's variables
    nvar--;
    setobjs2s(ra + 2 + nvar, cb + nvar);
  } while (nvar > 0);
  const Instruction* pc = ci->l.savedpc;
  if (!ttisnil(ra + 2)) [[likely]]
    pc += GETARG_sBx(*pc) + 1;
  else
    pc++;  // skip the jump back: the loop ends
  ci->l.savedpc = pc;
  at->ci = ci;
  at->pc = pc;
  at->base = base;
}

// Leaves a generic for's host call of a generator, without a return hook: the
// n results from first to the function's slot, as many as the loop's
// variables, as luaD_poscall moves them.
inline void leaveforcall(lua_State* L, StkId first, int n, int nvar) {
  StkId res = L->base - 1;
  L->ci--;
  L->base = L->ci->base;
  int k = n < nvar ? n : nvar;
  for (int j = 0; j < k; j++) setobjs2s(res + j, first + j);
  for (int j = k; j < nvar; j++) setnilvalue(res + j);
  L->top = res + nvar;
}

// Finishes L's call of a switch function (the current host call record) with
// its n results on the top: the rest of the caller's call or generic for.
void finish_switchcall(lua_State* L, VMSwitches* sw, int n) {
  CallInfo* caller = L->ci - 1;
  const Instruction i = *(caller->l.savedpc - 1);
  if (GET_OPCODE(i) != OP_TFORLOOP) {
    int wanted = callresults(i);
    luaD_poscall(L, wanted, L->top - n);
    if (wanted >= 0) L->top = L->ci->top;
    return;
  }
  int nvar = GETARG_C(i) + 1;
  if (L->hookmask & LUA_MASKRET)
    luaD_poscall(L, nvar, L->top - n);
  else
    leaveforcall(L, L->top - n, n, nvar);
  VMResume at;
  endforcall(L, sw, i, nvar, L->ci, L->base, L->top, &at);
  sw->heldnative = false;
}

// Back to a generic for that switched to co through a wrap function (its
// switch just left): co's values become the loop's variables, every step as
// resumeresults and finish_switchcall take it. False, having done nothing,
// when a limit, the growth of L's stack or a return hook is near.
[[gnu::always_inline]] inline bool forswitchback(lua_State* L, lua_State* co, VMSwitches* sw, VMResume* at) {
  StkId src = co->base;
  const ptrdiff_t r = co->top - src;
  StkId top = L->top;
  // the values to L's top, as lua_xmove leaves them, then to the function's
  // slot; the record is left at once, so its top is not raised for them as
  // lua_checkstack would: nothing reads a left record's top
  CallInfo* ci = L->ci;
  CallInfo* frame = ci - 1;
  Instruction i = *(frame->l.savedpc - 1);
  if (r == 1 && GETARG_C(i) == 0) [[likely]] {  // the usual generator: one value for one variable
    if (top - L->base > LUA_MAXCSTACK - 2 || L->stack_last <= top + 2 || (L->hookmask & LUA_MASKRET) != 0)
      return false;
    co->top = src;
    StkId res = L->base - 1;
    StkId base = frame->base;
    L->ci = frame;
    L->base = base;
    setobj2s(top, src);
    setobjs2s(res, top);
    endforcall(L, sw, i, 1, frame, base, res + 1, at);
    return true;
  }
  if (top - L->base + r + 1 > LUA_MAXCSTACK || L->stack_last <= top + r + 1 || (L->hookmask & LUA_MASKRET) != 0)
    return false;
  __asm__("" : "+r"(i));  // the count read here, not held from the test above
  const int nvar = GETARG_C(i) + 1;
  co->top = src;
  for (ptrdiff_t j = 0; j < r; j++) setobj2s(top + j, src + j);
  leaveforcall(L, top, cast(int, r), nvar);
  endforcall(L, sw, i, nvar, L->ci, L->base, L->top, at);
  return true;
}

// Leaves the top switch: co's recovery point and resume depth go as a nested
// resume's do when it returns.
inline Switch& popswitch(VMSwitches* sw) {
  Switch& s = g_nt.switches[--g_nt.nswitches];
  s.co->errorJmp = s.jmp.previous;
  if (s.forcall()) sw->heldnative = true;
  return s;
}

// Back from co, which has yielded or returned, to its resumer. The short way
// back raises no error before its collection check, so the generic for's
// call is marked as still counted only on the other way.
[[gnu::always_inline]] inline lua_State* switchback(lua_State* co, VMSwitches* sw, VMResume* at) {
  NativeThread& nt = *sw->nt;
  Switch& s = nt.switches[--nt.nswitches];
  co->errorJmp = s.jmp.previous;
  lua_State* L = s.resumer;
  if (s.kind == (kWrap | kForCall) && forswitchback(L, co, sw, at)) [[likely]]
    return L;
  if (s.forcall()) sw->heldnative = true;
  finish_switchcall(L, sw, resumeresults(L, co, s.wrap()));
  at->ci = L->ci;
  at->pc = L->ci->l.savedpc;
  at->base = L->base;
  return L;
}

// An error reached the loop: when a coroutine switched to by this invocation
// raised it, takes it for its resumer to handle (the caller carries on with
// the next round); otherwise it goes on to the caller's recovery point.
bool catch_switched(VMSwitches* sw, int status, bool thrown) {
  if (sw->heldnative) {  // the generic for's nested call ends here
    g_nt.nativedepth--;
    sw->heldnative = false;
  }
  if (g_nt.nswitches == sw->base) return false;
  Switch& top = g_nt.switches[g_nt.nswitches - 1];
  if (thrown && top.jmp.status != 0) status = top.jmp.status;  // as the protected call reads it
  g_nt.failed = popswitch(sw);
  g_nt.failstatus = status;
  sw->failed = true;
  return true;
}

}  // namespace

void luaD_setloopswitch(bool on) { g_nt.switchlimit = on ? LUA_MAXCCALLS : 0; }

namespace {

// Enters co for its resumer L, whose host call record of the switch function
// is made: co's recovery point and resume depth as a nested resume's.
inline void pushswitch(NativeThread& nt, lua_State* L, lua_State* co, bool wrap, bool forcall) {
  Switch& s = nt.switches[nt.nswitches++];
  s.co = co;
  s.resumer = L;
  s.jmp.previous = co->errorJmp;
  s.jmp.status = 0;
  co->errorJmp = &s.jmp;
  s.allowhook = co->allowhook;
  s.kind = static_cast<lu_byte>((wrap ? kWrap : 0) | (forcall ? kForCall : 0));
}

}  // namespace

lua_State* luaD_switchin(lua_State* L, StkId func, bool forcall) {
  const bool wrap = clvalue(func)->c.f == luaB_auxwrap;
  lua_State* co;
  int nargs;
  if (wrap) {
    const TObject* up = &clvalue(func)->c.upvalue[0];
    if (!ttisthread(up)) return nullptr;
    co = thvalue(up);
    nargs = cast(int, L->top - (func + 1));
  } else {
    if (L->top <= func + 1 || !ttisthread(func + 1)) return nullptr;
    co = thvalue(func + 1);
    nargs = cast(int, L->top - (func + 2));
  }
  NativeThread& nt = g_nt;
  // what a nested resume would do differently, or fail at
  if (co == L || (L->hookmask | co->hookmask) != 0) return nullptr;
  if (nt.resumedepth() >= nt.switchlimit) return nullptr;
  if (L->ci + 1 == L->end_ci || L->stack_last - L->top <= LUA_MINSTACK) return nullptr;
  if (nargs > LUA_MAXCSTACK - (co->top - co->base)) return nullptr;  // too many arguments
  CallInfo* coci = co->ci;
  if (coci == co->base_ci) {  // not started: a script function below the arguments
    if (co->top - co->base < 1) return nullptr;  // dead
    const TObject* f = co->top - 1;
    if (!ttisfunction(f) || clvalue(f)->c.isC) return nullptr;
  } else if (coci->state != (CI_C | CI_YIELD) || ((coci - 1)->state & CI_C)) {
    return nullptr;  // not suspended by a script's call of a yielding host function
  }
  if (forcall) {  // as luaD_call
    if (L->nCcalls + 1 >= LUA_MAXCCALLS || nt.nativedepth + 1 > kMaxNativeDepth) return nullptr;
    L->nCcalls++;
    nt.nativedepth++;
  }
  luaD_enterhost(L, func);
  movevalues(L, co, nargs);  // the arguments, as a resume takes them
  pushswitch(nt, L, co, wrap, forcall);
  // from here on errors are co's
  if (coci == co->base_ci)
    luaD_precall(co, co->top - (nargs + 1));  // a script function: only opens its frame
  else
    finish_yield(co, nargs);
  return co;
}

lua_State* luaD_forswitchany(lua_State* L, StkId func, VMResume* at) {
  lua_State* co = luaD_switchin(L, func, true);
  if (co != nullptr) {
    at->ci = co->ci;
    at->pc = co->ci->l.savedpc;
    at->base = co->base;
  }
  return co;
}

lua_State* luaD_forswitchin(lua_State* L, StkId func, const CClosure* f, VMSwitches* sw, VMResume* at) {
  if (!ttisthread(&f->upvalue[0])) return luaD_forswitchany(L, func, at);
  lua_State* co = thvalue(&f->upvalue[0]);
  CallInfo* coci = co->ci;
  if (coci == co->base_ci) return luaD_forswitchany(L, func, at);
  NativeThread& nt = *sw->nt;
  StkId cotop = co->top;
  // The rare cases (co, suspended, is not L). A coroutine suspended in a host
  // call was called from a script function: lua_yield refuses the rest. The
  // yield's record is left at once, so its top is not raised for the
  // arguments as lua_checkstack would: nothing reads a left record's top.
  if (nt.resumedepth() >= nt.switchlimit || nt.nativedepth >= kMaxNativeDepth ||
      (L->hookmask | co->hookmask) != 0 || L->nCcalls + 1 >= LUA_MAXCCALLS || L->ci + 1 == L->end_ci ||
      L->stack_last <= L->top + LUA_MINSTACK || coci->state != (CI_C | CI_YIELD) ||
      cotop - co->base > LUA_MAXCSTACK - 2 || co->stack_last <= cotop + 2) [[unlikely]]
    return luaD_forswitchany(L, func, at);
  // the values tested are read again below rather than held in registers
  __asm__ volatile("" ::: "memory");
  L->nCcalls++;
  nt.nativedepth++;
  luaD_enterhost(L, func);
  // the two arguments, as a resume takes them
  StkId args = func + 1;
  setobj2s(cotop, args);
  setobj2s(cotop + 1, args + 1);
  L->top = args;
  pushswitch(nt, L, co, true, true);
  CallInfo* caller = coci - 1;
  const Instruction* pc = caller->l.savedpc;
  StkId base = caller->base;
  if (callresults(*(pc - 1)) == 0) {
    // a yield for no results: finish_yield's steps, but for clearing the yield
    // mark in the record left here, which nothing reads again
    co->ci = caller;
    co->base = base;
    __asm__ volatile("" ::: "memory");  // two plain stores: joined into one they take four instructions
    co->top = caller->top;
  } else {
    co->top = cotop + 2;
    finish_yield(co, 2);
    base = co->base;
  }
  at->ci = caller;
  at->pc = pc;
  at->base = base;
  return co;
}

lua_State* luaD_switchback(lua_State* co, VMSwitches* sw, StkId finished) {
  if (g_nt.nswitches == sw->base) return nullptr;
  if (finished != nullptr) luaD_poscall(co, LUA_MULTRET, finished);
  VMResume at;
  return switchback(co, sw, &at);
}

lua_State* luaD_yieldback(lua_State* co, StkId func, VMSwitches* sw, VMResume* at) {
  if (sw->nt->nswitches == sw->base) return nullptr;  // a nested resume's coroutine
  // what luaD_precall and lua_yield would do differently, or fail at
  if (co->hookmask != 0 || co->nCcalls > 0) return nullptr;
  if (co->ci + 1 == co->end_ci || co->stack_last <= co->top + LUA_MINSTACK) return nullptr;
  CallInfo* ci = ++co->ci;
  co->base = ci->base = func + 1;
  ci->top = co->top + LUA_MINSTACK;
  ci->state = CI_C | CI_YIELD;  // the values yielded are the arguments, in place
  (ci - 1)->state = CI_SAVEDPC;  // its pc saved by the loop
  return switchback(co, sw, at);
}

StkId luaD_runloop(lua_State* L, VMLoop loop) {
  VMSwitches sw{&g_nt, g_nt.nswitches, false, false};
  bool resumed = false;
  for (;;) {
    try {
      if (sw.failed) {  // the rest of the failed coroutine's resume, on its resumer
        sw.failed = false;
        Switch s = g_nt.failed;
        int status = g_nt.failstatus;
        lua_State* co = s.co;
        L = s.resumer;
        if (status == -1) {  // a foreign exception
          status = LUA_ERRRUN;
          setsvalue2s(co->top, luaS_newliteral(co, "unexpected C++ exception"));
          incr_top(co);
        }
        resume_failed(co, status, s.allowhook);
        finish_switchcall(L, &sw, luaB_resumeresult(L, co, status, s.wrap()));
        resumed = true;
      }
      return loop(L, &sw, resumed);
    } catch (const LuaError& e) {
      if (!catch_switched(&sw, e.status, true)) throw;
    } catch (const std::bad_alloc&) {
      if (!catch_switched(&sw, LUA_ERRMEM, false)) throw;
    } catch (...) {
      if (!catch_switched(&sw, -1, false)) throw;
    }
  }
}

int lua_yield(lua_State* L, int nresults) {
  CallInfo* ci = L->ci;
  if (L->nCcalls > 0) luaG_runerror(L, "attempt to yield across metamethod/C-call boundary");
  if (ci->state & CI_C) {  // usual yield
    if ((ci - 1)->state & CI_C) luaG_runerror(L, "cannot yield a C function");
    if (L->top - nresults > L->base) {  // is there garbage in the stack?
      for (int i = 0; i < nresults; i++)  // move down results
        setobjs2s(L->base + i, L->top - nresults + i);
      L->top = L->base + nresults;
    }
  }  // else it's a yield inside a hook: nothing to do
  ci->state |= CI_YIELD;
  return -1;
}

// ---- protected calls ----

int luaD_pcall(lua_State* L, Pfunc func, void* u, ptrdiff_t old_top, ptrdiff_t ef) {
  unsigned short oldnCcalls = L->nCcalls;
  ptrdiff_t old_ci = saveci(L, L->ci);
  lu_byte old_allowhooks = L->allowhook;
  ptrdiff_t old_errfunc = L->errfunc;
  L->errfunc = ef;
  int status = luaD_rawrunprotected(L, func, u);
  if (status != 0) {  // an error occurred?
    StkId oldtop = restorestack(L, old_top);
    luaF_close(L, oldtop);  // close eventual pending closures
    luaD_seterrorobj(L, status, oldtop);
    L->nCcalls = oldnCcalls;
    L->ci = restoreci(L, old_ci);
    L->base = L->ci->base;
    L->allowhook = old_allowhooks;
    restore_stack_limit(L);
  }
  L->errfunc = old_errfunc;
  return status;
}
