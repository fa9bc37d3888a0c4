-- The first screen: a full-screen window holding the title panel and, once the toolkit's buttons
-- exist, a Quit button that ends the game.
MakeDialog
{
  Window
  {
    name = "title", x = 0, y = 0, w = kMax, h = kMax,
    Window { name = "panel", x = kCenter, y = kCenter, w = 400, h = 300 },
  },
}
if Button then
  MakeDialog
  {
    Button { name = "quit", label = "quit", x = kCenter, y = 500, w = 160, h = 48, command = function() Exit() end },
  }
end
