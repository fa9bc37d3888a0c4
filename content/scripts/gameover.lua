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

MakeDialog
{
  name = "gameover",
  GameOver
  {
    name = "gameoverwin", x = 0, y = 0, w = 800, h = 600,
    Bitmap { name = "overbackground", x = 0, y = 0, w = 800, h = 600 },
    Text { name = "highscoretext", x = 100, y = 140, w = 600, h = 60, font = { face, 36, gold }, flags = center },
    Text { name = "scorelabel", x = 200, y = 240, w = 200, h = 40, label = "#Score", font = { face, 24, white },
           flags = center },
    Text { name = "scorevalue", x = 400, y = 240, w = 200, h = 40, label = "#0", font = { face, 24, white },
           flags = center },
    Text { name = "level", x = 200, y = 290, w = 200, h = 40, label = "#Level", font = { face, 24, white },
           flags = center },
    Text { name = "levelvalue", x = 400, y = 290, w = 200, h = 40, font = { face, 24, white }, flags = center },
    MenuButton("highscorebutton", 160, 400, "#High Scores", function() LeaveGame(true) end),
    MenuButton("done", 420, 400, "done", function() LeaveGame(nil) end),
  },
}

-- Story play has no arcade game to call in: the panel shows the story score against the best.
if GetCurrentGameMode() == 0 then
  local score = GetStoryScore()
  local label = "Gameovermessage"
  if score >= GetHighScore() then label = "newhighscore" end
  SetGameOverStats(label, tostring(score), "-1")
end
