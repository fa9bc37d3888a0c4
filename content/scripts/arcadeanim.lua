-- The arcade screen's ambient effect, run in the game's animation window: a drift of dust motes
-- that wanders slowly through the room's light, above the scene and never in the way of clicks.

-- Waits until the started moves have completed. Always yields at least once, so a stray resume
-- can never spin the loop below without handing back to the window.
local function Wait()
  gScriptPauseCoRoutine = 1
  repeat
    coroutine.yield()
  until gScriptPauseCoRoutine <= 0
end

-- A slow loop through the upper half of the room, clear of the list below the scene.
local path = { { 330, 120 }, { 470, 90 }, { 560, 190 }, { 420, 270 }, { 250, 230 }, { 210, 140 } }

return function()
  -- An empty sprite: the motes follow it, nothing of it is drawn.
  _AddSprite("motes", 0, "")
  _SetSpriteLoc("motes", path[1][1], path[1][2])
  AddParticleSystem("fx/motes.lua", "motes")
  while true do
    for i = 1, table.getn(path) do
      local from, to = path[i], path[i + 1] or path[1]
      _AddMoveAnim("motes", 4000, from[1], from[2], to[1], to[2], "sinInOut")
    end
    _Start()
    Wait()
  end
end
