-- The score submission dialog, run with the dialog as the parent of what it makes. The game set
-- gNameEdit, gAccountEdit, gPassEdit, gRemember and gEligibleScore before running it; it fills the
-- fields itself afterwards. SwitchModes(true) shows the connecting state while the score travels.
dofile("assets/scripts/ui/menustyle.lua")
-- On its own dark board, in the colours of the other dialogs, over whatever screen opened it.
local font = { MenuFace, 16, MenuPale }

local function Label(name, x, y, w, label)
  return Text { name = name, x = x, y = y, w = w, h = 24, label = label, font = font }
end

-- A text field in its frame, so that an empty one still shows where to click and type.
local function Field(name, y, password)
  return Bitmap {
    name = name .. "frame", x = 196, y = y - 4, image = "ui/field_frame.png",
    TextEdit { name = name, x = 4, y = 4, w = 240, h = 24, length = 30, password = password, font = font },
  }
end

local function Control(name, x, y, label, extra)
  local b = { name = name, x = x, y = y, graphics = SmallButtonImages, sound = "sounds/click.ogg" }
  for k, v in pairs(extra or {}) do b[k] = v end
  return LabelledButton(label, font, 120, 40, b)
end

-- Cancel and OK close the dialog by its name: the dialog takes no close message (it answers only
-- its text fields' changes), so a button's close flag or CloseWindow would leave it open.
local function Close()
  DoPopModal("hiscoresubmit")
end

MakeDialog
{
  name = "hiscoresubmit",
  Window
  {
    name = "submitpanel", x = 150, y = 150, w = 500, h = 300,
    Bitmap { name = "submitback", x = 0, y = 0, image = "ui/submit_panel.png" },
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
    Control("submitcancel", 300, 240, "#Cancel", { cancel = true, command = Close }),
    Label("submitconnect", 20, 120, 460, "#Sending your score..."),
    Label("submiterror", 20, 120, 460, ""),
    -- Shown alone, in place of the entry's buttons: Enter and Escape both acknowledge.
    Control("submiterrorok", 200, 240, "#OK", { default = true, cancel = true, command = Close }),
  },
}

-- A field goes with its frame.
local kEntryWindows = { "nameedit", "accountedit", "passedit", "nameeditframe", "accounteditframe", "passeditframe",
                        "remember", "submittoserver", "submitcancel", "nameeditlabel", "accounteditlabel",
                        "passeditlabel" }

-- While submitting only the connecting text shows; the game shows the error and its OK button.
function SwitchModes(submitting)
  for _, name in ipairs(kEntryWindows) do EnableWindow(name, not submitting) end
  EnableWindow("submitconnect", submitting)
end
