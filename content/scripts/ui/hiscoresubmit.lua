-- The score submission dialog, run with the dialog as the parent of what it makes. The game set
-- gNameEdit, gAccountEdit, gPassEdit, gRemember and gEligibleScore before running it; it fills the
-- fields itself afterwards. SwitchModes(true) shows the connecting state while the score travels.
local face = standardFont or DefaultFont
local graphics = { "ui/button_normal.png", "ui/button_pressed.png", "ui/button_over.png" }

local function Label(name, x, y, w, label)
  return Text { name = name, x = x, y = y, w = w, h = 24, label = label, font = { face, 16, BlackColor } }
end

local function Field(name, y, password)
  return TextEdit { name = name, x = 200, y = y, w = 240, h = 24, length = 30, password = password,
                    font = { face, 16, BlackColor } }
end

local function Control(name, x, y, label, extra)
  local b = { name = name, x = x, y = y, label = label, font = { face, 14, BlackColor },
              graphics = graphics, sound = "sounds/click.ogg" }
  for k, v in pairs(extra or {}) do b[k] = v end
  return Button(b)
end

MakeDialog
{
  Window
  {
    name = "submitpanel", x = 150, y = 150, w = 500, h = 300,
    Label("nameeditlabel", 20, 20, 170, "#Name"),
    Field("nameedit", 20, false),
    Label("accounteditlabel", 20, 60, 170, "#Account"),
    Field("accountedit", 60, false),
    Label("passeditlabel", 20, 100, 170, "#Password"),
    Field("passedit", 100, true),
    Control("remember", 200, 140, "#Remember me", { type = kToggle }),
    Label("eligiblescorelabel", 20, 180, 170, "#Your score"),
    Label("eligiblescore", 200, 180, 200, ""),
    Control("submittoserver", 60, 240, "#Submit", {
      default = true,
      command = function()
        SubmitToServer(GetLabel("nameedit"), GetLabel("accountedit"), GetLabel("passedit"),
                       GetButtonToggleState("remember"))
      end }),
    Control("submitcancel", 300, 240, "#Cancel", { close = true, cancel = true }),
    Label("submitconnect", 20, 120, 460, "#Sending your score..."),
    Label("submiterror", 20, 120, 460, ""),
    -- Shown alone, in place of the entry's buttons: Enter and Escape both acknowledge.
    Control("submiterrorok", 200, 240, "#OK", { close = true, default = true, cancel = true }),
  },
}

local kEntryWindows = { "nameedit", "accountedit", "passedit", "remember", "submittoserver", "submitcancel",
                        "nameeditlabel", "accounteditlabel", "passeditlabel" }

-- While submitting only the connecting text shows; the game shows the error and its OK button.
function SwitchModes(submitting)
  for _, name in ipairs(kEntryWindows) do EnableWindow(name, not submitting) end
  EnableWindow("submitconnect", submitting)
end
