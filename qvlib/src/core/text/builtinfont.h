// The built-in font "__DEFAULT": an MVC4 file the build makes from DejaVu Sans (Latin-1 and Latin
// Extended-A) with the font tool and compiles into the program. The bytes are read-only; a font
// made from them takes a copy.
#pragma once
#include <cstdint>
#include <span>

std::span<const uint8_t> GetBuiltinFont();
