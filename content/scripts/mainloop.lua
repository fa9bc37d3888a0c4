-- The game's main script: runs in the window script's coroutine for the life of the program.
-- Leaving a game for the menu pops every screen down to the root, the menu's too: the menu is
-- then shown again. The program ends through its quit message, never by this loop ending.
return function()
  while true do
    DoMainWindow("scripts/mainmenu.lua")
  end
end
