-- The map screen: a sprite window plays the map's animation under its buttons, and the
-- "map_animation" window draws the buttons' sparkles and pointers above everything. The button
-- look comes from scripts/ui/mapstyles.lua, which the game runs at start.
local graphics = MapButtonImages
local sound = MapButtonSound

MakeDialog
{
  SpriteWindow
  {
    x = 0, y = 0, w = kMax, h = kMax, runfile = "scripts/mapanim.lua",
    Button { name = "map1", x = 80, y = 250, graphics = graphics, sound = sound },
    Button { name = "map2", x = 330, y = 170, graphics = graphics, sound = sound },
    Button { name = "map3", x = 580, y = 250, graphics = graphics, sound = sound },
    Button { name = "nextButton", x = 680, y = 540, graphics = graphics },
    Button { name = "prevButton", x = 20, y = 540, graphics = graphics },
    Button { name = "closeButton", x = 680, y = 20, graphics = graphics },
    Button { name = "comicButton", x = 20, y = 20, graphics = graphics },
    Button { name = "map_pause_button", x = 350, y = 540, graphics = graphics },
  },
  AnimOverSpriteWindow { name = "map_animation", x = 0, y = 0, w = kMax, h = kMax },
}
