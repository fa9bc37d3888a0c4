-- Every way into a round goes through HavePlayer: a round is always played by the current player.

-- True while a player is current (a stored index past the last player names nobody).
function IsPlayerChosen()
  local current = GetCurrentUser()
  return current >= 0 and current < GetNumUsers()
end

-- The new-player dialog, opened as DoModal would open it; its wait also hands each message to the
-- dialog (the function its file returns), which watches the name as it is typed. Returns once the
-- dialog has closed.
function AskNewPlayer()
  local file = "scripts/newplayer.lua"
  PushModal(file)
  local depth = GetWindowDepth()
  local watch = dofile("assets/" .. file)
  DoFitToChildren()
  while GetWindowDepth() >= depth do
    local msg = WaitForMessage()
    if msg then watch(msg) end
  end
end

-- Asks for a player when none is current: a new one while there are none yet, else the choice among
-- those there are (deleting the current player leaves none). True once one is current.
function HavePlayer()
  if GetNumUsers() == 0 then
    AskNewPlayer()
  elseif not IsPlayerChosen() then
    DoModal("scripts/chooseplayer.lua")
  end
  return IsPlayerChosen()
end
