-- The search puzzle class: a scene description is a table with the search type, the starting
-- bonus, the background loop and the ambient animations.
QMSearchPuzzle = QMSearchPuzzle or {}

function QMSearchPuzzle.new(description)
  local puzzle = description or {}
  puzzle.searchType = puzzle.searchType or "normal"
  puzzle.ambientAnims = puzzle.ambientAnims or {}
  return puzzle
end

return QMSearchPuzzle
