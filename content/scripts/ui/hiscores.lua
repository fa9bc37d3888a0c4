-- The high-score screen: the local scores or a score-server table, ten rows at a time, of the game
-- mode played and per server category. The window "HiscoreWindow" shows, hides and fills the
-- children named here; UpdateButtons (below) decides which controls are offered after every change.
dofile("assets/scripts/ui/menustyle.lua")
local kMaxRows = 10
local kLeft = kHAlignLeft + kVAlignCenter
local kRight = kHAlignRight + kVAlignCenter

local function Label(name, x, y, w, label, size, color)
  return MenuText(name, x, y, w, 24, label, size or 16, color or MenuPale, kLeft)
end

-- A small push or toggle button of the screen with its text over the face.
local function Control(name, x, y, label, kind, command)
  return LabelledButton(label, { MenuFace, 16, MenuPale }, 120, 40, {
    name = name, x = x, y = y, type = kind or kPush, graphics = SmallButtonImages, sound = "sounds/click.ogg",
    command = command,
  })
end

-- One row: rank, the icon of a registered player, name and score.
local function Rows()
  local rows = {}
  for i = 1, kMaxRows do
    local y = 52 + (i - 1) * 31
    table.insert(rows, MenuText(tostring(i), 20, y, 36, 24, "", 16, MenuPale, kRight))
    table.insert(rows, Bitmap { name = "p1_" .. i, x = 62, y = y, image = "anim/overlay_star.png", scale = 0.25 })
    table.insert(rows, MenuText("name" .. i, 96, y, 190, 24, "", 16, MenuPale, kLeft))
    table.insert(rows, MenuText("score" .. i, 290, y, 100, 24, "", 16, MenuPale, kRight))
  end
  return rows
end

-- The table of scores on a panel, with its heading and the scroll buttons of a server table.
local left = Rows()
table.insert(left, 1, Bitmap { name = "leftback", x = 0, y = 0, image = "ui/panel.png", scale = 0.875 })
left.name = "leftpanel"
left.x = 40
left.y = 120
left.w = 420
left.h = 420
table.insert(left, Label("local", 20, 16, 260, "#Best on this computer", 18))
table.insert(left, Label("global", 20, 16, 260, "#Best players online", 18))
table.insert(left, Label("topplayers", 20, 16, 260, "#Top players", 18))
table.insert(left, Control("scrollup", 290, 8, "#Up"))
table.insert(left, Control("scrolldown", 290, 368, "#Down"))

-- The controls that make sense in the screen's state (GetState: 0 local, 1 and 2 waiting for the
-- server, 4 server table, 5 server error), and the name of the table shown above it. The screen
-- runs this as soon as it is made, inside MakeDialog below: it must exist before.
local kModeNames = { [0] = "Story", [1] = "Arcade", [2] = "Story medals" }

function UpdateButtons()
  local state = GetState()
  local browsing = state == 0 or state == 4
  EnableWindow("story_arcade", browsing)
  EnableWindow("categoryleft", state == 4)
  EnableWindow("categoryright", state == 4)
  EnableWindow("submit", state == 0 and ScoreAvailable())
  SetLabel("story_arcade", kModeNames[GetCurrentGameMode()] or "")
end

MakeDialog
{
  HiscoreWindow
  {
    name = "hiscores", x = 0, y = 0, w = kMax, h = kMax,
    Bitmap { name = "backdrop", x = 0, y = 0, image = "ui/backdrop.png" },
    MenuText("title", 0, 12, 800, 50, "#High Scores", 36),
    Window(left),
    Window
    {
      name = "rightpanel", x = 480, y = 120, w = 290, h = 290,
      Bitmap { name = "rightback", x = 0, y = 0, image = "ui/panel.png", scale = 0.6 },
      Label("info", 16, 20, 260, "#Send your best score online."),
      Label("eligible", 16, 70, 230, "#You have a score to send"),
      Label("eligibleasterisk", 250, 70, 20, "#*", 16, MenuDim),
      Control("submit", 84, 120, "#Submit"),
    },
    Window
    {
      name = "rightpanelsmall", x = 480, y = 120, w = 290, h = 290,
      Bitmap { name = "rightsmallback", x = 0, y = 0, image = "ui/panel.png", scale = 0.6 },
      -- Up to five lines: a failed request's message is long.
      MenuText("serverstatus", 16, 16, 260, 100, "#Asking the score server...", 16, MenuPale, kHAlignLeft + kVAlignTop),
      Control("categoryleft", 10, 52, "#<"),
      Label("category", 16, 96, 260, ""),
      Control("categoryright", 160, 52, "#>"),
      Label("congratulations", 16, 140, 260, "#Your score made the table!"),
      Label("dnq", 16, 140, 260, "#Not in the table this time."),
      Label("yourrank", 16, 180, 260, ""),
      Label("rankvalue", 16, 210, 260, ""),
      Label("yourrankglobalinfo", 16, 180, 260, "#Send a score to get a rank."),
    },
    -- The sample plays the arcade alone (the main script chose its mode): the table is named, with
    -- no other mode to step to.
    MenuText("story_arcade", 40, 70, 420, 40, "", 24),
    Control("global_local", 560, 70, "#Online", kToggle),
    MenuButton("back", 290, 548, "#Back", function() CloseWindow() end, { cancel = true }),
  },
}
