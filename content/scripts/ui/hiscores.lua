-- The high-score screen: the local scores or a score-server table, ten rows at a time, per game
-- mode and server category. The window "HiscoreWindow" shows, hides and fills the children named
-- here; UpdateButtons (below) decides which controls are offered after every change.
local face = standardFont or DefaultFont
local kMaxRows = 10
local graphics = { "ui/button_normal.png", "ui/button_pressed.png", "ui/button_over.png" }

local function Label(name, x, y, w, label, size)
  return Text { name = name, x = x, y = y, w = w, h = 24, label = label, font = { face, size or 16, BlackColor } }
end

local function Control(name, x, y, label, kind, close)
  return Button { name = name, x = x, y = y, type = kind or kPush, label = label, close = close,
                  font = { face, 14, BlackColor }, graphics = graphics, sound = "sounds/click.ogg" }
end

-- One row: rank, name, score and the icon of a registered player.
local function Rows()
  local rows = {}
  for i = 1, kMaxRows do
    local y = 110 + (i - 1) * 34
    table.insert(rows, Text { name = tostring(i), x = 20, y = y, w = 40, h = 24, font = { face, 16, BlackColor } })
    table.insert(rows, Bitmap { name = "p1_" .. i, x = 62, y = y, image = "anim/overlay_star.png", scale = 0.25 })
    table.insert(rows, Text { name = "name" .. i, x = 100, y = y, w = 220, h = 24, font = { face, 16, BlackColor } })
    table.insert(rows, Text { name = "score" .. i, x = 330, y = y, w = 100, h = 24, font = { face, 16, BlackColor } })
  end
  return rows
end

local left = Rows()
left.name = "leftpanel"
left.x = 40
left.y = 60
left.w = 450
left.h = 460
table.insert(left, Label("local", 100, 70, 200, "#Best on this computer"))
table.insert(left, Label("global", 100, 70, 200, "#Best players online"))
table.insert(left, Label("topplayers", 100, 70, 200, "#Top players"))
table.insert(left, Control("scrollup", 400, 10, "#Up"))
table.insert(left, Control("scrolldown", 400, 430, "#Down"))

MakeDialog
{
  HiscoreWindow
  {
    name = "hiscores", x = 0, y = 0, w = kMax, h = kMax,
    Window(left),
    Window
    {
      name = "rightpanel", x = 510, y = 60, w = 260, h = 460,
      Label("info", 10, 10, 240, "#Submit your best score to see how you rank online."),
      Label("eligible", 10, 60, 220, "#You have a score to submit"),
      Label("eligibleasterisk", 232, 60, 20, "#*"),
      Control("submit", 40, 120, "#Submit"),
    },
    Window
    {
      name = "rightpanelsmall", x = 510, y = 60, w = 260, h = 300,
      Label("serverstatus", 10, 10, 240, "#Asking the score server..."),
      Label("category", 40, 50, 180, ""),
      Control("categoryleft", 0, 50, "#<"),
      Control("categoryright", 220, 50, "#>"),
      Label("congratulations", 10, 100, 240, "#Congratulations! Your score made the table."),
      Label("dnq", 10, 100, 240, "#Your score did not make the table this time."),
      Label("yourrank", 10, 140, 240, ""),
      Label("rankvalue", 10, 170, 240, ""),
      Label("yourrankglobalinfo", 10, 140, 240, "#Submit a score to get your rank."),
    },
    Control("gamemodeleft", 40, 20, "#<"),
    Control("story_arcade", 100, 20, "#Story", kToggle),
    Control("gamemoderight", 220, 20, "#>"),
    Control("global_local", 560, 20, "#Online", kToggle),
    Control("back", 340, 545, "#Back", kPush, true),
  },
}

-- The controls that make sense in the screen's state (GetState: 0 local, 1 and 2 waiting for the
-- server, 4 server table, 5 server error).
function UpdateButtons()
  local state = GetState()
  local browsing = state == 0 or state == 4
  EnableWindow("gamemodeleft", browsing)
  EnableWindow("gamemoderight", browsing)
  EnableWindow("story_arcade", browsing)
  EnableWindow("categoryleft", state == 4)
  EnableWindow("categoryright", state == 4)
  EnableWindow("submit", state == 0 and ScoreAvailable())
end
