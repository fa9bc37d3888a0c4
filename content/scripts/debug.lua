-- The debugging aids, run at start only when cheat mode is on ("cheatmode" 1 in settings.xml);
-- otherwise the program sets kQMDebug to an empty table itself. Every listed item of the arcade
-- is outlined in red, so a scene's layout can be checked at a glance.
kQMDebug =
{
  enabled = true,
  outlineItems = true,
}

RuntimeSettings { SearchSprites = kQMDebug.outlineItems }
