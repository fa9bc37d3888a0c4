// The game-state store lives with the portal bridge.
#pragma once
#include "portal/TGameState.h"
