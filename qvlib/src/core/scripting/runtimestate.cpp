#include "scripting/runtimestate.h"

// Kept apart: the runtime's internal headers bring macros of their own.
#include "state.h"

bool IsSuspendedInYield(lua_State* L) { return L->ci != L->base_ci && (L->ci->state & CI_YIELD) != 0; }

lua_State* MainThreadOf(lua_State* L) { return G(L)->mainthread; }
