#include "scripting/runtimestate.h"

// Kept apart: the runtime's internal headers bring macros of their own.
#include "state.h"

bool IsSuspendedInYield(lua_State* L) { return L->ci != L->base_ci && (L->ci->state & CI_YIELD) != 0; }

bool CanYieldFromNative(lua_State* L) {
  return L->nCcalls == 0 && L->ci != L->base_ci && (L->ci->state & CI_C) != 0 && ((L->ci - 1)->state & CI_C) == 0;
}

lua_State* MainThreadOf(lua_State* L) { return G(L)->mainthread; }
