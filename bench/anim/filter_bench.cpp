// Pixel filters on raw images: Stack Blur at three radii and the B-spline resampler at two
// factors. Each reports megapixels per second and its ratio to the pixel rate of memcpy of the
// same source image, measured in the same run (blur: source pixels through both passes;
// resampler: destination pixels).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <random>
#include <vector>

#include "anim/BFilter.h"

namespace {

std::vector<uint32_t> Image(int w, int h) {
  std::mt19937 rng(1);
  std::vector<uint32_t> px(size_t(w) * size_t(h));
  for (uint32_t& p : px) p = uint32_t(rng());
  return px;
}

// Pixels per second of memcpy of the image, best of several copies.
double MemcpyPixelRate(const std::vector<uint32_t>& src) {
  std::vector<uint32_t> dst(src.size());
  double best = 1e30;
  for (int i = 0; i < 20; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    std::memcpy(dst.data(), src.data(), src.size() * sizeof(uint32_t));
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  return double(src.size()) / best;
}

// Rates over the timed loop, measured here so that the ratio is a plain number.
class RateMeter {
 public:
  RateMeter() : start_(std::chrono::steady_clock::now()) {}
  void Report(benchmark::State& state, double pixelsPerRun, double memcpyRate) const {
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    const double rate = pixelsPerRun * double(state.iterations()) / seconds;
    state.counters["Mpx_per_s"] = rate * 1e-6;
    state.counters["pct_of_memcpy"] = rate * 100.0 / memcpyRate;
  }

 private:
  std::chrono::steady_clock::time_point start_;
};

void BM_StackBlur(benchmark::State& state) {
  const int size = 1024;
  const auto src = Image(size, size);
  std::vector<uint32_t> dst(src.size());
  const double memcpyRate = MemcpyPixelRate(src);
  auto blur = BRefPtr<BBlur>::Adopt(new BBlur(float(state.range(0))));
  const RateMeter meter;
  for (auto _ : state) {
    blur->Filter(src.data(), size, size, size, size, dst.data());
    benchmark::DoNotOptimize(dst.data());
  }
  meter.Report(state, double(src.size()), memcpyRate);
}
BENCHMARK(BM_StackBlur)->Arg(2)->Arg(8)->Arg(32)->Unit(benchmark::kMillisecond);

// Factor in percent.
void BM_BSpline(benchmark::State& state) {
  const int size = 512;
  const auto src = Image(size, size);
  const float factor = float(state.range(0)) / 100.0f;
  const int out = int(double(factor) * size);
  std::vector<uint32_t> dst(size_t(out) * size_t(out));
  const double memcpyRate = MemcpyPixelRate(src);
  auto scale = BRefPtr<BScale>::Adopt(new BScale(factor, 2));
  const RateMeter meter;
  for (auto _ : state) {
    scale->Filter(src.data(), size, out, size, size, dst.data());
    benchmark::DoNotOptimize(dst.data());
  }
  meter.Report(state, double(dst.size()), memcpyRate);
}
BENCHMARK(BM_BSpline)->Arg(200)->Arg(50)->Unit(benchmark::kMillisecond);

}  // namespace
