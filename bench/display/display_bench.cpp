// Rasteriser throughput against the memory bus: every benchmark reports its pixel rate and the
// memcpy pixel rate measured in the same run (4-byte pixels, 800 x 600 frames), and their ratio.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <ctime>
#include <cstring>
#include <vector>

#include "winshim/windows.h"

namespace {

constexpr int kW = 800, kH = 600;

double ThreadSeconds() {
  timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return double(ts.tv_sec) + ts.tv_nsec * 1e-9;
}

// Pixels per CPU second that memcpy moves between two 800 x 600 x 4 buffers, measured when asked
// (right after each benchmark, so both see the same machine load): the median of seven rounds.
double MemcpyPixelRate() {
  static std::vector<uint32_t> a(size_t(kW) * kH, 1), b(size_t(kW) * kH, 2);
  std::vector<double> rates;
  for (int round = 0; round < 7; ++round) {
    const double t0 = ThreadSeconds();
    const int reps = 20;
    for (int i = 0; i < reps; ++i) {
      std::memcpy(i & 1 ? a.data() : b.data(), i & 1 ? b.data() : a.data(), a.size() * 4);
      benchmark::ClobberMemory();
    }
    rates.push_back(reps * double(a.size()) / (ThreadSeconds() - t0));
  }
  std::sort(rates.begin(), rates.end());
  return rates[rates.size() / 2];
}

struct TLVertex {
  float x, y, z, rhw;
  DWORD diffuse, specular;
  float u, v;
};
constexpr DWORD kFvf = D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_SPECULAR | D3DFVF_TEX1;

// A device on an 800 x 600 X8R8G8B8 target with the engine's 2D states.
class Scene {
 public:
  Scene() {
    DirectDrawCreateEx(nullptr, reinterpret_cast<void**>(&dd_), IID_IDirectDraw7, nullptr);
    dd_->SetCooperativeLevel(nullptr, DDSCL_NORMAL);
    target_ = Surface(kW, kH, 32, false, DDSCAPS_OFFSCREENPLAIN | DDSCAPS_3DDEVICE);
    dd_->QueryInterface(IID_IDirect3D7, reinterpret_cast<void**>(&d3d_));
    d3d_->CreateDevice(IID_IDirect3DTnLHalDevice, target_, &dev_);
    dev_->SetRenderState(D3DRENDERSTATE_LIGHTING, FALSE);
    dev_->SetRenderState(D3DRENDERSTATE_CULLMODE, D3DCULL_NONE);
    dev_->SetRenderState(D3DRENDERSTATE_ZENABLE, FALSE);
    dev_->SetRenderState(D3DRENDERSTATE_CLIPPING, FALSE);
    dev_->SetRenderState(D3DRENDERSTATE_ALPHATESTENABLE, TRUE);
    dev_->SetRenderState(D3DRENDERSTATE_ALPHAREF, 1);
    dev_->SetRenderState(D3DRENDERSTATE_ALPHAFUNC, D3DCMP_GREATEREQUAL);
    dev_->SetRenderState(D3DRENDERSTATE_SRCBLEND, D3DBLEND_SRCALPHA);
    dev_->SetRenderState(D3DRENDERSTATE_DESTBLEND, D3DBLEND_INVSRCALPHA);
    dev_->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
    dev_->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
    dev_->SetTextureStageState(0, D3DTSS_ADDRESSU, D3DTADDRESS_CLAMP);
    dev_->SetTextureStageState(0, D3DTSS_ADDRESSV, D3DTADDRESS_CLAMP);
  }
  ~Scene() {
    dev_->SetTexture(0, nullptr);
    for (auto* s : textures_) s->Release();
    dev_->Release();
    d3d_->Release();
    target_->Release();
    dd_->Release();
  }

  // A texture with a pattern; alpha varies when asked (0 in a border, graded inside).
  IDirectDrawSurface7* Texture(int w, int h, bool alpha) {
    IDirectDrawSurface7* t = Surface(w, h, 32, true, DDSCAPS_TEXTURE);
    DDSURFACEDESC2 d;
    std::memset(&d, 0, sizeof d);
    d.dwSize = sizeof d;
    t->Lock(nullptr, &d, DDLOCK_WAIT, nullptr);
    for (int y = 0; y < h; ++y) {
      auto* row = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(d.lpSurface) + y * d.lPitch);
      for (int x = 0; x < w; ++x) {
        uint32_t a = 255;
        if (alpha) a = (x < 4 || y < 4 || x >= w - 4 || y >= h - 4) ? 0 : uint32_t((x * 7 + y * 3) & 255);
        row[x] = a << 24 | uint32_t(x * 3 & 255) << 16 | uint32_t(y * 5 & 255) << 8 | uint32_t((x ^ y) & 255);
      }
    }
    t->Unlock(nullptr);
    textures_.push_back(t);
    return t;
  }

