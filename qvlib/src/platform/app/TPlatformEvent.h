// The engine event the pump hands to the game's main loop, its types, codes and modifier bits.
#pragma once
#include <cstdint>

struct TPlatformEvent {
  int32_t type;
  int32_t key;
  int32_t x;  // 16-bit values, sign-extended
  int32_t y;
  int32_t modifiers;
};

enum TPlatformEventType : int32_t {
  kEventIdle = 1,
  kEventNone = 2,
  kEventClose = 3,
  kEventQuit = 4,
  kEventMouseDown = 5,
  kEventMouseButton = 6,
  kEventMouseUp = 7,
  kEventMouseMove = 8,
  kEventMouseLeave = 9,
  kEventMouseHover = 10,
  kEventKeyDown = 11,
  kEventKeyUp = 12,
  kEventChar = 13,
  kEventUnicodeChar = 14,
  kEventRepaint = 15,
  kEventDisplayRecreated = 17,
  kEventActivate = 18,
  kEventFullScreen = 19,
};

enum : int32_t { kModShift = 1, kModControl = 2, kModAlt = 4, kModExtended = 8 };

// Button codes of kEventMouseButton.
enum : int32_t {
  kButtonRightUp = 0,
  kButtonRightDown = 1,
  kButtonMiddleUp = 2,
  kButtonMiddleDown = 3,
  kButtonX1Down = 4,
  kButtonX2Down = 5,
  kButtonWheelForward = 6,
  kButtonWheelBackward = 7,
};

// Key-down codes of the special keys; key-ups carry them as unsigned 16-bit values.
enum : int32_t {
  kKeyUp = -128,
  kKeyDown = -127,
  kKeyLeft = -126,
  kKeyRight = -125,
  kKeyInsert = -124,
  kKeyPageUp = -123,
  kKeyPageDown = -122,
  kKeyDelete = -1,
};

// The key-down code of a virtual key (the table of special, keypad and punctuation keys).
int32_t KeyDownCode(unsigned vk);
// The key-up code: as for key-down, the special keys as unsigned 16-bit values.
int32_t KeyUpCode(unsigned vk);
