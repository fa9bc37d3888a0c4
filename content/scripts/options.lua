-- The options dialog: full screen, sound on or off, and the two volumes, stored when it closes
-- (Done, which Enter and Escape press too: the volumes apply as they move, so there is no undo).
dofile("assets/scripts/ui/menustyle.lua")

local function VolumeSlider(name, y)
  return Slider {
    name = name, x = 200, y = y, w = 220, h = 28, hslider = 1,
    sliderimage = "ui/slider_thumb.png", railmid = "ui/slider_rail.png",
  }
end

MakeDialog
{
  name = "options",
  Window
  {
    name = "optionsscreen", x = 0, y = 0, w = kMax, h = kMax,
    OptionsWindow
    {
      name = "optionswin", x = kCenter, y = kCenter, w = 480, h = 480,
      Bitmap { name = "panel", x = 0, y = 0, image = "ui/panel.png" },
      MenuText("title", 0, 30, 480, 50, "options_title", 32),
      MenuText("fullscreenlabel", 40, 120, 200, 28, "options_fullscreen", 20, MenuPale, kVAlignCenter),
      Button {
        name = "fullscreen", type = kToggle, x = 380, y = 120, graphics = MenuCheckImages,
        sound = "sounds/click.ogg", command = function() ToggleFullScreen() end,
      },
      MenuText("mutelabel", 40, 180, 200, 28, "options_sound", 20, MenuPale, kVAlignCenter),
      Button {
        name = "mutebox", type = kToggle, x = 380, y = 180, graphics = MenuCheckImages,
        sound = "sounds/click.ogg", command = function() ToggleSoundMute() end,
      },
      MenuText("sfxlabel", 40, 240, 160, 28, "options_effects", 20, MenuPale, kVAlignCenter),
      VolumeSlider("sfxlevelslider", 240),
      MenuText("musiclabel", 40, 300, 160, 28, "options_music", 20, MenuPale, kVAlignCenter),
      VolumeSlider("musiclevelslider", 300),
      MenuButton("done", 130, 390, "done", function()
        SaveVolumes()
        CloseWindow()
      end, { default = true, cancel = true }),
    },
  },
}
