-- The map screen's animation, run in the sprite window's own script. It builds the scene, lets
-- the path fade in while the marker walks to the middle stone, then lights the map buttons and
-- waits for the player to pick one.

-- Waits until the animation started last has completed, or until a button is pressed.
local function Wait()
  gScriptPauseCoRoutine = gScriptPauseCoRoutine + 1
  while gScriptPauseCoRoutine > 0 do
    coroutine.yield()
  end
end

local stones = { { 140, 470 }, { 260, 420 }, { 380, 350 }, { 500, 420 }, { 620, 470 } }

return function()
  -- Sprites without an anchor are centred on their position.
  _AddColorSprite("sky", 0, 800, 600, { 0.12, 0.16, 0.32, 1 }, "")
  _SetSpriteLoc("sky", 400, 300)
  _AddColorSprite("hills", 1, 800, 260, { 0.16, 0.34, 0.2, 1 }, "")
  _SetSpriteLoc("hills", 400, 470)
  _AddColorSprite("moon", 1, 128, 128, { 0.95, 0.92, 0.7, 1 }, "")
  SetSpriteMask("moon", "anim/softmask.png")
  _SetSpriteLoc("moon", 650, 110)
  _AddSprite("path", 2, "")
  for i, p in ipairs(stones) do
    local name = "stone" .. i
    _AddColorSprite(name, 0, 36, 20, { 0.75, 0.7, 0.6, 1 }, "path")
    _SetSpriteLoc(name, p[1], p[2])
    _SetSpriteRotationDegrees(name, 12 * i - 36)
    _SetSpriteOpacity(name, 0)
  end
  _AddColorSprite("marker", 3, 18, 30, { 0.9, 0.25, 0.2, 1 }, "")
  _SetSpriteLoc("marker", 140, 440)
  AddParticleSystem("fx/sparkle.lua", "marker")

  _AddStartSound("sounds/music.ogg", 1, false, true, 400, false)
  StartMulti()
  for i = 1, table.getn(stones) do
    _AddBlendAnim("stone" .. i, 300 + 60 * i, 0, 1, "sinOut")
  end
  _AddMoveAnim("marker", 500, 140, 440, 380, 330, "powerOut")
  EndMulti()
  _Start()
  Wait()

  StopParticleSystem()
  ShowButton("map_pause_button")
  ActivateMapButtonAnims()
  SendGameMessage("enableButtons")
  gButtonClicked = nil
  Wait()

  SendGameMessage("disableButtons")
  DeActivateMapButtonAnims()
  picked = gButtonClicked
end
