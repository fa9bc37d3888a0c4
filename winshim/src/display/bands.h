// Large batches drawn as horizontal bands of the target, one band per thread. Each pixel lies in
// exactly one band and meets the batch's primitives in their order there, so the picture is the
// one a single pass draws, pixel for pixel.
#pragma once
#include <functional>

namespace winshim::display {

// How many threads, the caller's included, may draw one batch: 1 draws on the caller alone.
int BandThreads();
// 0 returns to the default (the machine's hardware threads, at most 4).
void SetBandThreads(int threads);

// Calls draw(band) for every band in 0..count-1, on the caller and the workers, and returns when
// every band is drawn. One batch runs at a time.
void ForEachBand(int count, const std::function<void(int band)>& draw);

}  // namespace winshim::display
