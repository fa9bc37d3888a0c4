-- The main menu, the game's first screen: greets the player, plays the menu music and leads to
-- play, the players, the options, the credits and out.
dofile("assets/scripts/ui/menustyle.lua")

-- Play needs a player: the first one is asked for here.
local function Play()
  if GetNumUsers() == 0 then
    DoModal("scripts/newplayer.lua")
    SetWelcomeName()
  end
  if GetNumUsers() == 0 then return end
  SetCurrentGameMode(1)
  DoModal("scripts/arcadegame.lua")
end

local function ChangePlayer()
  DoModal("scripts/chooseplayer.lua")
  SetWelcomeName()
end

MakeDialog
{
  name = "mainmenu",
  MainMenu
  {
    name = "menu", x = 0, y = 0, w = 800, h = 600, bgAudio = "audio/music/menu.ogg",
    Bitmap { name = "backdrop", x = 0, y = 0, image = "ui/backdrop.png" },
    MenuText("title", 0, 50, 800, 70, "menu_title", 48),
    MenuText("welcome", 200, 140, 400, 24, "welcome", 18, MenuDim),
    MenuText("userName", 200, 166, 400, 30, "#", 24),
    MenuButton("play", 290, 230, "menu_play", Play),
    MenuButton("changeplayer", 290, 288, "menu_changeplayer", ChangePlayer),
    MenuButton("options", 290, 346, "menu_options", function() DoModal("scripts/options.lua") end),
    MenuButton("credits", 290, 404, "menu_credits", function() DoModal("scripts/credits.lua") end),
    MenuButton("moregames", 290, 462, "menu_moregames", function() LaunchDownloadLink() end),
    MenuButton("quit", 290, 520, "quit", function() Exit() end),
  },
}
