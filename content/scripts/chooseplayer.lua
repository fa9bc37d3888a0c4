-- Player choice: up to ten players as radio buttons with their names, a new player, removing the
-- chosen one, and OK to play as the chosen one.
dofile("assets/scripts/ui/menustyle.lua")

-- The current player as the window last told (-1: none).
local current = -1

-- Called by the window with the current player, the number of players and the first ten names.
-- One row is ticked, the current player's or else the first, so OK always names a player; a
-- hidden row is never ticked (OK would ask for a player who is not there).
function UpdatePlayerChoices(now, count, names)
  current = now
  local ticked = now
  if not names[ticked + 1] then ticked = 0 end
  for i = 0, 9 do
    local name = names[i + 1]
    EnableWindow("button" .. i, name ~= nil)
    EnableWindow("playername" .. i, name ~= nil)
    if name then SetLabel("playername" .. i, name) end
    SetButtonToggleState("button" .. i, name ~= nil and i == ticked)
  end
  EnableWindow("ok", count > 0)
  EnableWindow("delete", count > 0)
end

local function NewPlayer()
  DoModal("scripts/newplayer.lua")
  SetPlayerChoices()
end

-- Deleting leaves nobody current; a current player other than the deleted one stays current (one
-- place up when the deleted one was above).
local function DeleteChosen()
  if GetNumUsers() == 0 then return end
  local chosen, kept = GetCurrentSelectedUser(), current
  DeleteUser(chosen)
  if kept >= 0 and kept ~= chosen then
    if kept > chosen then kept = kept - 1 end
    SetCurrentUser(kept)
  end
  SetPlayerChoices()
end

local function Choose()
  if GetNumUsers() > 0 then SetCurrentUser(GetCurrentSelectedUser()) end
  CloseWindow()
end

local rows = {
  name = "chooser", x = 0, y = 0, w = 480, h = 480,
  Bitmap { name = "panel", x = 0, y = 0, image = "ui/panel.png" },
  MenuText("title", 0, 16, 480, 44, "choose_title", 28),
}
for i = 0, 9 do
  local y = 70 + 30 * i
  if i == 0 then table.insert(rows, SetBeginGroup) end
  table.insert(rows, Button {
    name = "button" .. i, type = kRadio, x = 120, y = y, graphics = MenuCheckImages, sound = "sounds/click.ogg",
  })
  table.insert(rows, MenuText("playername" .. i, 160, y, 240, 28, "#", 20, MenuPale, kVAlignCenter))
end
table.insert(rows, MenuButton("new", 20, 380, "choose_new", NewPlayer))
table.insert(rows, MenuButton("delete", 240, 380, "choose_delete", DeleteChosen))
table.insert(rows, MenuButton("ok", 20, 428, "ok", Choose, { default = true }))
table.insert(rows, MenuButton("cancel", 240, 428, "cancel", function() CloseWindow() end, { cancel = true }))

MakeDialog
{
  name = "chooseplayer",
  Window
  {
    name = "chooserscreen", x = 0, y = 0, w = kMax, h = kMax,
    Window
    {
      name = "chooserpanel", x = kCenter, y = kCenter, w = 480, h = 480,
      ChoosePlayerWindow(rows),
    },
  },
}
