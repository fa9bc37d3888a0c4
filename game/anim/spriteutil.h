// Small helpers the game uses on sprites, textures and the global script.
#pragma once
#include <cstdint>
#include <memory>

#include "base/TVec.h"
#include "base/str.h"

class TSprite;
class TTexture;

// Write the translation of the sprite's draw record.
void SetSpritePosition(const std::shared_ptr<TSprite>& sprite, float x, float y);
TVec2 SetSpritePositionVec(const std::shared_ptr<TSprite>& sprite, const TVec2& position);
void SetSpritePositionInt(const std::shared_ptr<TSprite>& sprite, int x, int y);
// Pins the sprite's image at (x, y) pixels from its top-left corner.
void SetSpriteAnchorPoint(const std::shared_ptr<TSprite>& sprite, float x, float y);

// Fills a frame of thickness pixels along the edges of the texture (four strips that meet
// without overlapping); nothing for a thickness of 0 or less.
void FillFrame(const std::shared_ptr<TTexture>& target, const TColor& colour, int thickness);
// The same with the colour packed as 0xAARRGGBB.
void DrawWindowFrame(const std::shared_ptr<TTexture>& target, uint32_t argb, int thickness);

// Runs a line of script in the window manager's global script; nothing without one.
void DoGlobalLuaString(const str& code);
