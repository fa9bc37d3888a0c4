// Identifiers: GUIDs and the computer id derived from the first network adapter.
#pragma once
#include <cstdint>

#include "base/str.h"

void CreateGuid(uint8_t out[16]);
// 32 lower-case hex digits: the GUID's four 32-bit words in memory order.
str CreateGuidString();
// 16 characters, stable on one machine while its first adapter stays; a fresh GUID stands in for
// a machine without one.
str GetComputerId();
// The derivation behind GetComputerId, from the 8 address bytes.
str ComputerIdFromAddress(const uint8_t address[8]);
