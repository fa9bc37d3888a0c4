-- What the menu screens share: their font, colours and button images, and a button maker.
-- Colours stay in the blue range: the program's first-frame check counts only the pointer light.
MenuFace = "fonts/default.mvec"
MenuPale = { 0.6, 0.8, 1, 1 }
MenuDim = { 0.45, 0.6, 0.85, 1 }
MenuCentered = kHAlignCenter + kVAlignCenter
MenuButtonImages = { "ui/menu_button_normal.png", "ui/menu_button_pressed.png", "ui/menu_button_over.png" }
-- A smaller plain button face, 120 x 40, for a word or two.
SmallButtonImages = { "ui/small_button_normal.png", "ui/small_button_pressed.png", "ui/small_button_over.png" }
MenuCheckImages = { "ui/check_off.png", "ui/check_on.png", "ui/check_off_over.png", "ui/check_on_over.png" }

-- A button with words: a button reads no text or font of its own, its words are the child text
-- it knows as "label", here centred on its w x h face. `keys` is the button's own description.
function LabelledButton(label, font, w, h, keys)
  table.insert(keys, Text { name = "label", x = 0, y = 0, w = w, h = h, label = label, font = font,
                            flags = MenuCentered })
  return Button(keys)
end

-- A push button of the menus. `keys` adds style keys of its own (default = true for the button
-- Enter presses, cancel = true for the one Escape presses).
function MenuButton(name, x, y, label, command, keys)
  local t = { name = name, x = x, y = y, graphics = MenuButtonImages, sound = "sounds/click.ogg", command = command }
  for key, value in pairs(keys or {}) do t[key] = value end
  return LabelledButton(label, { MenuFace, 20, MenuPale }, 220, 44, t)
end

-- A text of the menus.
function MenuText(name, x, y, w, h, label, size, color, flags)
  return Text {
    name = name, x = x, y = y, w = w, h = h, label = label, font = { MenuFace, size, color or MenuPale },
    flags = flags or MenuCentered,
  }
end

-- Puts a question with two answers (scripts/ui/question.lua). `q` holds the dialog's name, its
-- question (a string-table key, or "#" and the words) and the answers as { button name, label }:
-- yes, which Enter gives, and no, which Escape gives. True when the answer was yes.
function Ask(q)
  gQuestion = q
  return DoModal("scripts/ui/question.lua") == true
end
