// The animation framework's functions for scripts; the game registers them in its script state.
#pragma once

struct lua_State;

// PauseSoundInstancebyID(id, pause): pauses (true) or resumes (false) the sound an animation
// registered under id; nothing for an unknown id.
int PauseSoundInstancebyID(lua_State* L);
