-- A new player: the name field shows a hint until the first click or key, and OK shows only while
-- a name is typed. A field's label is its initial text, never looked up, so the hint is looked up
-- here. The name is taken without spaces at either end: a name of spaces alone is none, and a
-- name some player already has is refused with a word why. AskNewPlayer opens this dialog and
-- hands every message of its wait to the function this file returns.
dofile("assets/scripts/ui/menustyle.lua")

local function TypedName()
  local name = string.gsub(GetLabel("TextEdit"), "^%s*(.-)%s*$", "%1")
  return name
end

local function Create()
  local name = TypedName()
  -- The field shows OK for any text; Delete tells no one of the change.
  if name == "" then
    EnableWindow("ok", false)
    return
  end
  if IsNameInUse(name) then
    EnableWindow("taken", true)
    return
  end
  CreateNewUser(name)
  CloseWindow()
end

MakeDialog
{
  name = "newplayer",
  Window
  {
    name = "newplayerscreen", x = 0, y = 0, w = kMax, h = kMax,
    Window
    {
      name = "newplayerpanel", x = kCenter, y = kCenter, w = 480, h = 240,
      Bitmap { name = "panel", x = 0, y = 0, image = "ui/panel_small.png" },
      MenuText("title", 0, 20, 480, 40, "newplayer_title", 26),
      TextEdit {
        name = "TextEdit", x = 90, y = 80, w = 300, h = 36, label = GetString("Your name"), length = 20, utf8 = true,
        clearinitial = true, enablewindow = "ok", font = { MenuFace, 24, MenuPale },
      },
      MenuText("taken", 20, 124, 440, 30, "newplayer_taken", 20, { 1, 0.85, 0.35, 1 }),
      MenuButton("ok", 20, 170, "ok", Create, { default = true }),
      MenuButton("cancel", 240, 170, "cancel", function() CloseWindow() end, { cancel = true }),
    },
  },
}
-- Nothing is typed yet: the hint goes at the first key.
EnableWindow("ok", false)
EnableWindow("taken", false)
SetFocus("TextEdit")

-- A changed name takes back the word that the last one was taken, and offers OK only for a name.
return function(msg)
  if msg.type ~= kTextEditChanged then return end
  EnableWindow("taken", false)
  EnableWindow("ok", TypedName() ~= "")
end
