-- The pop-up navigation panel over the game screen: its edge shows at the bottom of the screen;
-- message 1005 ("ToggleNavMenu") slides it up (the text "true" keeps it open until the next 1005)
-- and it slides down again when the pointer leaves it; message 1016 ("CleanupNavMenu") stops it
-- listening.
local face = standardFont or DefaultFont

local function NavButton(name, x, label)
  return Button {
    name = name, x = x, y = 10, label = label, font = { face, 14, BlackColor },
    graphics = { "ui/button_normal.png", "ui/button_pressed.png", "ui/button_over.png" },
    sound = "sounds/click.ogg",
  }
end

MakeDialog
{
  PopUpNavWindow
  {
    name = "navPanel", x = 200, y = 590, w = 400, h = 60,
    openY = 540, duration = 400,
    image = "ui/button_normal.png",
    slideInAudio = "sounds/click.ogg",
    slideOutAudio = "sounds/click.ogg",
    NavButton("navMenu", 20, "#Menu"),
    NavButton("navHelp", 150, "#Help"),
    NavButton("navMap", 280, "#Map"),
  },
}
