-- The main menu, the game's main screen: greets the player (with the way to change players), plays
-- the menu music, leads to play, the options, the help, the credits, the high scores, more games
-- (when the game ships a list of them) and out; the shortcuts drawer sits at the bottom left.
dofile("assets/scripts/ui/menustyle.lua")
dofile("assets/scripts/quitverify.lua")

dofile("assets/scripts/player.lua")

-- The greeting with the current player's name; with players but none current (the current one
-- was deleted) it greets nobody: only Change Player stays. Hiding the name too makes the menu show
-- the whole greeting again once a player is current.
local function Greet()
  SetWelcomeName()
  if GetNumUsers() > 0 and not IsPlayerChosen() then
    EnableWindow("welcome", false)
    EnableWindow("userName", false)
  end
end

-- Also run by the main script, for a restart that found no current player.
function MenuPlay()
  local ready = HavePlayer()
  Greet()
  if not ready then return end
  SetCurrentGameMode(1)
  DoModal("scripts/arcadegame.lua")
end

local function ChangePlayer()
  DoModal("scripts/chooseplayer.lua")
  Greet()
end

-- The menu's column, top to bottom: the y of row i. The greeting above it (with "Change Player")
-- is hidden as one block while there is no player yet. More Games shows only with cross-sell data
-- (the menu hides it without), so Quit takes its row then and the column keeps no gap.
local function Row(i)
  return 236 + (i - 1) * 47
end
local quitRow = 7
if not fileExists("xsell/xsell.xml") then quitRow = 6 end

MakeDialog
{
  name = "mainmenu",
  MainMenu
  {
    name = "menu", x = 0, y = 0, w = 800, h = 600, bgAudio = "audio/music/menu.ogg",
    Bitmap { name = "backdrop", x = 0, y = 0, image = "ui/backdrop.png" },
    MenuText("title", 0, 34, 800, 70, "menu_title", 48),
    MenuText("welcome", 200, 110, 400, 24, "welcome", 18, MenuDim),
    MenuText("userName", 200, 134, 400, 30, "#", 24),
    MenuButton("changeplayer", 290, 170, "menu_changeplayer", ChangePlayer),
    MenuButton("play", 290, Row(1), "menu_play", MenuPlay),
    MenuButton("options", 290, Row(2), "menu_options", function() DoModal("scripts/options.lua") end),
    MenuButton("help", 290, Row(3), "menu_help", function() DoModal("scripts/ui/helppanel.lua") end),
    MenuButton("credits", 290, Row(4), "menu_credits", function() DoModal("scripts/credits.lua") end),
    MenuButton("hiscores", 290, Row(5), "menu_hiscores", function() DoModal("scripts/ui/hiscores.lua") end),
    MenuButton("moregames", 290, Row(6), "menu_moregames", function() LaunchDownloadLink() end),
    MenuButton("quit", 290, Row(quitRow), "quit", function() VerifyQuit() end),
    -- Inside the menu's own 800 x 600: the closed drawer reaches below the screen, and the dialog
    -- (which fits itself to its children) must not grow with it, or every screen over it would.
    function() ReadFile("scripts/ui/popupnav.lua") end,
  },
}
Greet()
