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

// Fills a frame of thickness pixels (colour 0xAARRGGBB) along the edges of the texture.
void DrawWindowFrame(const std::shared_ptr<TTexture>& target, uint32_t argb, int thickness);

// Runs a line of script in the window manager's global script; nothing without one.
void DoGlobalLuaString(const str& code);
