-- The credits: the credits file scrolling in three columns over the backdrop, and a way back.
dofile("assets/scripts/ui/menustyle.lua")

MakeDialog
{
  name = "credits",
  Window
  {
    name = "creditsscreen", x = 0, y = 0, w = 800, h = 600,
    Bitmap { name = "backdrop", x = 0, y = 0, image = "ui/backdrop.png" },
    -- Each column is laid out on its own: an entry wider than its column wraps and leaves its
    -- partner a row behind, so the file keeps every entry within a column. The column width fills
    -- the strip the window draws a column in, (800 - 3 gaps) / 2, so the centre column is centred.
    CreditsWindow {
      name = "creditswin", x = 0, y = 0, w = 800, h = 520, file = "credits/credits.txt",
      font = MenuFace, fontsize = 24, time = 24000, intropause = 2000, columngap = 40, columnwidth = 340,
      fontcolor = MenuPale, headercolor = { 0.4, 0.75, 1, 1 },
    },
    MenuButton("back", 290, 540, "credits_back", function() CloseWindow() end, { cancel = true }),
  },
}
