-- What the game's panels share: the text face and the colours of their labels. Run once at start,
-- before the main script, so every screen script finds them.
standardFont = "fonts/default.mvec"
DefaultFont = { standardFont, 14, { 1, 1, 1, 1 } }

-- A colour from 0..255 channels, as the screen scripts write them.
function Color(r, g, b, a)
  return { r / 255, g / 255, b / 255, (a or 255) / 255 }
end

BlackColor = Color(0, 0, 0)
WhiteColor = Color(255, 255, 255)
ScoreColor = Color(255, 214, 90)
