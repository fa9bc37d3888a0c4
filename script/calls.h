// Calls, stack growth, errors and protected execution.
#pragma once

#include "objects.h"
#include "state.h"

struct Zio;

// Recovery point of a protected call; errors unwind to the innermost one by a
// C++ exception.
struct lua_longjmp {
  lua_longjmp* previous;
  volatile int status;
};

#define luaD_checkstack(L, n)                                                 \
  if (static_cast<char*>(static_cast<void*>((L)->stack_last)) -               \
          static_cast<char*>(static_cast<void*>((L)->top)) <=                 \
      static_cast<ptrdiff_t>((n) * sizeof(TObject)))                          \
    luaD_growstack(L, n);

#define incr_top(L) \
  { luaD_checkstack(L, 1); L->top++; }

#define savestack(L, p) (reinterpret_cast<char*>(p) - reinterpret_cast<char*>((L)->stack))
#define restorestack(L, n) (reinterpret_cast<TObject*>(reinterpret_cast<char*>((L)->stack) + (n)))

#define saveci(L, p) (reinterpret_cast<char*>(p) - reinterpret_cast<char*>((L)->base_ci))
#define restoreci(L, n) (reinterpret_cast<CallInfo*>(reinterpret_cast<char*>((L)->base_ci) + (n)))

// Function run by luaD_rawrunprotected.
typedef void (*Pfunc)(lua_State* L, void* ud);

// Limits of nested calls.
#define LUA_MAXCALLS 4096
#define LUA_MAXCCALLS 200
#define LUA_MAXCSTACK 2048

void luaD_resetprotection(lua_State* L);
int luaD_protectedparser(lua_State* L, Zio* z, int bin);
void luaD_callhook(lua_State* L, int event, int line);
// Prepares the call of the value at func, its arguments up to the top: opens
// a script function's frame and returns null, or runs a host function and
// returns its first result (above the top when it yielded). luaD_precall
// calls a host function whose record and stack fit without growing inline,
// with the records and checks luaD_precallany makes.
StkId luaD_precallany(lua_State* L, StkId func);
__attribute__((always_inline)) inline StkId luaD_precall(lua_State* L, StkId func);
void luaD_call(lua_State* L, StkId func, int nResults);
// The base library's `next'.
int luaB_next(lua_State* L);
// A generic for's call of `next' at func (the table and the key above it)
// done in place, with the stack, the results and the collection check as
// luaD_call leaves them, when the call could observe nothing else: no call
// or return hook, no depth limit near, room without growing the stack or the
// call records, and a key that is in the table. Returns false, having done
// nothing, otherwise.
bool luaD_fornext(lua_State* L, StkId func, int nResults);
int luaD_pcall(lua_State* L, Pfunc func, void* u, ptrdiff_t oldtop, ptrdiff_t ef);

// The coroutine library's resume and wrap functions.
int luaB_coresume(lua_State* L);
int luaB_auxwrap(lua_State* L);
int luaB_yield(lua_State* L);
// What coroutine.resume (wrap false) or a wrap function (wrap true), running
// as L's current host call, returns once co ran to the given resume status:
// co's results moved to L's top and counted; a wrap function raises co's
// error instead.
int luaB_resumeresult(lua_State* L, lua_State* co, int status, bool wrap);

// ---- coroutines run inside the resumer's VM loop ----
// A script's call of coroutine.resume or of a wrap function, or a generic
// for's call of one, switches the loop to the coroutine instead of nesting a
// resume on the native stack; its yield, return or error switches back. Every
// record, count and stack is left as the nested resume leaves it; whatever
// the switch cannot do exactly (hooks, a host-function body, growth of the
// resumer's stack or call records, the limits) takes the nested resume.

