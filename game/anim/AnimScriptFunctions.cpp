/*
 * Forwards a script's id and flag to pause or resume an animation sound.
 */
#include "anim/AnimScriptFunctions.h"

#include "anim/BAnimSound.h"
#include "lua.h"

int PauseSoundInstancebyID(lua_State* L) {
  const char* id = lua_tostring(L, 1);
  if (id) PauseSoundInstanceByID(str(id), lua_toboolean(L, 2) != 0);
  return 0;
}
