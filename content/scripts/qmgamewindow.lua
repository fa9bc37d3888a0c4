-- A fresh arcade game in place of the one left on the pause screen: the program pops the game,
-- pushes a modal window under this name and has the window script read this file into it.
SetCurrentGameMode(1)
ReadFile("scripts/arcadegame.lua")
