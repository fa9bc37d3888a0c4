-- The pause screen over the arcade game: the game's clock and timer stand still while it is on
-- top. "resume" (or Escape) closes it; "restart" drops the saved round and leaves the game for a
-- fresh one; "options" opens the options over it; "menu" leaves for the main menu (the pause
-- button saved the game before pausing, so Play resumes it).
dofile("assets/scripts/ui/menustyle.lua")

-- A round lies beneath when its game window is found under this screen: EnableWindow looks under
-- the lower screens too and answers whether it found the window (the game window always shows,
-- so showing it changes nothing).
local function RoundBeneath()
  return EnableWindow("puzzleWindow", true)
end

-- The help panel opens this screen on Escape, as a panel inside a round does. Over the menu there
-- is no round to pause: Escape leaves the help instead (popping the panel takes this screen too).
if not RoundBeneath() then
  DoPopModal("infoPanel")
  DoPopModal("scripts/ui/pause.lua")
  return
end

local function Unpause()
  if IsMSN and IsMSN() then MsnZoneGamePaused(false) end
end

MakeDialog
{
  Window
  {
    name = "pausescreen", x = 0, y = 0, w = kMax, h = kMax,
    Window
    {
      name = "pauseback", x = kCenter, y = kCenter, w = 480, h = 240,
      Bitmap { name = "panel", x = 0, y = 0, image = "ui/panel_small.png" },
      MenuText("pausetitle", 0, 16, 480, 44, "paused", 30),
      MenuButton("resume", 20, 74, "resume", function()
        Unpause()
        CloseWindow()
      end),
      MenuButton("restart", 240, 74, "restart", function()
        Unpause()
        -- The Pause button saved this round; a restart must not resume it.
        ResetArcadeGame()
        QuitToRestart()
      end),
      MenuButton("options", 20, 170, "menu_options", function() DoModal("scripts/options.lua") end),
      MenuButton("menu", 240, 170, "mainmenu", function()
        Unpause()
        QuitToMainMenu()
      end),
    },
  },
}

-- Escape resumes, on its key going down. Not as the cancel button: the round opens this screen as
-- Escape goes down, and the character of that same press would reach the new screen and close it.
RegisterHotkey("@\27", "resume")
