-- The quit confirmation. The main menu's Quit asks through VerifyQuit, and only "Quit" ends the
-- program; "Cancel" or Escape keep it. The main loop runs this file once more as the program ends
-- (its window closed, or Exit called): the end is decided by then, so that run only defines
-- VerifyQuit again and shows nothing.
dofile("assets/scripts/ui/menustyle.lua")

-- Asks, and ends the program on "Quit". Answers whether the player chose to quit.
function VerifyQuit()
  gQuitVerifyOpening = true
  local sure = DoModal("scripts/quitverify.lua")
  gQuitVerifyOpening = nil
  if sure then Exit() end
  return sure == true
end

-- Only the run that VerifyQuit asked for builds the dialog, once.
if gQuitVerifyOpening then
  gQuitVerifyOpening = nil
  MakeDialog
  {
    name = "quitverify",
    Window
    {
      name = "quitverifyscreen", x = 0, y = 0, w = kMax, h = kMax,
      Window
      {
        name = "quitverifypanel", x = kCenter, y = kCenter, w = 480, h = 240,
        Bitmap { name = "panel", x = 0, y = 0, image = "ui/panel_small.png" },
        MenuText("question", 20, 40, 440, 80, "quit_question", 26),
        MenuButton("quityes", 20, 170, "quit", function() CloseWindow(true) end, { default = true }),
        MenuButton("quitno", 240, 170, "cancel", function() CloseWindow(false) end, { cancel = true }),
      },
    },
  }
end
