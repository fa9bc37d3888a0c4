// What a program undoes when it ends without its own teardown (a lost display, a second end
// signal): the functions its parts added, run once by whichever way of ending comes first. Another
// way of ending at the same moment waits for them instead of ending the program half-way through.
#include <atomic>
#include <chrono>
#include <iterator>
#include <mutex>
#include <thread>
#include <vector>

#include "winshim/process.h"

namespace winshim {

namespace {

struct EndFunction {
  AbruptEndFunction function;
  void* context;
};

// Never destroyed: the program ends while the functions run, with the lock still held. Never held
// across a call into Xlib or a wait, so the thread that meets the end cannot hold it already; the
// wait for it is bounded all the same.
std::timed_mutex& FunctionsMu() {
  static auto* mu = new std::timed_mutex();
  return *mu;
}
std::vector<EndFunction>& Functions() {
  static auto* functions = new std::vector<EndFunction>();
  return *functions;
}
std::atomic_flag gStarted = ATOMIC_FLAG_INIT;
std::atomic<bool> gDone{false};

}  // namespace

void AddAbruptEndFunction(AbruptEndFunction function, void* context) {
  if (!function) return;
  std::lock_guard<std::timed_mutex> lock(FunctionsMu());
  Functions().push_back({function, context});
}

void RemoveAbruptEndFunction(AbruptEndFunction function, void* context) {
  std::lock_guard<std::timed_mutex> lock(FunctionsMu());
  std::vector<EndFunction>& functions = Functions();
  for (auto it = functions.rbegin(); it != functions.rend(); ++it) {
    if (it->function == function && it->context == context) {
      functions.erase(std::next(it).base());
      return;
    }
  }
}

void RunAbruptEndFunctions() {
  if (gStarted.test_and_set()) {
    // Each function bounds its own waits; this bound is for one that does not.
    for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
         !gDone.load() && std::chrono::steady_clock::now() < until;)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return;
  }
  if (FunctionsMu().try_lock_for(std::chrono::seconds(2))) {
    const std::vector<EndFunction>& functions = Functions();
    for (auto it = functions.rbegin(); it != functions.rend(); ++it) it->function(it->context);
    // Kept to the end: a library removing its function waits here instead of unmapping its code.
  }
  gDone.store(true);
}

}  // namespace winshim
