-- The main menu's pop-up navigation drawer: its edge shows at the bottom left of the screen, and
-- message 1005 ("ToggleNavMenu") slides it up with its shortcuts (the text "true" keeps it open
-- until the next 1005; otherwise it slides down again when the pointer leaves it). Message 1016
-- ("CleanupNavMenu") stops it listening. The menu reads this file into its own window.
dofile("assets/scripts/ui/menustyle.lua")

local kToggleNavMenu = 1005
local NavButtonImages = { "ui/nav_button_normal.png", "ui/nav_button_pressed.png", "ui/nav_button_over.png" }

local NavFont = { MenuFace, 15, MenuPale }

local function NavButton(name, x, label, command)
  return LabelledButton(label, NavFont, 110, 32, {
    name = name, x = x, y = 18, graphics = NavButtonImages, sound = "sounds/click.ogg", command = command,
  })
end

-- The drawer's handle: opens it to stay, and closes it again.
function ToggleNavPanel()
  PostMessage(CreateNamedMessage(kToggleNavMenu, "true"))
end

MakeDialog
{
  LabelledButton("menu_shortcuts", NavFont, 110, 32, {
    name = "navtoggle", x = 20, y = 550, graphics = NavButtonImages, sound = "sounds/click.ogg",
    command = ToggleNavPanel,
  }),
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