// The nesting counts and switch records of the native thread (calls.cpp).
struct NativeThread;
// The switches of one luaV_execute invocation: the records from `base' on.
struct VMSwitches {
  NativeThread* nt;  // the native thread's counts, read once per invocation
  int base;         // coroutines switched to and not yet back: the records above it
  bool heldnative;  // a generic for's finished call still counts as a nested host call
  bool failed;      // a switched coroutine raised an error: finish its resumer's call
};
// The dispatch loop; `resumed' continues L's current frame (no call hook).
typedef StkId (*VMLoop)(lua_State* L, VMSwitches* sw, bool resumed);
// Runs the loop, catching the errors of the coroutines it switches to.
StkId luaD_runloop(lua_State* L, VMLoop loop);
inline bool luaD_isswitch(lua_CFunction f) { return f == luaB_auxwrap || f == luaB_coresume; }
// For the call of a switch function at func (arguments up to L->top; the
// caller's pc saved): enters the coroutine and returns it, its frame ready to
// run; or returns null, having done nothing. `forcall': a generic for's call.
lua_State* luaD_switchin(lua_State* L, StkId func, bool forcall);
// Where the loop takes up the frame a switch leads to: its pc and base, as
// the switch left them in the frame's record, handed over directly so that
// the loop need not wait for the record to be read back.
struct VMResume {
  CallInfo* ci;
  const Instruction* pc;
  StkId base;
};
// luaD_switchin for a generic for's call of the wrap function f at func (its
// two arguments on the top): the common case of a generator, a wrap function
// whose coroutine waits in a script's call of coroutine.yield, with the rare
// cases in one test. Sets `at' when it switches.
lua_State* luaD_forswitchin(lua_State* L, StkId func, const CClosure* f, VMSwitches* sw, VMResume* at);
// luaD_switchin for a generic for's call of any other switch function.
lua_State* luaD_forswitchany(lua_State* L, StkId func, VMResume* at);
// When co was switched to by this invocation: co has yielded (finished null)
// or returned its results from finished; hands its values to the resumer,
// finishes the resumer's instruction and returns the resumer. Null otherwise.
lua_State* luaD_switchback(lua_State* co, VMSwitches* sw, StkId finished);
// coroutine.yield called at func by co, with the arguments up to co->top:
// when co was switched to by this invocation, makes the yield's host call
// record and the yield as the library function does, then switches back as
// above. Returns null, having done nothing, when the call needs the library
// function: no switch of this invocation, a hook, a nested host call or no
// room for the record. Sets `at' when it switches.
lua_State* luaD_yieldback(lua_State* co, StkId func, VMSwitches* sw, VMResume* at);
// Whether switches are made (on unless a test compares with nested resumes).
void luaD_setloopswitch(bool on);

StkId luaD_callrethooks(lua_State* L, StkId firstResult);
void luaD_reallocCI(lua_State* L, int newsize);
void luaD_reallocstack(lua_State* L, int newsize);
void luaD_growstack(lua_State* L, int n);

[[noreturn]] void luaD_throw(lua_State* L, int errcode);
int luaD_rawrunprotected(lua_State* L, Pfunc f, void* ud);
void luaD_seterrorobj(lua_State* L, int errcode, StkId oldtop);

// A copy of a stack value made as its tag and its value, the two parts a new
// number or boolean is stored as (arithmetic results, for one): each read
// then takes what one earlier store wrote, where one wide read of both would
// wait for the two stores to retire. The padding between them is not copied:
// it is read only in table keys.
__attribute__((always_inline)) inline void luaD_copyparts(TObject* d, const TObject* s) {
  d->tt = s->tt;
  d->value = s->value;
}

// Clears the slots of a new frame above its arguments, from `from' to top.
// Four are cleared unconditionally (most frames need no more): a frame is
// only opened with room for it, so there are at least four slots from
// `from' on, and slots above the frame's top are free.
inline void luaD_nilfill(StkId from, StkId top) {
  setnilvalue(from);
  setnilvalue(from + 1);
  setnilvalue(from + 2);
  setnilvalue(from + 3);
  for (StkId o = from + 4; o < top; o++) setnilvalue(o);
}

