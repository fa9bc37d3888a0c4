// GUIDs: CoCreateGuid gives a random (version 4) GUID.
#pragma once
#include "winshim/windef.h"

HRESULT CoCreateGuid(GUID* guid);
