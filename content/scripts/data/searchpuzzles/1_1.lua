-- Hidden objects of scene 1_1, the alchemist's attic: top-left corner of each image in scene
-- pixels. Every image lies above the item list (y < 511).
return {
  cs_bat = { position = { 712, 22 }, playOffset = { 0, 0 } },
  cs_candle = { position = { 262, 290 }, playOffset = { 0, 0 } },
  cs_key = { position = { 300, 474 }, playOffset = { 0, 0 } },
  cs_skull = { position = { 40, 166 }, playOffset = { 0, 0 } },
  cs_book = { position = { 420, 318 }, playOffset = { 0, 0 } },
  cs_clock = { position = { 640, 96 }, playOffset = { 0, 0 } },
  cs_crown = { position = { 130, 12 }, playOffset = { 0, 0 } },
  cs_feather = { position = { 328, 266 }, playOffset = { 0, 0 } },
  cs_goblet = { position = { 160, 80 }, playOffset = { 0, 0 } },
  cs_hat = { position = { 176, 424 }, playOffset = { 0, 0 } },
  cs_lantern = { position = { 248, 58 }, playOffset = { 0, 0 } },
  cs_mask = { position = { 516, 74 }, playOffset = { 0, 0 } },
  cs_owl = { position = { 404, 170 }, playOffset = { 0, 0 } },
  cs_pumpkin = { position = { 34, 432 }, playOffset = { 0, 0 } },
  cs_ring = { position = { 380, 338 }, playOffset = { 0, 0 } },
  cs_scroll = { position = { 118, 266 }, playOffset = { 0, 0 } },
  cs_spider = { position = { 36, 22 }, playOffset = { 0, 0 } },
  cs_sword = { position = { 596, 300 }, playOffset = { 0, 0 } },
}
