#include "display/bands.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace winshim::display {
namespace {

constexpr int kMaxThreads = 4;

std::atomic<int> g_threads{0};  // 0: the default

int DefaultThreads() {
  static const int n = std::clamp(int(std::thread::hardware_concurrency()), 1, kMaxThreads);
  return n;
}

// Workers sleep until a batch comes and take its bands one at a time, as the caller does.
class Pool {
 public:
  void Run(int count, void (*draw)(void*, int), void* context) {
    std::lock_guard batch(batchMutex_);
    {
      std::lock_guard lock(mutex_);
      try {
        while (int(workers_.size()) < kMaxThreads - 1 && int(workers_.size()) < count - 1)
          workers_.emplace_back([this] { Work(); });
      } catch (const std::system_error&) {
        // No more threads to be had: the bands are shared among those there are.
      }
      draw_ = draw;
      context_ = context;
      count_ = count;
      next_ = 0;
      pending_ = count;
      ++generation_;
    }
    wake_.notify_all();
    Drain();
    std::unique_lock lock(mutex_);
    done_.wait(lock, [&] { return pending_ == 0; });
    draw_ = nullptr;
    context_ = nullptr;
  }

 private:
  void Drain() {
    for (;;) {
      void (*draw)(void*, int);
      void* context;
      int band;
      {
        std::lock_guard lock(mutex_);
        if (next_ >= count_) return;
        band = next_++;
        draw = draw_;  // both stay set while this band is pending
        context = context_;
      }
      draw(context, band);
      std::lock_guard lock(mutex_);
      if (--pending_ == 0) done_.notify_one();
    }
  }

  void Work() {
    unsigned long long seen = 0;
    for (;;) {
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [&] { return generation_ != seen; });
        seen = generation_;
      }
      Drain();
    }
  }

  std::mutex batchMutex_;
  std::mutex mutex_;
  std::condition_variable wake_, done_;
  std::vector<std::thread> workers_;  // never joined: the pool lives as long as the process
  void (*draw_)(void*, int) = nullptr;
  void* context_ = nullptr;
  int count_ = 0, next_ = 0, pending_ = 0;
  unsigned long long generation_ = 0;
};

}  // namespace

int BandThreads() {
  const int n = g_threads.load(std::memory_order_relaxed);
  return n > 0 ? n : DefaultThreads();
}

void SetBandThreads(int threads) { g_threads = std::clamp(threads, 0, kMaxThreads); }

void RunBands(int count, void (*draw)(void*, int), void* context) {
  static Pool* const pool = new Pool;  // reachable for the leak checker, never torn down
  pool->Run(count, draw, context);
}

}  // namespace winshim::display
