-- Scene data of the arcade game, run in the game's own script state. The game reads the globals
-- PuzzleOrder, SearchPuzzles, SearchPuzzleData and ExcludeItems afterwards.

-- Files are looked up in the asset pack; a file that fails to load is an error, not a nil.
function dofile(filename)
  local chunk = assert(loadfile(filename))
  return chunk()
end

ExcludeItems = {}

PuzzleOrder = { "_1_1_gameback", "_3_1_gameback" }

SearchPuzzles = {}
SearchPuzzleData = {}

local scenes = {
  { key = "_1_1_gameback", items = "scripts/data/searchpuzzles/1_1.lua", level = "scripts/levels/1/1_1.lua" },
  { key = "_3_1_gameback", items = "scripts/data/searchpuzzles/3_1.lua", level = "scripts/levels/7/3_1.lua" },
}

for _, scene in ipairs(scenes) do
  SearchPuzzles[scene.key] = dofile(scene.items)
  -- A level file returns { class name, source text of the scene's description table }.
  SearchPuzzleData[scene.key] = dofile(scene.level)[2]
end
