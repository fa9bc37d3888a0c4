-- The help panel: an information window inside the modal window "infoPanel", opened with
-- DoModal("scripts/ui/helppanel.lua"). The window plays its "overlay" list one step at a time,
-- the last entry first, so the steps are listed here from the last to the first. Every step ends
-- waiting for "next" (message 1021) and names its sprites, so that going back (message 1022)
-- finds them again instead of making copies. The panel closes itself after the last step.
local face = standardFont or DefaultFont
local kNext = 1021
local kPrevious = 1022

-- The step buttons are hidden at the start of every step; the step shows the ones it offers.
function HelpPanelButtons(previous, next, close)
  EnableWindow("prevButton", previous)
  EnableWindow("nextButton", next)
  EnableWindow("closeButton", close)
end

local function StepButton(name, x, label, message)
  return Button {
    name = name, x = x, y = 540, label = label, font = { face, 16, BlackColor },
    graphics = { "ui/button_normal.png", "ui/button_pressed.png", "ui/button_over.png" },
    sound = "sounds/click.ogg",
    command = function() PostMessage(CreateNamedMessage(message, "")) end,
  }
end

local function Card(name, text, x)
  return {
    name = name,
    image = "anim/overlay_card.png",
    anchorPoint = { 0.5, 0.5 },
    position = { x, 260 },
    opacity = 0,
    BText = {
      { text = text, localize = false, box = { -112, -48, 224, 96 }, fontSize = 18,
        color = { 0.25, 0.15, 0.05, 1 } },
    },
  }
end

-- Step 3: where the hints are; back goes two steps, to the start.
local hints = Card("hintsCard", "Stuck? The hint button shows one item, then recharges.", 400)
hints.back = 2
hints.BAnim = {
  { type = "opacity", to = 1, duration = 300 },
  { type = "command", command = "HelpPanelButtons(true, false, true)" },
  { type = "wait", message = kNext },
  { type = "opacity", to = 0, duration = 200 },
  { type = "remove" },
}

-- Step 2: the item list, with the pointer beside it. Each description must make one step: a
-- nested sprite with steps of its own would become a step of the panel.
local list = Card("listCard", "The list below the scene names what is still hidden.", 400)
list.BSprite = {
  { name = "listPointer", type = "animation", animation = "anim/overlay_spin.xml", position = { 0, 170 } },
}
list.BAnim = {
  { type = "opacity", to = 1, duration = 300 },
  { type = "command", command = "HelpPanelButtons(true, true, false)" },
  { type = "wait", message = kNext },
  { type = "opacity", to = 0, duration = 200 },
  { type = "remove" },
}

-- Step 1: the welcome card slides in with a chime.
local welcome = Card("welcomeCard", "Welcome to Marrowby! Find every item before time runs out.", 400)
welcome.position = { 400, -100 }
welcome.opacity = 1
welcome.BAnim = {
  { type = "sound", sound = "sounds/chime.ogg" },
  { type = "position", to = { 400, 260 }, duration = 600, ease = "powerOut" },
  { type = "command", command = "HelpPanelButtons(false, true, false)" },
  { type = "wait", message = kNext },
  { type = "opacity", to = 0, duration = 200 },
  { type = "remove" },
}

MakeDialog
{
  name = "infoPanel",
  InfoWindow
  {
    name = "helpPanel", x = 0, y = 0, w = kMax, h = kMax,
    openSFX = "sounds/chime.ogg",
    overlay = { hints, list, welcome },
    StepButton("prevButton", 200, "#Back", kPrevious),
    StepButton("nextButton", 340, "#Next", kNext),
    StepButton("closeButton", 480, "#Close", kNext),
    StepButton("comicButton", 620, "#More", kNext),
  },
}
