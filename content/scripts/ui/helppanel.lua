-- The help panel: an information window inside the modal window "infoPanel", opened with
-- DoModal("scripts/ui/helppanel.lua"). The window plays its "overlay" list one step at a time,
-- the last entry first, so the steps are listed here from the last to the first. Every step ends
-- waiting for "next" (message 1021) and names its sprites, so that going back (message 1022)
-- finds them again instead of making copies. The panel closes itself after the last step.
-- The panel opens over the main menu, whose column fills the middle from x 290 to 510: the cards
-- and the step buttons keep to the free right-hand side, clear of the column and the greeting.
dofile("assets/scripts/ui/menustyle.lua")
local kNext = 1021
local kPrevious = 1022
local kCardX, kCardY = 656, 240

-- The step buttons are hidden at the start of every step; the step shows the ones it offers.
function HelpPanelButtons(previous, next, close)
  EnableWindow("prevButton", previous)
  EnableWindow("nextButton", next)
  EnableWindow("closeButton", close)
end

local function StepButton(name, x, label, message)
  return LabelledButton(label, { MenuFace, 18, MenuPale }, 120, 40, {
    name = name, x = x, y = 540,
    graphics = SmallButtonImages,
    sound = "sounds/click.ogg",
    command = function() PostMessage(CreateNamedMessage(message, "")) end,
  })
end

-- A card and what it shows: its text first, then any sprites of its own. The text is one entry
-- of the card's sprite list, as a card reads one list only (a second would replace the first).
local function Card(name, text, extra)
  local sprites = {
    { text = text, localize = false, box = { -112, -48, 224, 96 }, fontSize = 18, color = { 0.25, 0.15, 0.05, 1 } },
  }
  for _, sprite in ipairs(extra or {}) do table.insert(sprites, sprite) end
  return {
    name = name,
    image = "anim/overlay_card.png",
    anchorPoint = { 0.5, 0.5 },
    position = { kCardX, kCardY },
    opacity = 0,
    BSprite = sprites,
  }
end

-- Step 3: where the hints are; back goes two steps, to the start.
local hints = Card("hintsCard", "Stuck? The hint button shows one item, then recharges.")
hints.back = 2
hints.BAnim = {
  { type = "opacity", to = 1, duration = 300 },
  { type = "command", command = "HelpPanelButtons(true, false, true)" },
  { type = "wait", message = kNext },
  { type = "opacity", to = 0, duration = 200 },
  { type = "remove" },
}

-- Step 2: the item list, with the pointer on a sample of it below the card. Each description
-- must make one step: a nested sprite with steps of its own would become a step of the panel.
local list = Card("listCard", "The list below the scene names what is still hidden:", {
  { type = "animation", animation = "anim/overlay_spin.xml", position = { -32, 68 } },
  { text = "Key    Owl    Candle", localize = false, box = { -128, 136, 256, 36 }, fontSize = 16,
    color = { 0.43, 1, 0.67, 1 }, background = { 0.04, 0.06, 0.09, 1 },
    border = { size = 2, color = { 0.42, 0.35, 0.23, 1 } } },
})
list.BAnim = {
  { type = "opacity", to = 1, duration = 300 },
  { type = "command", command = "HelpPanelButtons(true, true, false)" },
  { type = "wait", message = kNext },
  { type = "opacity", to = 0, duration = 200 },
  { type = "remove" },
}

-- Step 1: the welcome card slides in from above with a chime.
local welcome = Card("welcomeCard", "Welcome to Marrowby! Find every item before time runs out.")
welcome.position = { kCardX, -100 }
welcome.opacity = 1
welcome.BAnim = {
  { type = "sound", sound = "sounds/chime.ogg" },
  { type = "position", to = { kCardX, kCardY }, duration = 600, ease = "powerOut" },
  { type = "command", command = "HelpPanelButtons(false, true, false)" },
  { type = "wait", message = kNext },
  { type = "opacity", to = 0, duration = 200 },
  { type = "remove" },
}

-- Next and Close share a place: a step offers one or the other.
MakeDialog
{
  name = "infoPanel",
  InfoWindow
  {
    name = "helpPanel", x = 0, y = 0, w = kMax, h = kMax,
    openSFX = "sounds/chime.ogg",
    overlay = { hints, list, welcome },
    StepButton("prevButton", 528, "#Back", kPrevious),
    StepButton("nextButton", 664, "#Next", kNext),
    StepButton("closeButton", 664, "#Close", kNext),
  },
}
