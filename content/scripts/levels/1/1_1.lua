require("scripts/classes/qmsearchpuzzle.lua")

return { "QMSearchPuzzle", [[{
  searchType = "normal",
  bonusStart = 2400,
  bgAudio = "contemp_loop_1.ogg",
  ambientAnims = {
    { type = "sprite", path = "gameobjects/1_1/anim/1_1_anim_1.xml", x = 597, y = 211 },
    { type = "sprite", path = "gameobjects/1_1/anim/1_1_anim_2.xml", x = 724, y = 432 },
    { type = "sprite", path = "gameobjects/1_1/anim/1_1_anim_3.xml", x = 92, y = 39 },
  },
}]] }
