-- The question Ask puts: its words over two answers in the small panel, Enter giving the first and
-- Escape the second.
dofile("assets/scripts/ui/menustyle.lua")

local q = gQuestion
gQuestion = nil
MakeDialog
{
  name = q.name,
  Window
  {
    name = q.name .. "screen", x = 0, y = 0, w = kMax, h = kMax,
    Window
    {
      name = q.name .. "panel", x = kCenter, y = kCenter, w = 480, h = 240,
      Bitmap { name = "panel", x = 0, y = 0, image = "ui/panel_small.png" },
      MenuText("question", 20, 40, 440, 80, q.question, 26),
      MenuButton(q.yes[1], 20, 170, q.yes[2], function() CloseWindow(true) end, { default = true }),
      MenuButton(q.no[1], 240, 170, q.no[2], function() CloseWindow(false) end, { cancel = true }),
    },
  },
}
