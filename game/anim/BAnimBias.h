// Easing curves: reshape a driver's linear progress x in [0, 1].
#pragma once
#include "anim/BRefCounted.h"
#include "base/str.h"

class BAnimBias : public virtual BRefCountedObject {
 public:
  virtual float Bias(float x) = 0;
  float Apply(float x) { return Bias(x); }
};

// sin((x - 1) * pi/2) + 1
class BEaseInSineBias : public BAnimBias {
 public:
  float Bias(float x) override;
};

// sin(x * pi/2)
class BEaseOutSine : public BAnimBias {
 public:
  float Bias(float x) override;
};

// (sin(x * pi - pi/2) + 1) / 2
class BEaseInEaseOutSineBias : public BAnimBias {
 public:
  float Bias(float x) override;
};

// x^p
class BEaseInPower : public BAnimBias {
 public:
  explicit BEaseInPower(float p) : p_(p) {}
  float Bias(float x) override;

 private:
  float p_;
};

// 1 - (1 - x)^p
class BEaseOutPower : public BAnimBias {
 public:
  explicit BEaseOutPower(float p) : p_(p) {}
  float Bias(float x) override;

 private:
  float p_;
};

// The sprite window's ease names, compared exactly: "sinIn", "sinOut", "powerIn", "powerOut";
// any other name is the in-out sine curve. A new curve with the count 1, owned by the caller.
BAnimBias* CreateEase(const str& name);
