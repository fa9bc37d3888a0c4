require("scripts/classes/qmsearchpuzzle.lua")

-- The clouds drift to the right (positive deltaX) through the strip of sky above the market.
return { "QMSearchPuzzle", [[{
  searchType = "normal",
  bonusStart = 2400,
  bgAudio = "contemp_loop_1.ogg",
  ambientAnims = {
    { type = "sprite", path = "gameobjects/3_1/anim/3_1_anim.xml", x = 120, y = 331 },
    { type = "pano", pano = "gameobjects/3_1/anim/3_1_clouds.png", mask = "gameobjects/3_1/anim/3_1_skymask.png",
      x = 0, y = 0, speed = 100, deltaX = 1 },
  },
}]] }
