-- Sparkle: bright specks thrown out around the locus, drifting down, fading out as they age.
-- The sprite window registers dLocus (its position) and sets gActive while it sparkles.
pVelocity = Allocate(2)
pLife = Allocate(1)
SetNumParticles(GUI_Slider(400))
SetTexture(GUI_Texture("sparkle.png"))
SetBlendMode(kBlendAdditiveAlpha)

pPosition:Init(dLocus + f2dRadius(fRange(0, 12)))
pVelocity:Init(f2dRadius(fRange(20, 60)))
pScale:Init(fRange(0.5, 1.0))
pColor:Init(fPick(Color(1, 1, 0.8, 1), Color(1, 0.9, 0.5, 1), Color(0.8, 0.9, 1, 1)))
pLife:Init(fRange(0.6, 1.2))

pPosition:Anim(pPosition + fTimeScale(pVelocity))
SetUpGravity(40)
pLife:Anim(pLife - fTimeScale(1))
pColor:Anim(fAlpha(pColor, pLife))
Anim(fExpire(fLess(pLife, 0)))

local rate = NewParticleGenerator()

function Update(dt)
  if gActive then
    Spawn(rate(GUI_Slider(120), dt * 1000))
  end
end

function Create()
end
