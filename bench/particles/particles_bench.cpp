// 10,000 live particles of the sample sparkle effect (velocity, gravity, colour fade, expiry),
// updated and drawn through the software device with an 8 x 8 texture. frame_share is the time
// of one update (or update and draw) as a share of a 16.7 ms frame: the targets are at most 0.15
// for the update alone and 0.5 with the draw.
#include <benchmark/benchmark.h>
#include <cstdlib>

#include <chrono>
#include <memory>
#include <vector>

#include "display/TDxDisplayHandler.h"
#include "display/TRenderer.h"
#include "gfx/TTexture.h"
#include "particles/TLuaParticleSystem.h"
#include "particles/TParticleCollection.h"
#include "particles/TParticleRenderer.h"
#include "platform_app/TestPlatform.h"
#include "scripting/TScript.h"
#include "winshim/testing.h"
#include "winshim/windows.h"

namespace {

constexpr int kParticles = 10000;
constexpr double kFrameSeconds = 0.0167;

struct Scene {
  std::unique_ptr<apptest::TestPlatform> platform;
  std::unique_ptr<TLuaParticleSystem> system;
  std::shared_ptr<TParticleFunction> locus;
  TRenderer* renderer = nullptr;
};

Scene& GetScene() {
  static Scene* scene = [] {
    setenv("WINSHIM_VIDEO", "headless", 1);
    setenv("WINSHIM_AUDIO", "null", 1);
    auto* s = new Scene;
    winshim::testing::SetHeadlessScreenSize(1280, 1024);
    s->platform = std::make_unique<apptest::TestPlatform>("--multiple");
    (*s->platform)->CreateMainWindow();
    SetForegroundWindow(s->platform->impl()->mWindow);
    s->renderer = TRenderer::Get();
    s->renderer->GetDisplayHandler()->SetDisplay(800, 600, false, true, true, false);
    s->system = std::make_unique<TLuaParticleSystem>();
    const float at[2] = {400, 300};
    s->locus = MakePushFunction(at, 2);
    s->system->RegisterParam("dLocus", s->locus.get());
    // The sample's tunable values scaled up to a pool of 10,000.
    s->system->GetScript()->DoLuaString("function GUI_Slider(d) return d * 25 end");
    s->system->Load((std::string("::") + QV_CONTENT_STAGE + "/fx/sparkle.lua").c_str());
    std::vector<uint32_t> px(64, 0xFFFFFFFFu);
    s->system->GetRenderer()->SetTexture(TTexture::CreateFromPixels(8, 8, px.data(), true));
    return s;
  }();
  return *scene;
}

// Tops the pool up to 10,000 live particles: the measured part never spawns more than a frame's worth.
void Refill(Scene& s) {
  const int missing = kParticles - s.system->GetCollection()->GetCount();
  if (missing > 0) s.system->CreateParticles(float(missing));
}

void Frame(benchmark::State& state, bool draw) {
  Scene& s = GetScene();
  for (auto _ : state) {
    Refill(s);
    const auto start = std::chrono::steady_clock::now();
    s.system->Update(16);
    if (draw) {
      s.renderer->BeginDraw(false);
      s.renderer->Begin2d();
      s.system->Render(TVec3(0, 0, 0));
      s.renderer->End2d();
      s.renderer->EndDraw(false);
    }
    const auto stop = std::chrono::steady_clock::now();
    state.SetIterationTime(std::chrono::duration<double>(stop - start).count());
  }
  state.counters["live"] = double(s.system->GetCollection()->GetCount());
  state.counters["frame_share"] =
      benchmark::Counter(double(state.iterations()) * kFrameSeconds, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["target"] = draw ? 0.5 : 0.15;
}

void BM_ParticleUpdate(benchmark::State& state) { Frame(state, false); }
void BM_ParticleUpdateAndDraw(benchmark::State& state) { Frame(state, true); }

BENCHMARK(BM_ParticleUpdate)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParticleUpdateAndDraw)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
