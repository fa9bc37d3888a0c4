// The vector rasteriser against FreeType, and on the screen through the software device.
//
// Glyphs/<px>: every printable Latin-1 glyph of the built-in font rasterised into a locked memory
// texture with the glyph cache cleared first, against FreeType rendering the same glyphs of DejaVu
// Sans at the same pixel size (FT_Load_Glyph without hinting, FT_Render_Glyph in normal mode),
// measured in the same run. Counter "ratio" is our glyph rate over FreeType's (target: at least 1);
// "cached_glyphs_per_s" is the replay rate of the same glyphs from the cache.
// ScreenFrame: 2,000 cached 16 px glyphs drawn on an 800 x 600 screen as line lists through the
// software device; counter "frame_share" is the text's time over a 16.7 ms frame (target: at most
// 0.25), without the frame's own clear and present.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <vector>

#include <ft2build.h>
#include FT_FREETYPE_H

#include "display/TRenderer.h"
#include "gfx/TTexture.h"
#include "platform_app/TestPlatform.h"
#include "text/TQvMiniVecDraw.h"
#include "text/TVecFont.h"
#include "text/builtinfont.h"
#include "winshim/windows.h"

namespace {

[[maybe_unused]] const bool kHeadless = [] {
  return setenv("WINSHIM_VIDEO", "headless", 0) == 0 && setenv("WINSHIM_AUDIO", "null", 0) == 0;
}();

double ThreadSeconds() {
  timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

// The platform with an 800 x 600 display, its calibrated rasteriser and the built-in font.
struct Stage {
  Stage() : platform("--multiple"), font(std::vector<uint8_t>(GetBuiltinFont().begin(), GetBuiltinFont().end())) {
    platform->CreateMainWindow();
    platform.impl()->SetDisplayMode(800, 600, false);
    draw = platform.impl()->mVectorDraw;
    for (unsigned c = 0x20; c <= 0xFF; ++c)
      if ((c < 0x7F || c >= 0xA0) && font.FindGlyph(c) >= 0) {
        codes.push_back(c);
        outlines.push_back(font.GetOutline(font.FindGlyph(c)));
      }
  }
  float Scale(int px) const {
    return TVecFont::GetBodyFraction() * float(px) * 4.0f / (font.GetAscent() + font.GetDescent());
  }
  apptest::TestPlatform platform;
  TVecFont font;
  TQvMiniVecDraw* draw = nullptr;
  std::vector<unsigned> codes;
  // The glyphs' outlines, looked up once as FreeType's glyph indices are.
  std::vector<const uint8_t*> outlines;
};

Stage& GetStage() {
  static Stage* stage = new Stage();
  return *stage;
}

// Draws every glyph once into the target, on a grid of cells of the pixel size.
void DrawAll(Stage& s, const std::shared_ptr<TTexture>& target, int px) {
  TQvMiniVecDraw& d = *s.draw;
  d.scaleX = d.scaleY = s.Scale(px);
  d.BeginText(0, float(px), target);
  const int perRow = 256 / px - 1, rows = 256 / px - 1;
  for (size_t i = 0; i < s.outlines.size(); ++i) {
    const int row = int(i / size_t(perRow)) % rows;
    d.DrawOutline(s.outlines[i], int(i % size_t(perRow)) * px * 4, row * px * 4);
  }
  d.Flush();
}

// FreeType's glyphs per CPU second for the same glyphs at the same size: the median of five rounds.
double FreeTypeRate(const std::vector<unsigned>& codes, int px) {
  static FT_Library lib = nullptr;
  static FT_Face face = nullptr;
  if (!lib && (FT_Init_FreeType(&lib) || FT_New_Face(lib, DEJAVU_SANS, 0, &face))) std::abort();
  FT_Set_Pixel_Sizes(face, 0, FT_UInt(px));
  std::vector<FT_UInt> indices;
  for (unsigned c : codes) indices.push_back(FT_Get_Char_Index(face, c));
  std::vector<double> rates;
  for (int round = 0; round < 5; ++round) {
    const double t0 = ThreadSeconds();
    long n = 0;
    while (ThreadSeconds() - t0 < 0.05) {
      for (FT_UInt g : indices) {
        if (FT_Load_Glyph(face, g, FT_LOAD_NO_HINTING) || FT_Render_Glyph(face->glyph, FT_RENDER_MODE_NORMAL))
          std::abort();
        benchmark::DoNotOptimize(face->glyph->bitmap.buffer);
      }
      n += long(indices.size());
    }
    rates.push_back(double(n) / (ThreadSeconds() - t0));
  }
  std::sort(rates.begin(), rates.end());
  return rates[rates.size() / 2];
}

void BM_Glyphs(benchmark::State& state) {
  Stage& s = GetStage();
  const int px = int(state.range(0));
  // A text texture of a common size: glyphs past its bottom wrap to its top.
  auto target = TTexture::CreateBlank(256, 256, true);
  if (!target) {
    state.SkipWithError("no texture");
    return;
  }
  s.draw->copyMode = false;
  s.draw->SetColor(1, TColor(1, 1, 1, 1), 1.0f);
  for (auto _ : state) {
    s.draw->ClearCache();
    DrawAll(s, target, px);
  }
  const double glyphs = double(state.iterations()) * double(s.codes.size());
  state.SetItemsProcessed(int64_t(glyphs));
  // The cached replay of the same glyphs.
  DrawAll(s, target, px);
  const double t0 = ThreadSeconds();
  int rounds = 0;
  while (ThreadSeconds() - t0 < 0.2) {
    DrawAll(s, target, px);
    ++rounds;
  }
  const double cached = double(rounds) * double(s.codes.size()) / (ThreadSeconds() - t0);
  s.draw->EndText();
  const double ft = FreeTypeRate(s.codes, px);
  state.counters["glyphs_per_s"] = benchmark::Counter(glyphs, benchmark::Counter::kIsRate);
  state.counters["freetype_glyphs_per_s"] = ft;
  state.counters["cached_glyphs_per_s"] = cached;
  state.counters["ratio"] = benchmark::Counter(glyphs / ft, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Glyphs)->Arg(16)->Arg(48)->Unit(benchmark::kMicrosecond)->MinTime(1.0);

void BM_ScreenFrame(benchmark::State& state) {
  Stage& s = GetStage();
  TRenderer* r = TRenderer::Get();
  TQvMiniVecDraw& d = *s.draw;
  constexpr int kPx = 16, kGlyphs = 2000;
  d.scaleX = d.scaleY = s.Scale(kPx);
  d.SetColor(1, TColor(1, 1, 0.8f, 1), 1.0f);
  // The text only: the frame around it (clearing, presenting) is not counted.
  auto text = [&] {
    d.BeginText(0, float(kPx), nullptr);
    // 80 columns of 10 pixels by 25 lines of 24: a full screen of text.
    for (int i = 0; i < kGlyphs; ++i)
      d.DrawOutline(s.outlines[size_t(i) % s.outlines.size()], (i % 80) * 10 * 4, (i / 80) * 24 * 4);
    d.EndText();
  };
  auto begin = [&] {
    if (!r->BeginDraw(false) || !r->Begin2d()) std::abort();
  };
  auto end = [&] {
    r->End2d();
    r->EndDraw(false);
  };
  begin();
  text();  // fills the cache
  end();
  const long spans = d.GetStats().spans;
  begin();
  text();
  end();
  state.counters["spans_per_frame"] = double(d.GetStats().spans - spans);
  for (auto _ : state) {
    state.PauseTiming();
    begin();
    state.ResumeTiming();
    text();
    state.PauseTiming();
    end();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kGlyphs);
  state.counters["frame_share"] =
      benchmark::Counter(0.0167, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ScreenFrame)->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace
