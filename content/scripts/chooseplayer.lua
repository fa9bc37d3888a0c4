-- Player choice: up to ten players as radio buttons with their names (a click on the name ticks
-- the row too), a new player while there is room for one, deleting the ticked one once the player
-- has said yes, and OK to play as the ticked one.
dofile("assets/scripts/ui/menustyle.lua")

-- The window's rows, "button0" to "button9": New Player makes no more players than fit.
local kRows = 10

-- The current player as the window last told (-1: none), and the player of the first row.
local current, first = -1, 0

-- Called by the window with the current player, the number of players and the first ten names.
-- One row is ticked, the current player's or else the first, so OK always names a player; a
-- hidden row is never ticked (OK would ask for a player who is not there). A current player
-- beyond the tenth (from a longer list made before there was a limit) is shown in the last row,
-- the rows above it showing the nine players before.
function UpdatePlayerChoices(now, count, names)
  current = now
  first = 0
  if now >= kRows and now < count then first = now - kRows + 1 end
  local ticked = now - first
  if ticked < 0 or first + ticked >= count then ticked = 0 end
  for i = 0, kRows - 1 do
    local shown = first + i < count
    EnableWindow("button" .. i, shown)
    EnableWindow("playername" .. i, shown)
    if shown then SetNameLabel("playername" .. i, names[first + i + 1] or GetPlayerName(first + i)) end
    SetButtonToggleState("button" .. i, shown and i == ticked)
  end
  EnableWindow("ok", count > 0)
  EnableWindow("delete", count > 0)
  EnableWindow("new", count < kRows)
  EnableWindow("full", count >= kRows)
end

local function NewPlayer()
  AskNewPlayer()
  SetPlayerChoices()
end

-- The question naming the player as typed: the name goes in after the string-table lookup, which
-- would read a name like "%s" or "%ok%" as one of its escapes.
local function DeleteQuestion(name)
  local words = GetString("choose_delete_question", "\1")
  local at = string.find(words, "\1", 1, true)
  if not at then return words end
  return string.sub(words, 1, at - 1) .. EscapeMarkup(name) .. string.sub(words, at + 1)
end

-- Asks first, naming the player. Deleting leaves nobody current; a current player other than the
-- deleted one stays current (one place up when the deleted one was above).
local function DeleteChosen()
  if GetNumUsers() == 0 then return end
  local chosen, kept = first + GetCurrentSelectedUser(), current
  local question = "#" .. DeleteQuestion(GetPlayerName(chosen))
  if not Ask { name = "deleteplayer", question = question, yes = { "deleteyes", "yes" }, no = { "deleteno", "no" } } then
    return
  end
  DeleteUser(chosen)
  if kept >= 0 and kept ~= chosen then
    if kept > chosen then kept = kept - 1 end
    SetCurrentUser(kept)
  end
  SetPlayerChoices()
end

local function Choose()
  if GetNumUsers() > 0 then SetCurrentUser(first + GetCurrentSelectedUser()) end
  CloseWindow()
end

local rows = {
  name = "chooser", x = 0, y = 0, w = 480, h = 480,
  Bitmap { name = "panel", x = 0, y = 0, image = "ui/panel.png" },
  MenuText("title", 0, 16, 480, 44, "choose_title", 28),
}
-- Each row is one button as wide as the check and the name beside it, the name its child.
for i = 0, kRows - 1 do
  if i == 0 then table.insert(rows, SetBeginGroup) end
  table.insert(rows, Button {
    name = "button" .. i, type = kRadio, x = 120, y = 70 + 30 * i, w = 280, h = 28, graphics = MenuCheckImages,
    sound = "sounds/click.ogg",
    MenuText("playername" .. i, 40, 0, 240, 28, "#", 20, MenuPale, kVAlignCenter),
  })
end
table.insert(rows, MenuButton("new", 20, 380, "choose_new", NewPlayer))
table.insert(rows, MenuText("full", 20, 380, 220, 44, "choose_full", 18, MenuDim))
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