  void Quad(float l, float t, float r, float b, DWORD color, float u1 = 1, float v1 = 1) {
    TLVertex q[4] = {{l - 0.5f, t - 0.5f, 0, 1, color, 0, 0, 0},
                     {r - 0.5f, t - 0.5f, 0, 1, color, 0, u1, 0},
                     {r - 0.5f, b - 0.5f, 0, 1, color, 0, u1, v1},
                     {l - 0.5f, b - 0.5f, 0, 1, color, 0, 0, v1}};
    dev_->DrawPrimitive(D3DPT_TRIANGLEFAN, kFvf, q, 4, 0);
  }

  IDirect3DDevice7* dev() { return dev_; }

 private:
  IDirectDrawSurface7* Surface(int w, int h, int bits, bool alpha, DWORD caps) {
    DDSURFACEDESC2 d;
    std::memset(&d, 0, sizeof d);
    d.dwSize = sizeof d;
    d.dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT | DDSD_PIXELFORMAT;
    d.dwWidth = DWORD(w);
    d.dwHeight = DWORD(h);
    d.ddpfPixelFormat.dwSize = sizeof(DDPIXELFORMAT);
    d.ddpfPixelFormat.dwFlags = DDPF_RGB | (alpha ? DDPF_ALPHAPIXELS : 0);
    d.ddpfPixelFormat.dwRGBBitCount = DWORD(bits);
    d.ddpfPixelFormat.dwRBitMask = 0xFF0000;
    d.ddpfPixelFormat.dwGBitMask = 0xFF00;
    d.ddpfPixelFormat.dwBBitMask = 0xFF;
    d.ddpfPixelFormat.dwRGBAlphaBitMask = alpha ? 0xFF000000u : 0;
    d.ddsCaps.dwCaps = caps | DDSCAPS_SYSTEMMEMORY;
    IDirectDrawSurface7* s = nullptr;
    dd_->CreateSurface(&d, &s, nullptr);
    return s;
  }

  IDirectDraw7* dd_ = nullptr;
  IDirect3D7* d3d_ = nullptr;
  IDirect3DDevice7* dev_ = nullptr;
  IDirectDrawSurface7* target_ = nullptr;
  std::vector<IDirectDrawSurface7*> textures_;
};

