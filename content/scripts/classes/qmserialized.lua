-- Saved games: every object registered here is written by QMSerialized_save as script text that,
-- run again, hands its fields back to QMSerialized_restore. Only numbers, strings and booleans
-- are kept; other values are skipped.

gSerializedObjects = gSerializedObjects or {}

-- Registers an object under a name; its fields are saved and restored from then on.
function QMSerialized_register(name, object)
  gSerializedObjects[name] = object
end

local function Quote(value)
  local t = type(value)
  if t == "number" then
    return tostring(value)
  elseif t == "boolean" then
    if value then return "true" else return "false" end
  elseif t == "string" then
    return string.format("%q", value)
  end
  return nil
end

function QMSerialized_save()
  local parts = { "local serializeTable = {};" }
  for name, object in pairs(gSerializedObjects) do
    local key = Quote(name)
    if key then
      table.insert(parts, "serializeTable[" .. key .. "] = {};")
      for field, value in pairs(object) do
        local k = Quote(field)
        local v = Quote(value)
        if k and v then
          table.insert(parts, "serializeTable[" .. key .. "][" .. k .. "] = " .. v .. ";")
        end
      end
    end
  end
  table.insert(parts, "QMSerialized_restore(serializeTable);")
  return table.concat(parts, "\n")
end

-- With a table: each registered object takes the saved fields of its name. Without one: a fresh
-- game, every registered object back to its defaults.
function QMSerialized_restore(saved)
  for name, object in pairs(gSerializedObjects) do
    local fields = saved and saved[name]
    if object.Reset then object:Reset() end
    if fields then
      for field, value in pairs(fields) do object[field] = value end
    end
  end
end

-- The game state the scripts keep in saved games.
gGameState = gGameState or {}

function gGameState:Reset()
  for field, value in pairs(self) do
    if type(value) ~= "function" then self[field] = nil end
  end
  self.chapter = 1
  self.level = 1
end

function QMGameState_new()
  if not gGameState.chapter then gGameState:Reset() end
  return gGameState
end

QMSerialized_register("gamestate", gGameState)
