// Large batches drawn as horizontal bands of the target, one band per thread. Each pixel lies in
// exactly one band and meets the batch's primitives in their order there, so the picture is the
// one a single pass draws, pixel for pixel.
#pragma once
#include <type_traits>

namespace winshim::display {

// How many threads, the caller's included, may draw one batch: 1 draws on the caller alone.
int BandThreads();
// 0 returns to the default (the machine's hardware threads, at most 4).
void SetBandThreads(int threads);

// Calls draw(context, band) for every band in 0..count-1 (count >= 2), on the caller and the
// workers, and returns when every band is drawn. One batch runs at a time.
void RunBands(int count, void (*draw)(void* context, int band), void* context);

// draw(band) for every band in 0..count-1; one band is drawn on the caller without the workers
// (the short draws of every frame pay nothing for the bands).
template <class F>
void ForEachBand(int count, F&& draw) {
  if (count <= 1) {
    if (count == 1) draw(0);
    return;
  }
  RunBands(count, [](void* f, int band) { (*static_cast<std::remove_reference_t<F>*>(f))(band); }, &draw);
}

}  // namespace winshim::display
