-- A fresh arcade game in place of the one left on the pause screen: the program pops the game,
-- pushes a modal window under this name and has the window script read this file into it. A round
-- needs a current player; without one this window goes and the main script asks for a player as
-- Play does, on the menu it brings back (a dialog cannot wait while this file is being read).
dofile("assets/scripts/player.lua")
if IsPlayerChosen() then
  SetCurrentGameMode(1)
  ReadFile("scripts/arcadegame.lua")
else
  gPlayOnMenu = true
  DoPopModal("scripts/qmgamewindow.lua")
end
