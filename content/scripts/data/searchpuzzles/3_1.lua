-- Hidden objects of scene 3_1, the harbour market: top-left corner of each image in scene pixels.
-- Every image lies above the item list (y < 511) and below the drifting clouds.
return {
  cs_anchor = { position = { 40, 388 }, playOffset = { 0, 0 } },
  cs_barrel = { position = { 560, 424 }, playOffset = { 0, 0 } },
  cs_bell = { position = { 548, 126 }, playOffset = { 0, 0 } },
  cs_bottle = { position = { 540, 262 }, playOffset = { 0, 0 } },
  cs_compass = { position = { 596, 292 }, playOffset = { 0, 0 } },
  cs_coin = { position = { 480, 482 }, playOffset = { 0, 0 } },
  cs_flag = { position = { 590, 206 }, playOffset = { 0, 0 } },
  cs_hook = { position = { 616, 126 }, playOffset = { 0, 0 } },
  cs_map = { position = { 432, 150 }, playOffset = { 0, 0 } },
  cs_net = { position = { 124, 432 }, playOffset = { 0, 0 } },
  cs_oar = { position = { 368, 196 }, playOffset = { 0, 0 } },
  cs_parrot = { position = { 714, 138 }, playOffset = { 0, 0 } },
  cs_pearl = { position = { 504, 312 }, playOffset = { 0, 0 } },
  cs_rope = { position = { 232, 440 }, playOffset = { 0, 0 } },
  cs_shell = { position = { 440, 294 }, playOffset = { 0, 0 } },
  cs_spyglass = { position = { 660, 306 }, playOffset = { 0, 0 } },
  cs_star = { position = { 326, 462 }, playOffset = { 0, 0 } },
  cs_wheel = { position = { 700, 348 }, playOffset = { 0, 0 } },
}