void Report(benchmark::State& state, double pixelsPerIteration) {
  const double memcpyRate = MemcpyPixelRate();
  state.counters["pixels/s"] = benchmark::Counter(pixelsPerIteration, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["memcpy_GB/s"] = memcpyRate * 4 / 1e9;
  // Filled in after the run: the rate relative to memcpy's.
  state.counters["ratio_to_memcpy"] =
      benchmark::Counter(pixelsPerIteration / memcpyRate, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_Memcpy(benchmark::State& state) {
  std::vector<uint32_t> a(size_t(kW) * kH, 1), b(size_t(kW) * kH, 2);
  for (auto _ : state) {
    std::memcpy(b.data(), a.data(), a.size() * 4);
    benchmark::ClobberMemory();
  }
  Report(state, double(kW) * kH);
}
BENCHMARK(BM_Memcpy);

// The background of every frame: an opaque 800 x 600 texture drawn 1:1 with point sampling
// (state.range(0) 1: with the engine's linear filter).
void BM_OpaqueTexturedQuad(benchmark::State& state) {
  Scene s;
  IDirectDrawSurface7* tex = s.Texture(kW, kH, false);
  s.dev()->SetTexture(0, tex);
  const DWORD filter = state.range(0) ? D3DTFG_LINEAR : D3DTFG_POINT;
  s.dev()->SetTextureStageState(0, D3DTSS_MAGFILTER, filter);
  s.dev()->SetTextureStageState(0, D3DTSS_MINFILTER, filter);
  s.dev()->SetRenderState(D3DRENDERSTATE_ALPHABLENDENABLE, FALSE);
  for (auto _ : state) {
    s.dev()->BeginScene();
    s.Quad(0, 0, kW, kH, 0xFFFFFFFF);
    s.dev()->EndScene();
  }
  Report(state, double(kW) * kH);
}
BENCHMARK(BM_OpaqueTexturedQuad)->ArgName("linear")->Arg(0)->Arg(1);

// The same quad from a 512 x 512 texture, so every pixel goes through the stepping sampler.
void BM_OpaqueScaledPointQuad(benchmark::State& state) {
  Scene s;
  IDirectDrawSurface7* tex = s.Texture(512, 512, false);
  s.dev()->SetTexture(0, tex);
  s.dev()->SetRenderState(D3DRENDERSTATE_ALPHABLENDENABLE, FALSE);
  for (auto _ : state) {
    s.dev()->BeginScene();
    s.Quad(0, 0, kW, kH, 0xFFFFFFFF);
    s.dev()->EndScene();
  }
  Report(state, double(kW) * kH);
}
BENCHMARK(BM_OpaqueScaledPointQuad);

// 500 alpha-blended 64 x 64 sprites at texel-exact positions; state.range(0): the linear filter
// the engine's 2D drawing uses (exact texel centres give the same pixels as point sampling).
void BM_BlendedSprites(benchmark::State& state) {
  Scene s;
  IDirectDrawSurface7* tex = s.Texture(64, 64, true);
  s.dev()->SetTexture(0, tex);
  const DWORD filter = state.range(0) ? D3DTFG_LINEAR : D3DTFG_POINT;
  s.dev()->SetTextureStageState(0, D3DTSS_MAGFILTER, filter);
  s.dev()->SetTextureStageState(0, D3DTSS_MINFILTER, filter);
  s.dev()->SetRenderState(D3DRENDERSTATE_ALPHABLENDENABLE, TRUE);
  for (auto _ : state) {
    s.dev()->BeginScene();
    for (int i = 0; i < 500; ++i) {
      const float x = float((i * 37) % (kW - 64)), y = float((i * 53) % (kH - 64));
      s.Quad(x, y, x + 64, y + 64, 0xFFFFFFFF);
    }
    s.dev()->EndScene();
  }
  Report(state, 500.0 * 64 * 64);
}
BENCHMARK(BM_BlendedSprites)->ArgName("linear")->Arg(0)->Arg(1);

// Particles: 2000 tinted, fading, linear-filtered 32 x 32 quads from a 16 x 16 texture, blended.
void BM_Particles(benchmark::State& state) {
  Scene s;
  IDirectDrawSurface7* tex = s.Texture(16, 16, true);
  s.dev()->SetTexture(0, tex);
  s.dev()->SetTextureStageState(0, D3DTSS_MAGFILTER, D3DTFG_LINEAR);
  s.dev()->SetTextureStageState(0, D3DTSS_MINFILTER, D3DTFN_LINEAR);
  s.dev()->SetRenderState(D3DRENDERSTATE_ALPHABLENDENABLE, TRUE);
  for (auto _ : state) {
    s.dev()->BeginScene();
    for (int i = 0; i < 2000; ++i) {
      const float x = float((i * 37) % (kW - 32)) + 0.3f, y = float((i * 53) % (kH - 32)) + 0.6f;
      const DWORD tint = DWORD(((i * 7) & 255) << 24 | 0xFFC080);
      s.Quad(x, y, x + 32, y + 32, tint);
    }
    s.dev()->EndScene();
  }
  Report(state, 2000.0 * 32 * 32);
}
BENCHMARK(BM_Particles);

// Untextured full-screen fills: opaque (state.range(0) == 0) and half-transparent.
void BM_UntexturedFill(benchmark::State& state) {
  Scene s;
  s.dev()->SetTexture(0, nullptr);
  const bool blended = state.range(0) != 0;
  s.dev()->SetRenderState(D3DRENDERSTATE_ALPHABLENDENABLE, blended);
  for (auto _ : state) {
    s.dev()->BeginScene();
    s.Quad(0, 0, kW, kH, blended ? 0x80336699 : 0xFF336699);
    s.dev()->EndScene();
  }
  Report(state, double(kW) * kH);
}
BENCHMARK(BM_UntexturedFill)->Arg(0)->Arg(1);

// A 256 x 256 image stretched over the screen with bilinear filtering.
void BM_LinearScaling(benchmark::State& state) {
  Scene s;
  IDirectDrawSurface7* tex = s.Texture(256, 256, false);
  s.dev()->SetTexture(0, tex);
  s.dev()->SetTextureStageState(0, D3DTSS_MAGFILTER, D3DTFG_LINEAR);
  s.dev()->SetTextureStageState(0, D3DTSS_MINFILTER, D3DTFN_LINEAR);
  s.dev()->SetRenderState(D3DRENDERSTATE_ALPHABLENDENABLE, FALSE);
  for (auto _ : state) {
    s.dev()->BeginScene();
    s.Quad(0, 0, kW, kH, 0xFFFFFFFF);
    s.dev()->EndScene();
  }
  Report(state, double(kW) * kH);
}
BENCHMARK(BM_LinearScaling);

}  // namespace
