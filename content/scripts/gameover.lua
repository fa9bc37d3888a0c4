-- The game-over panel. The arcade game pushes a dialog of this file's name, runs it and then fills
-- "gameoverwin" through SetGameOverStats; in story play the panel fills itself from the profile.
dofile("assets/scripts/ui/menustyle.lua")
local face = MenuFace
local white = { 1, 1, 1, 1 }
local gold = { 1, 0.85, 0.35, 1 }
local center = MenuCentered

-- Both buttons end the game: the portal hears of it, and the windows above the screen go. The main
-- script then brings the menu back, with the high scores over it when they were asked for.
local function LeaveGame(showHiscores)
  if IsMSN and IsMSN() then MsnZoneGameEnd() end
  gHiscoresAfterGame = showHiscores
  QuitToMainMenu()
end

local panel = {
  name = "gameoverwin", x = 0, y = 0, w = 800, h = 600,
  -- A board under the texts, so that they read well over the scene of the arcade game.
  Bitmap { name = "board", x = 160, y = 120, image = "ui/panel_small.png" },
  Text { name = "highscoretext", x = 160, y = 132, w = 480, h = 50, font = { face, 32, gold }, flags = center },
  Text { name = "scorelabel", x = 200, y = 192, w = 200, h = 34, label = "#Score", font = { face, 24, white },
         flags = center },
  Text { name = "scorevalue", x = 400, y = 192, w = 200, h = 34, label = "#0", font = { face, 24, white },
         flags = center },
  -- The arcade's number is the rounds completed (0 when time ran out in the first round).
  Text { name = "level", x = 200, y = 230, w = 200, h = 34, label = "#Rounds cleared", font = { face, 24, white },
         flags = center },
  Text { name = "levelvalue", x = 400, y = 230, w = 200, h = 34, font = { face, 24, white }, flags = center },
  MenuButton("highscorebutton", 170, 290, "#High Scores", function() LeaveGame(true) end),
  MenuButton("done", 410, 290, "done", function() LeaveGame(nil) end),
}
-- Story play gets a black backdrop (SetGameOverStats fills it). Over the arcade game there is none:
-- a full-screen image counts as covering the screen even without a texture, and the game below,
-- its last finds struck out, would then no longer be drawn.
if GetCurrentGameMode() == 0 then
  table.insert(panel, 1, Bitmap { name = "overbackground", x = 0, y = 0, w = 800, h = 600 })
end

MakeDialog
{
  name = "gameover",
  GameOver(panel),
}

-- Story play has no arcade game to call in: the panel shows the story score against the best.
if GetCurrentGameMode() == 0 then
  local score = GetStoryScore()
  local label = "Gameovermessage"
  if score >= GetHighScore() then label = "newhighscore" end
  SetGameOverStats(label, tostring(score), "-1")
end
