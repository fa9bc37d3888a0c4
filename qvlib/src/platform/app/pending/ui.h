#pragma once
#include "text/TQvMiniVecDraw.h"
