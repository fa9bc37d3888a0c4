-- A title screen: a full-screen window holding the title panel and its push button. The game never
-- shows it (it opens on the intro); the toolkit's own tests run it as a main window of their own.
MakeDialog
{
  Window
  {
    name = "title", x = 0, y = 0, w = kMax, h = kMax,
    Window
    {
      name = "panel", x = kCenter, y = kCenter, w = 400, h = 300,
      Button
      {
        name = "start", x = 140, y = 230,
        graphics = { "ui/button_normal.png", "ui/button_pressed.png", "ui/button_over.png" },
        sound = "sounds/click.ogg",
      },
    },
  },
}
-- The title plays the tune once (the game registers the function; the toolkit alone runs this
-- screen silently).
if PlayGlobalSound then PlayGlobalSound("sounds/music.ogg") end
