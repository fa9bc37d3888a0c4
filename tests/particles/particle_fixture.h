// Particle tests run on the real stack (platform, renderer and software device headless) with
// real script states; the shared generator is seeded so random functions repeat.
#pragma once
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/ConfigMap.h"
#include "gfx/anim_fixture.h"
#include "lua.h"
#include "particles/TLuaParticleSystem.h"
#include "particles/TParticleCollection.h"
#include "scripting/TScript.h"

namespace particletest {

class ParticleFixture : public animtest::AnimFixture {
 protected:
  std::unique_ptr<TLuaParticleSystem> NewSystem() {
    auto s = std::make_unique<TLuaParticleSystem>();
    TLuaParticleSystem::SeedRandom(1234);
    return s;
  }
  static double Global(TLuaParticleSystem& s, const char* name) {
    lua_State* L = s.GetScript()->GetState();
    lua_getglobal(L, name);
    const double v = lua_isnumber(L, -1) ? lua_tonumber(L, -1) : -12345.0;
    lua_pop(L, 1);
    return v;
  }
  static int GlobalType(TLuaParticleSystem& s, const char* name) {
    lua_State* L = s.GetScript()->GetState();
    lua_getglobal(L, name);
    const int t = lua_type(L, -1);
    lua_pop(L, 1);
    return t;
  }
  static std::vector<std::string> ClassNames(const TParticleStream& stream) {
    std::vector<std::string> names;
    for (const auto& e : stream) names.push_back(e.function->GetClassName());
    return names;
  }
  bool LoggedPart(const std::string& part) const {
    for (const auto& l : log_)
      if (l.find(part) != std::string::npos) return true;
    return false;
  }
};

}  // namespace particletest
