// The particle parameter through which a sprite window tells its effect where to emit.
#pragma once
#include "base/TVec.h"
#include "particles/TParticleFunction.h"

class BSPriteParticleFunc : public TParticleFunction {
 public:
  const char* GetClassName() const override { return "BSPriteParticleFunc"; }
  bool IsKindOf(TClassId id) const override { return id == ClassId() || TParticleFunction::IsKindOf(id); }
  static TClassId ClassId();
  uint8_t GetResultWidth(uint8_t, const uint8_t*) const override { return 2; }
  // Pushes the position as one 2-float value.
  bool Evaluate(TParticleRef& particle, TParticleStack& stack) override;

  TVec2 value;
};
