// Placeholders for the portal bridge until it lands: the switches are remembered, no handler is
// installed and no host ever holds the game paused.
#pragma once

void EnableMsnMode();
void EnableZylomMode();
bool IsMsnMode();
bool IsZylomMode();
unsigned MsnZoneGetPausedTime();
void ResetPortalForTesting();
