// The cabinet the library carries: the game program and its assets (MSZIP, made by the build).
#pragma once
#include <cstddef>

const unsigned char* GameCabinetData();
size_t GameCabinetSize();
