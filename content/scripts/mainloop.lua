-- The game's main script: runs in the window script's coroutine for the life of the program.
-- The intro first, for a moment or until a click or a key; then the main menu. Leaving a game
-- (QuitToMainMenu) pops every window above the screen, the menu with them, so the menu comes back
-- until the program closes and takes the screen away too.
local kIntroMs = 2500
local kMenu = "scripts/mainmenu.lua"

-- DoMainWindow with two additions: a game that ended on "High Scores" (gHiscoresAfterGame, set by
-- the game-over panel) opens the score screen over the fresh menu, so "Back" lands on the menu; a
-- restart that found no current player (gPlayOnMenu) goes on as the menu's Play, which asks for one.
local function MainMenu()
  PushModal(kMenu)
  local depth = GetWindowDepth()
  ReadFile(kMenu)
  DoFitToChildren()
  if gHiscoresAfterGame then
    gHiscoresAfterGame = nil
    DoModal("scripts/ui/hiscores.lua")
  end
  if gPlayOnMenu then
    gPlayOnMenu = nil
    MenuPlay()
  end
  while GetWindowDepth() >= depth do
    gLastMessage = WaitForMessage()
  end
end

return function()
  -- The sample's one game mode, from the start: a new player's first row and the high scores are
  -- the arcade's.
  SetCurrentGameMode(1)
  local intro = PushModal("scripts/ui/intro.lua")
  ReadFile("scripts/ui/intro.lua")
  DoFitToChildren()
  Pause(kIntroMs, true)
  PopModal(intro)
  repeat
    MainMenu()
  until GetWindowDepth() == 0
end
