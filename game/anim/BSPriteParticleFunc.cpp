/*
 * Identity comes from a private tag's address; evaluation pushes the stored position as two
 * floats.
 */
#include "anim/BSPriteParticleFunc.h"

namespace {
char gSpriteParticleFuncTag;
}

TClassId BSPriteParticleFunc::ClassId() { return &gSpriteParticleFuncTag; }

bool BSPriteParticleFunc::Evaluate(TParticleRef&, TParticleStack& stack) {
  const float v[2] = {value.x, value.y};
  stack.Push(v, 2);
  return true;
}
