// Particle renderers: they draw a system's live particles and decide the first members of every
// particle (the script that allocates them, their defaults and their count).
#pragma once
#include <memory>

#include "base/TVec.h"
#include "base/str.h"

class TParticleCollection;
class TTexture;

class TParticleRenderer {
 public:
  virtual ~TParticleRenderer() = default;
  // Draws the count live particles of the collection.
  virtual void Render(const TVec3& origin, float alpha, const TParticleCollection& live, int count) = 0;
  virtual void SetTexture(std::shared_ptr<TTexture> texture) = 0;
  // A named option with one to four values.
  virtual void SetOption(const str& name, const float* values) = 0;
  virtual const float* GetDefaultParticle() const = 0;
  virtual int GetParticleSize() const = 0;
  virtual str GetInitScript() const = 0;
};

// Each particle a textured, tinted quad turned by its up vector; one draw per batch of particles.
// Members: pPosition (0-1), pUp (2-3, (0, -1) is screen up), pScale (4), pColor (5-8), pFrame (9).
class T2dParticleRenderer : public TParticleRenderer {
 public:
  // Particles per draw: their vertex numbers must fit 16-bit indices.
  static constexpr int kMaxBatch = 16384;

  T2dParticleRenderer();
  ~T2dParticleRenderer() override;
  T2dParticleRenderer(const T2dParticleRenderer&) = delete;
  T2dParticleRenderer& operator=(const T2dParticleRenderer&) = delete;

  void Render(const TVec3& origin, float alpha, const TParticleCollection& live, int count) override;
  void SetTexture(std::shared_ptr<TTexture> texture) override;
  void SetOption(const str& name, const float* values) override;
  const float* GetDefaultParticle() const override { return defaultParticle_; }
  int GetParticleSize() const override { return 10; }
  str GetInitScript() const override;

  int GetBlendMode() const { return blendMode_; }
  const std::shared_ptr<TTexture>& GetTexture() const { return texture_; }

 private:
  int blendMode_ = 0;
  TVec2 size_{1, 1};
  float defaultParticle_[10] = {0, 0, 0, -1, 1, 1, 1, 1, 1, 0};
  std::shared_ptr<TTexture> texture_;
  bool brokenIndexedVerts_ = false;
};
