-- The game's main script: runs in the window script's coroutine for the life of the program.
return function()
  DoMainWindow("scripts/mainmenu.lua")
end
