-- A new player: the name field shows a hint until the first click or key, and OK shows only while
-- a name is typed. A field's label is its initial text, never looked up, so the hint is looked up
-- here.
dofile("assets/scripts/ui/menustyle.lua")

local function Create()
  local name = GetLabel("TextEdit")
  if name == "" or IsNameInUse(name) then return end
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
        name = "TextEdit", x = 90, y = 90, w = 300, h = 36, label = GetString("Your name"), length = 20, utf8 = true,
        clearinitial = true, enablewindow = "ok", font = { MenuFace, 24, MenuPale },
      },
      MenuButton("ok", 20, 170, "ok", Create, { default = true }),
      MenuButton("cancel", 240, 170, "cancel", function() CloseWindow() end, { cancel = true }),
    },
  },
}
-- Nothing is typed yet: the hint goes at the first key.
EnableWindow("ok", false)
SetFocus("TextEdit")
