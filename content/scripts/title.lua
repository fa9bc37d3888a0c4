-- The first screen: a full-screen window holding the title panel.
MakeDialog
{
  Window
  {
    name = "title", x = 0, y = 0, w = kMax, h = kMax,
    Window { name = "panel", x = kCenter, y = kCenter, w = 400, h = 300 },
  },
}
