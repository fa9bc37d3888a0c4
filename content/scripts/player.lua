-- Every way into a round goes through HavePlayer: a round is always played by the current player.

-- True while a player is current (a stored index past the last player names nobody).
function IsPlayerChosen()
  local current = GetCurrentUser()
  return current >= 0 and current < GetNumUsers()
end

-- Asks for a player when none is current: a new one while there are none yet, else the choice among
-- those there are (deleting the current player leaves none). True once one is current.
function HavePlayer()
  if GetNumUsers() == 0 then
    DoModal("scripts/newplayer.lua")
  elseif not IsPlayerChosen() then
    DoModal("scripts/chooseplayer.lua")
  end
  return IsPlayerChosen()
end
