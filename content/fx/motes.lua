-- Motes: a few soft golden specks of dust shed around the locus, floating slowly up while they fade.
-- The sprite window registers dLocus (the position it follows) and sets gActive while it runs.
pVelocity = Allocate(2)
pLife = Allocate(1)
SetNumParticles(GUI_Slider(120))
SetTexture(GUI_Texture("sparkle.png"))
-- Plain blending: additive specks would vanish over a bright sky.
SetBlendMode(kBlendNormal)

pPosition:Init(dLocus + f2dRadius(fRange(0, 28)))
pVelocity:Init(f2dRadius(fRange(2, 9)) + fVec(0, -10))
pScale:Init(fRange(0.35, 0.7))
pColor:Init(fPick(Color(1, 0.92, 0.6, 1), Color(1, 0.8, 0.45, 1), Color(1, 0.98, 0.85, 1)))
pLife:Init(fRange(0.5, 0.9))

pPosition:Anim(pPosition + fTimeScale(pVelocity))
pLife:Anim(pLife - fTimeScale(0.35))
pColor:Anim(fAlpha(pColor, pLife))
Anim(fExpire(fLess(pLife, 0)))

local rate = NewParticleGenerator()

function Update(dt)
  if gActive then
    Spawn(rate(GUI_Slider(14), dt * 1000))
  end
end

function Create()
end
