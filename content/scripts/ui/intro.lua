-- The intro screen: the game's name over the backdrop while the night ambience starts. The
-- ambience loops in the music group and outlives this screen: it goes on under the main menu
-- until a game stops every sound group. The main script shows it for a moment, or until a click
-- or a key.
dofile("assets/scripts/ui/menustyle.lua")

MakeDialog
{
  name = "intro",
  IntroWindow
  {
    name = "intro", x = 0, y = 0, w = kMax, h = kMax,
    backgroundAudio = "audio/music/intro_ambience.ogg",
    Bitmap { name = "backdrop", x = 0, y = 0, image = "ui/backdrop.png" },
    Text { name = "introtitle", x = 0, y = 200, w = 800, h = 100, label = "menu_title",
           font = { "fonts/title.mvec", 72, MenuPale }, flags = MenuCentered },
    MenuText("introsubtitle", 0, 300, 800, 40, "intro_subtitle", 26, MenuDim),
    MenuText("introcontinue", 0, 520, 800, 30, "intro_continue", 18, MenuDim),
  },
}
