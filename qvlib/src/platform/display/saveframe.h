// Writes what the display shows to a PNG file (tests and the --saveframe= switch).
#pragma once
#include <cstdint>

#include "base/str.h"

// Top-down 32-bit ARGB pixels to an RGB PNG; false when the file cannot be written.
bool WritePng(const str& path, int width, int height, const uint32_t* argb);
// The visible surface of the display (the window's client area when windowed).
bool SaveFrontBuffer(const str& path);
