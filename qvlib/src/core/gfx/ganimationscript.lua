-- The animated-sprite library: run first in every animated sprite's script state. Frame numbers
-- in lists are 1-based; SetCurrentFrame takes 0-based ones.

local frameDelay = 16

alpha = 1
alphadelta = 0
alphacount = 0

function delay(ms)
  frameDelay = ms
end

function pause(ms)
  WaitLuaNextFrame(ms)
end

function showFrame()
  WaitLuaNextFrame(frameDelay)
end

function fadeout(n)
  alphadelta = -alpha / n
  alphacount = n
end

function fadein(n)
  alphadelta = (1 - alpha) / n
  alphacount = n
end

function setAlpha(a)
  alpha = a
  SetAlpha(a)
end

function frames(list)
  count = table.getn(list)
  for i = 1, count do
    frame = list[i]
    if alphacount ~= 0 then
      alpha = alpha + alphadelta
      SetAlpha(alpha)
      alphacount = alphacount - 1
      if alphacount == 0 then
        alphadelta = 0
      end
    end
    SetCurrentFrame(frame - 1)
    WaitLuaNextFrame(frameDelay)
  end
end

function loop(n, list)
  for i = 1, n do
    frames(list)
  end
end

-- Plays another animation file's function (t.anim, default DoAnim) in the running coroutine.
function run(t)
  local image = t.image
  if image == nil then image = "" end
  local mask = t.mask
  if mask == nil then mask = "" end
  if Load(t[1], image, mask) then
    local name = t.anim
    if name == nil then name = "DoAnim" end
    local f = loadstring(GetScript() .. "; " .. name .. "()")
    if f then
      f()
    end
  end
end

function die()
  Die()
end

function halt()
  Pause(true, -1)
end

function isPlaying(d)
  if d == nil then d = -1 end
  return IsPlaying(d)
end

function endReferences()
end

function stop(d)
  if d == nil then d = -1 end
  Pause(true, d)
end

function random(a, b)
  return Random(a, b)
end
