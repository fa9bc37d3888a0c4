-- The game's main script: runs in the window script's coroutine for the life of the program.
-- The intro first, for a moment or until a click or a key; then the main menu for good.
local kIntroMs = 2500

return function()
  local intro = PushModal("scripts/ui/intro.lua")
  ReadFile("scripts/ui/intro.lua")
  DoFitToChildren()
  Pause(kIntroMs, true)
  PopModal(intro)
  DoMainWindow("scripts/mainmenu.lua")
end
