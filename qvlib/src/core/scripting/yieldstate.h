// The one question the host asks of the runtime's internals.
#pragma once
#include "lua.h"

// True when L's current call record is not its base record and carries the yield mark.
bool IsSuspendedInYield(lua_State* L);