// Opens the frame of script function p called at func, its arguments up to
// argtop, with the record in `state', and returns the frame's base. The stack
// and the call records must have room: luaD_precall makes it, the VM's call
// checks it.
inline StkId luaD_openframe(lua_State* L, StkId func, StkId argtop, const Proto* p, int state) {
  CallInfo* ci = ++L->ci;
  StkId base = func + 1;
  StkId top = base + p->maxstacksize;
  L->base = ci->base = base;
  ci->top = top;
  ci->l.savedpc = p->code;  // starting point
  ci->l.tailcalls = 0;
  ci->state = state;
  luaD_nilfill(argtop, top);
  L->top = top;
  return base;
}

// The same with the arguments up to L->top, the record's pc saved.
inline void luaD_enterscript(lua_State* L, StkId func, const Proto* p) {
  luaD_openframe(L, func, L->top, p, CI_SAVEDPC);
}

// Whether a call of p finds room for its frame without growing anything.
inline bool luaD_hasroom(const lua_State* L, const Proto* p) {
  return L->ci + 1 != L->end_ci && L->top + p->maxstacksize < L->stack_last;
}

// Leaves the current frame, moving `wanted' results (all for LUA_MULTRET)
// from firstResult to where the function was. The loop's host calls take it
// inline, the other callers through luaD_poscall.
__attribute__((always_inline)) inline void luaD_poscallinline(lua_State* L, int wanted, StkId firstResult) {
  if (L->hookmask & LUA_MASKRET) firstResult = luaD_callrethooks(L, firstResult);
  StkId res = L->base - 1;  // res == final position of 1st result
  L->ci--;
  L->base = L->ci->base;  // restore base
  if (wanted == 1) {  // the common case: one result, or nil
    if (firstResult < L->top) {
      setobjs2s(res, firstResult);
    } else {
      setnilvalue(res);
    }
    L->top = res + 1;
    return;
  }
  if (wanted == LUA_MULTRET) {  // all of them: a tail call's, or the last expression of a list
    StkId top = L->top;
    while (firstResult < top) setobjs2s(res++, firstResult++);
    L->top = res;
    return;
  }
  // move results to correct place
  while (wanted != 0 && firstResult < L->top) {
    setobjs2s(res++, firstResult++);
    wanted--;
  }
  while (wanted-- > 0) setnilvalue(res++);
  L->top = res;
}

inline void luaD_poscall(lua_State* L, int wanted, StkId firstResult) { luaD_poscallinline(L, wanted, firstResult); }

// Opens the record of a host function called at func, its arguments up to the
// top. The stack and the call records must have room for it.
inline void luaD_enterhost(lua_State* L, StkId func) {
  CallInfo* ci = ++L->ci;
  L->base = ci->base = func + 1;
  ci->top = L->top + LUA_MINSTACK;
  ci->state = CI_C;
}

// Whether a host function's record and its LUA_MINSTACK slots fit without
// growing the call records or the stack.
inline bool luaD_hostroom(const lua_State* L) {
  return L->ci + 1 != L->end_ci && L->top + LUA_MINSTACK < L->stack_last;
}

// Calls the host function f, the function at func, its arguments up to the
// top, where luaD_hostroom holds; returns its first result (above the top
// when it yielded).
__attribute__((always_inline)) inline StkId luaD_callhost(lua_State* L, StkId func, lua_CFunction f) {
  luaD_enterhost(L, func);
  if (L->hookmask & LUA_MASKCALL) {
    luaD_callhook(L, LUA_HOOKCALL, -1);
    f = clvalue(L->base - 1)->c.f;  // the function as the hook left its slot
  }
  const int n = (*f)(L);  // do the actual call
  return L->top - n;
}

__attribute__((always_inline)) inline StkId luaD_precall(lua_State* L, StkId func) {
  if (!ttisfunction(func) || !clvalue(func)->c.isC || !luaD_hostroom(L)) return luaD_precallany(L, func);
  return luaD_callhost(L, func, clvalue(func)->c.f);
}
