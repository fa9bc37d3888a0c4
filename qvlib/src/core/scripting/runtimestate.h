// The questions the script host asks of the runtime's internals.
#pragma once
#include "lua.h"

// True when L's current call record is not its base record and carries the yield mark.
bool IsSuspendedInYield(lua_State* L);
// True when a native function running on L may yield: it was called from script code of a
// coroutine, with no native call or metamethod in between.
bool CanYieldFromNative(lua_State* L);
// The main thread of L's state: it lives as long as the state.
lua_State* MainThreadOf(lua_State* L);
