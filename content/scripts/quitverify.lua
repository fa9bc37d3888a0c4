-- The quit confirmation. The main menu's Quit asks through VerifyQuit, and only "Quit" ends the
-- program; "Cancel" or Escape keep it. The main loop runs this file once more as the program ends
-- (its window closed, or Exit called): the end is decided by then, and the file only defines
-- VerifyQuit again.
dofile("assets/scripts/ui/menustyle.lua")

-- Asks, and ends the program on "Quit". Answers whether the player chose to quit.
function VerifyQuit()
  local sure = Ask { name = "quitverify", question = "quit_question", yes = { "quityes", "quit" },
                     no = { "quitno", "cancel" } }
  if sure then Exit() end
  return sure
end
