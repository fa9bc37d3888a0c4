-- The welcome dialog: a greeting in the vector font on a panel, and a push button with a label
-- that answers it. Each click swaps the greeting for the answer and back.
local face = "fonts/default.mvec"
local answered = false

MakeDialog
{
  Window
  {
    name = "welcome", x = 0, y = 0, w = kMax, h = kMax,
    Bitmap { name = "backdrop", x = 0, y = 0, image = "ui/welcome_backdrop.png" },
    Window
    {
      name = "panel", x = kCenter, y = kCenter, w = 480, h = 240,
      Bitmap { name = "board", x = 0, y = 0, image = "ui/dialog_panel.png" },
      Text
      {
        name = "greeting", x = 30, y = 30, w = 420, h = 110, label = "WELCOME_GREETING",
        font = { face, 30, Color(236, 214, 160) }, flags = kHAlignCenter + kVAlignCenter,
      },
      Button
      {
        name = "answer", x = kCenter, y = 162,
        graphics = { "ui/wide_button_normal.png", "ui/wide_button_pressed.png", "ui/wide_button_over.png" },
        sound = "sounds/click.ogg",
        command = function()
          answered = not answered
          if answered then
            SetLabel("greeting", GetString("WELCOME_ANSWER"))
          else
            SetLabel("greeting", GetString("WELCOME_GREETING"))
          end
        end,
        Text
        {
          name = "label", x = 0, y = 0, w = kMax, h = kMax, label = "WELCOME_BUTTON",
          font = { face, 20, Color(255, 255, 255) }, flags = kHAlignCenter + kVAlignCenter,
        },
      },
    },
  },
}
