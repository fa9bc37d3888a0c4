-- The main menu's pop-up navigation drawer: its edge shows at the bottom left of the screen, and
-- message 1005 ("ToggleNavMenu") slides it up with its shortcuts (the text "true" keeps it open
-- until the next 1005; otherwise it slides down again when the pointer leaves it). Message 1016
-- ("CleanupNavMenu") stops it listening. The menu reads this file into its own window.
dofile("assets/scripts/ui/menustyle.lua")

local kToggleNavMenu = 1005
local SmallButtonImages = { "ui/nav_button_normal.png", "ui/nav_button_pressed.png", "ui/nav_button_over.png" }

local function NavButton(name, x, label, command)
  return Button {
    name = name, x = x, y = 18, graphics = SmallButtonImages, sound = "sounds/click.ogg", command = command,
    Text { name = "label", x = 0, y = 0, w = 110, h = 32, label = label, font = { MenuFace, 15, MenuPale },
           flags = MenuCentered },
  }
end

-- The drawer's handle: opens it to stay, and closes it again.
function ToggleNavPanel()
  PostMessage(CreateNamedMessage(kToggleNavMenu, "true"))
end

MakeDialog
{
  Button {
    name = "navtoggle", x = 20, y = 550, graphics = SmallButtonImages, sound = "sounds/click.ogg",
    command = ToggleNavPanel,
    Text { name = "label", x = 0, y = 0, w = 110, h = 32, label = "menu_shortcuts", font = { MenuFace, 15, MenuPale },
           flags = MenuCentered },
  },
  PopUpNavWindow
  {
    name = "navPanel", x = 10, y = 590, w = 250, h = 60,
    openY = 486, duration = 400,
    image = "ui/navpanel.png",
    slideInAudio = "sounds/click.ogg",
    slideOutAudio = "sounds/click.ogg",
    NavButton("navsound", 10, "nav_sound", function() ToggleSoundMute() end),
    NavButton("navscreen", 130, "nav_fullscreen", function() ToggleFullScreen() end),
  },
}
