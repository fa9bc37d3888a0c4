require("scripts/classes/qmsearchpuzzle.lua")

return { "QMSearchPuzzle", [[{
  searchType = "normal",
  bonusStart = 2400,
  bgAudio = "contemp_loop_1.ogg",
  ambientAnims = {
    { type = "sprite", path = "gameobjects/3_1/anim/3_1_anim.xml", x = 120, y = 331 },
  },
}]] }
