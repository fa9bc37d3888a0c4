-- The arcade screen: the list of things to find with the game's controls below the scene, and
-- the game window itself. The game finds its windows by these names.
dofile("assets/scripts/ui/menustyle.lua")
local face = standardFont or DefaultFont
local listColor = Color(110, 255, 170, 255)

local function Label(name, x, y, label, size, color)
  return Text { name = name, x = x, y = y, w = 60, h = 20, label = label, font = { face, size, color } }
end

local list = {
  name = "searchListBackground", image = "search/qmsearchbg_arcade",
}
for i = 1, 12 do
  table.insert(list, Text {
    name = "SearchItem" .. i,
    x = 140 + 125 * math.floor((i - 1) / 3), y = 29 + 20 * math.mod(i - 1, 3), w = 125, h = 20,
    label = "#Test Item" .. i, font = { face, 16, listColor },
  })
end
-- The words of the hint and pause buttons, centred on the face of their images, above its shadow.
local buttonFont = { face, 14, BlackColor }
table.insert(list, LabelledButton("hint", buttonFont, 56, 28, {
  name = "hint", type = kPush, x = 665, y = 53, w = 56, h = 30,
  graphics = { "buttons/hint_button_up", "buttons/hint_button_down", "buttons/hint_button_over" },
  command = function() ShowArcadeHint() end,
}))
table.insert(list, Bitmap { name = "hintledback", x = 666, y = 45, image = "buttons/hint_indicator_bg.png" })
for i = 0, 2 do
  table.insert(list, Bitmap {
    name = "hintled" .. i, x = 665 + 17 * i, y = 44, image = "buttons/hint_indicator.png", layer = 1,
  })
end
table.insert(list, LabelledButton("pause", buttonFont, 58, 28, {
  name = "pause", type = kPush, x = 729, y = 53, w = 58, h = 30,
  graphics = { "buttons/pause_button_up", "buttons/pause_button_down", "buttons/pause_button_over" },
  sound = "audio/sfx/sfx_buttonclick2.ogg",
  command = function()
    -- A round whose clock has run out (a miss in this same frame) is neither saved nor paused: it ends.
    if not SaveGameState() then return end
    if IsMSN and IsMSN() then MsnZoneGamePaused(true) end
    DoModal("scripts/ui/pause.lua")
  end,
}))
table.insert(list, Label("scoreLabel", 15, 14, "scoreLabel", 12, WhiteColor))
table.insert(list, Label("arcadescore", 15, 27, "zeros", 18, ScoreColor))
table.insert(list, Label("timerLabel", 15, 50, "timerLabel", 12, WhiteColor))
table.insert(list, Label("arcadetimer", 15, 62, "zeros", 18, ScoreColor))

MakeDialog
{
  name = "thegame",
  ArcadeSearchOverlay
  {
    name = "searchOverlay", x = 0, y = 511, w = 800, h = 89,
    Bitmap(list),
    Text {
      name = "testingmodetext", x = 45, y = 513, w = 700, h = 100, font = DefaultFont,
      label = "#Test mode: arrows change the scene, clicks show the item under the pointer",
      flags = kHAlignCenter + kVAlignCenter,
    },
    Text {
      name = "currentsprite", x = 5, y = 523, w = 150, h = 50, font = DefaultFont,
      label = "#no sprite", flags = kHAlignCenter + kVAlignCenter,
    },
  },
  ArcadeGame { name = "puzzleWindow", x = 0, y = 0, w = 800, h = 520 },
}

-- The ambient effect plays in the game's animation window, the sprite window initialised last.
RunAnimScript("scripts/arcadeanim.lua")
