-- The intro screen: a full-screen window whose music loops (in the music group) until a screen
-- after it stops the group.
MakeDialog
{
  IntroWindow
  {
    name = "intro", x = 0, y = 0, w = kMax, h = kMax,
    backgroundAudio = "sounds/music.ogg",
  },
}
