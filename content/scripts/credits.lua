-- The credits: the credits file scrolling in three columns over the backdrop, and a way back.
dofile("assets/scripts/ui/menustyle.lua")

MakeDialog
{
  name = "credits",
  Window
  {
    name = "creditsscreen", x = 0, y = 0, w = 800, h = 600,
    Bitmap { name = "backdrop", x = 0, y = 0, image = "ui/backdrop.png" },
    CreditsWindow {
      name = "creditswin", x = 0, y = 0, w = 800, h = 520, file = "credits/credits.txt",
      font = MenuFace, fontsize = 24, time = 24000, intropause = 2000, columngap = 40, columnwidth = 320,
      fontcolor = MenuPale, headercolor = { 0.4, 0.75, 1, 1 },
    },
    MenuButton("back", 290, 540, "credits_back", function() CloseWindow() end),
  },
}
