// The game-state handler interface lives with the portal bridge.
#pragma once
#include "portal/TGameStateHandler.h"
