-- The pause screen over the arcade game: the game's clock and timer stand still while it is on
-- top. "resume" closes it; "menu" leaves for the main menu (the game was saved before pausing).
local face = standardFont or DefaultFont

MakeDialog
{
  Bitmap
  {
    name = "pauseback", x = 250, y = 170, w = 300, h = 200, image = "search/qmsearchbg_arcade",
    Text { name = "pausetitle", x = 0, y = 20, w = 300, h = 40, label = "paused", font = { face, 24, WhiteColor },
           flags = kHAlignCenter + kVAlignCenter },
    Button
    {
      name = "resume", type = kPush, x = 90, y = 80, w = 120, h = 30, label = "resume", font = { face, 16, BlackColor },
      graphics = { "ui/button_normal", "ui/button_pressed", "ui/button_over" },
      command = function()
        if IsMSN and IsMSN() then MsnZoneGamePaused(false) end
        CloseWindow()
      end,
    },
    Button
    {
      name = "menu", type = kPush, x = 90, y = 130, w = 120, h = 30, label = "mainmenu", font = { face, 16, BlackColor },
      graphics = { "ui/button_normal", "ui/button_pressed", "ui/button_over" },
      command = function()
        if IsMSN and IsMSN() then MsnZoneGamePaused(false) end
        QuitToMainMenu()
      end,
    },
  },
}
