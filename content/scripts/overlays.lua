-- Overlay descriptions of the information panels: each table is one step of a panel, given as
-- sequences where order matters. Each step keeps its "BAnim" at the top level, so that a panel
-- plays it as one step (a nested sprite with a "BAnim" table of its own becomes a step of its own).
-- Top-level "rotation" is in radians; rotations of nested sprites and of steps are in degrees.
-- A "scale" step multiplies the sprite's scale by its from value, then by its to value.

HelpOverlays = {
  -- The card slides in with a chime and waits for "next" (message 1027), then shrinks away.
  {
    name = "card",
    image = "anim/overlay_card.png",
    anchorPoint = { 0.5, 0.5 },
    position = { 400, -100 },
    BText = {
      { text = "Find every item on the list before the time runs out.", localize = false,
        box = { -112, -48, 224, 96 }, fontSize = 18, color = { 0.25, 0.15, 0.05, 1 } },
    },
    BAnim = {
      { type = "sound", sound = "sounds/chime.ogg", id = "panelchime" },
      { type = "position", to = { 400, 260 }, duration = 600, ease = "powerOut" },
      { type = "wait", message = 1027 },
      { type = "multiple",
        { type = "opacity", to = 0, duration = 300 },
        { type = "scale", to = { 0.5, 0.5 }, duration = 300, ease = "sin" } },
      { type = "remove" },
    },
  },
  -- The star spins in out of a blur, rests, and leaves.
  {
    name = "star",
    image = "anim/overlay_star.png",
    anchorPoint = { 0.5, 0.5 },
    position = { 600, 200 },
    opacity = 0,
    BAnim = {
      { type = "blur", from = 6, to = 0, duration = 500 },
      { type = "multiple",
        { type = "opacity", to = 1, duration = 400 },
        { type = "rotation", from = -180, to = 0, duration = 800, ease = "sinOut" } },
      { type = "wait", duration = 300 },
      { type = "opacity", to = 0, duration = 250 },
      { type = "remove" },
    },
  },
  -- The pointer shows where the item list is and bobs until the panel moves on.
  {
    name = "pointer",
    BSprite = {
      { type = "animation", animation = "anim/overlay_spin.xml", position = { 380, 430 } },
      { text = "The list", localize = false, box = { 330, 480, 100, 30 }, fontSize = 16 },
    },
    BAnim = {
      { type = "opacity", from = 0, to = 1, duration = 300 },
      { type = "wait", duration = 1000 },
      { type = "sound", id = "panelchime", command = "killSound" },
      { type = "remove" },
    },
  },
}

return HelpOverlays
