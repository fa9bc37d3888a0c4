-- The particle library, run first in every effect's script state. Effects build expression
-- nodes {cmd = name, params = arguments} from members, numbers and the f* constructors, and hand
-- whole statements to the compiler through Init and Anim.

kBlendNormal = 0
kBlendOpaque = 1
kBlendAdditiveAlpha = 2
kBlendSubtractive = 3
kBlendMultiplicative = 4
kBlendMode = "blendmode"

ValueMT = {}

function CreateValue(name, args)
  t = { cmd = name, params = args }
  setmetatable(t, ValueMT)
  return t
end

-- The operator metamethods shared by nodes and members.
local function Operator(name)
  return function(a, b) return CreateValue(name, { a, b }) end
end

local function SetOperators(mt)
  mt.__lt = Operator("lt")
  mt.__le = Operator("le")
  mt.__add = Operator("add")
  mt.__sub = Operator("sub")
  mt.__div = Operator("div")
  mt.__mul = Operator("mul")
  mt.__unm = function(a) return CreateValue("unm", { a }) end
end

SetOperators(ValueMT)
ValueMT.__index = function(value, key)
  if type(key) == "number" then
    return CreateValue("vindex", { value, key })
  end
  return ValueMT[key]
end

SetOperators(ParticleMemberMT)
ParticleMemberMT.__index = function(member, key)
  if type(key) == "number" then
    base, size = GetParticleMemberParts(member)
    return CreateValue("index", { base, key })
  end
  return ParticleMemberMT[key]
end

function ParticleMemberMT.Init(member, value)
  base, size = GetParticleMemberParts(member)
  CompileParameters({ CreateValue("assign", { value, base, size }) })
  AccumulateInitStream()
end

function ParticleMemberMT.Anim(member, value)
  base, size = GetParticleMemberParts(member)
  CompileParameters({ CreateValue("assign", { value, base, size }) })
  AccumulateAnimStream()
end

function fGreater(a, b) return fLess(b, a) end
function fGreaterEqual(a, b) return fLessEqual(b, a) end

function Init(statement)
  CompileParameters({ statement })
  AccumulateInitStream()
end

function Anim(statement)
  CompileParameters({ statement })
  AccumulateAnimStream()
end

function CompileParameters(list)
  sizes = {}
  for i = 1, table.getn(list) do
    sizes[i] = CompileParam(list[i])
  end
  return sizes
end

function Spawn(num)
  CreateParticles(num)
  Create()
end

local function Numbers(...)
  setmetatable(arg, ValueMT)
  arg.n = nil
  return arg
end

function Value(x) return Numbers(x) end
function Vec2(x, y) return Numbers(x, y) end
function Vec3(x, y, z) return Numbers(x, y, z) end
function Color(r, g, b, a) return Numbers(r, g, b, a) end

function SetBlendMode(mode)
  SetRendererOption1(kBlendMode, mode)
end

-- A rate function: called with (particles per second, milliseconds) it returns how many
-- particles are due, keeping the remainder of the time for later calls.
function NewParticleGenerator()
  local elapsed = 0
  ParticlesPerSecond = function(pps, ms)
    elapsed = elapsed + ms
    local n = math.floor(elapsed / 1000 * pps)
    if n > 0 then
      elapsed = elapsed - math.floor(n * 1000 / pps)
    end
    return n
  end
  return ParticlesPerSecond
end

-- A countdown: called with a step, true once the time has run out.
function NewTimeout(seconds)
  local remaining = seconds
  return function(step)
    if remaining < 0 then
      return true
    end
    remaining = remaining - step
    return false
  end
end

function SetTexture(texture)
  _SetTexture(texture)
end

function RequireVelocity()
  if not pVelocity then
    pVelocity = Allocate(2)
  end
end

function SetUpGravity(accel)
  RequireVelocity()
  pVelocity:Anim(pVelocity + fTimeScale(Vec2(0, accel)))
end

function Update()
end

function GUI_Slider(default) return default end
function GUI_Texture(default) return default end
function GUI_Select(default) return default end
function GUI_PickTexture(default) return default end
