-- A fresh arcade game in place of the one left on the pause screen: the program pops the game,
-- pushes a modal window under this name and has the window script read this file into it. Without
-- a player (none given when asked) there is no round: this window goes and the menu comes back.
dofile("assets/scripts/player.lua")
if HavePlayer() then
  SetCurrentGameMode(1)
  ReadFile("scripts/arcadegame.lua")
else
  DoPopModal("scripts/qmgamewindow.lua")
end
