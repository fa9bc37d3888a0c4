// The sample game played through the game program (game_driver: marrowbycode's entry and game main
// with a player's input), headless, null audio, each measurement in a process of its own:
//  - BM_ArcadeFrame: one pass of the main loop (update, draw, present at 800 x 600 on the software
//    device) in scene 3_1 with all its items, its ambient animations and pano, the screen's dust
//    motes and a hint marker; main-thread CPU per frame. frame_share is its share of a 16.7 ms
//    frame (target under 0.2), copies the frame's cost in full-screen copies, motes the live
//    particles at the end.
//  - BM_FullScreenCopy: the reference, an opaque 800 x 600 textured copy drawn and presented on
//    the same device in the same run.
//  - BM_StartupToMenu: from posix_spawn to the first presented main-menu frame, with a saved
//    player and the intro clicked away as soon as it shows; ten runs, median reported (target
//    under 200 ms).
//  - BM_WholeGamePeakRss: the peak resident set of the program over a whole arcade game from the
//    first start to the game-over panel (target under 100 MB).
// The counters are plain numbers, not rates.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <numeric>
#include <sstream>
#include <string>
#include <vector>

#include "../common/spawn.h"

namespace {

constexpr double kFrameSeconds = 0.0167;
// The hint marker fades in and out over about 200 frames.
constexpr int kFrames = 200;

// What the driver wrote: each line's first word is the key, the rest its value.
using Result = std::map<std::string, std::string>;

Result ReadResult(const std::string& file) {
  Result out;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) {
    const size_t blank = line.find(' ');
    out[line.substr(0, blank)] = blank == std::string::npos ? "" : line.substr(blank + 1);
  }
  return out;
}

std::vector<double> Numbers(const std::string& text) {
  std::vector<double> out;
  std::istringstream in(text);
  for (double v; in >> v;) out.push_back(v);
  return out;
}

// Runs the driver in `mode` to its end; the result, with "failed" set when it did not get there.
Result Drive(const std::string& scratch, const std::vector<std::string>& args, double limitSeconds,
             benchspawn::Exit* exit = nullptr) {
  const std::string file = scratch + "/result-" + args.front();
  std::remove(file.c_str());
  std::vector<std::string> all = args;
  all.insert(all.begin() + 1, file);
  const pid_t pid = benchspawn::Spawn("game_driver", all, scratch, {"WINSHIM_AUDIO=null"});
  benchspawn::Exit done;
  if (pid) done = benchspawn::Wait(pid, limitSeconds);
  if (exit) *exit = done;
  Result result = ReadResult(file);
  if (!pid || !done.normal) result["failed"] = result.count("stuck") ? "stuck: " + result["stuck"] : "did not finish";
  return result;
}

// The arcade run, made once for both the frame and its reference.
const Result& ArcadeRun() {
  static const Result run = Drive(benchspawn::MakeScratch("arcade"), {"frame", std::to_string(kFrames)}, 600);
  return run;
}

double Mean(const std::vector<double>& v) { return v.empty() ? 0 : std::accumulate(v.begin(), v.end(), 0.0) / double(v.size()); }

// Reports each measured pass as an iteration.
void Replay(benchmark::State& state, const std::vector<double>& ns) {
  size_t i = 0;
  for (auto _ : state) state.SetIterationTime(ns[i++ % ns.size()] * 1e-9);
  state.counters["frame_share"] = Mean(ns) * 1e-9 / kFrameSeconds;
}

void BM_ArcadeFrame(benchmark::State& state) {
  const Result& run = ArcadeRun();
  const std::vector<double> frames = Numbers(run.count("frame_ns") ? run.at("frame_ns") : "");
  const std::vector<double> copies = Numbers(run.count("copy_ns") ? run.at("copy_ns") : "");
  if (run.count("failed") || frames.empty() || copies.empty() || run.at("scene_ok") != "1") {
    state.SkipWithError(run.count("failed") ? run.at("failed").c_str() : "no frames of scene 3_1");
    return;
  }
  Replay(state, frames);
  state.counters["target"] = 0.2;
  state.counters["copies"] = Mean(frames) / Mean(copies);
  std::vector<double> sorted = frames;
  std::sort(sorted.begin(), sorted.end());
  state.counters["p95_share"] = sorted[sorted.size() * 95 / 100] * 1e-9 / kFrameSeconds;
  state.counters["items"] = std::stod(run.at("items"));
  state.counters["ambient"] = std::stod(run.at("ambient"));
  state.counters["hinted"] = std::stod(run.at("hinted"));
  state.counters["motes"] = std::stod(run.at("motes"));
}
BENCHMARK(BM_ArcadeFrame)->Iterations(kFrames)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_FullScreenCopy(benchmark::State& state) {
  const Result& run = ArcadeRun();
  const std::vector<double> copies = Numbers(run.count("copy_ns") ? run.at("copy_ns") : "");
  if (copies.empty()) {
    state.SkipWithError(run.count("failed") ? run.at("failed").c_str() : "no copies");
    return;
  }
  Replay(state, copies);
}
BENCHMARK(BM_FullScreenCopy)->Iterations(kFrames)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_StartupToMenu(benchmark::State& state) {
  // A player of the first start, so that the program comes up as it usually does.
  static const std::string scratch = [] {
    const std::string dir = benchspawn::MakeScratch("startup");
    Drive(dir, {"seed"}, 120);
    return dir;
  }();
  for (auto _ : state) {
    const double start = benchspawn::Now();
    const Result run = Drive(scratch, {"menu"}, 60);
    const std::vector<double> shown = Numbers(run.count("menu_ns") ? run.at("menu_ns") : "");
    if (run.count("failed") || shown.empty()) {
      state.SkipWithError(run.count("failed") ? run.at("failed").c_str() : "no main-menu frame");
      return;
    }
    state.SetIterationTime(shown.front() * 1e-9 - start);
  }
  state.counters["target_ms"] = 200;
}
BENCHMARK(BM_StartupToMenu)
    ->Iterations(1)
    ->Repetitions(10)
    ->ReportAggregatesOnly(true)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void BM_WholeGamePeakRss(benchmark::State& state) {
  for (auto _ : state) {
    const double start = benchspawn::Now();
    benchspawn::Exit exit;
    const Result run = Drive(benchspawn::MakeScratch("wholegame"), {"game"}, 600, &exit);
    if (run.count("failed")) {
      state.SkipWithError(run.at("failed").c_str());
      return;
    }
    state.SetIterationTime(benchspawn::Now() - start);
    state.counters["peak_mb"] = double(exit.peakRssKb) / 1024.0;
    state.counters["target_mb"] = 100;
    state.counters["level"] = std::stod(run.at("level"));
  }
}
BENCHMARK(BM_WholeGamePeakRss)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace
