// The engine's small value types in one include.
#pragma once
#include "base/TColor32.h"
#include "base/TMat.h"
#include "base/TRect.h"
#include "base/TVec.h"
