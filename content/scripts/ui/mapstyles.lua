-- The look of the map screen: its button images and sound. Run once at start, before the main
-- script, so the map screen (and anything that shows a map) finds them.
MapButtonImages = { "ui/button_normal.png", "ui/button_pressed.png", "ui/button_over.png" }
MapButtonSound = "sounds/click.ogg"
