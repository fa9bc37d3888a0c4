#include "files/mapguard.h"

#include <setjmp.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <mutex>

// How it holds together:
// - One SIGBUS handler for the process, installed on the first guarded read. It replaces whatever
//   was there (the sanitizer runtimes install their own) and keeps it to pass on every bus error
//   that is not a guarded read's.
// - The recovery point is a plain pointer in thread-local storage with the initial-exec model, so
//   the handler reads it with one load from the thread pointer: no lazy allocation of thread-local
//   blocks inside a signal handler. A fault belongs to the guarded read only when it was raised by
//   the kernel on the faulting thread, inside the guarded range (widened to whole pages).
// - siglongjmp leaves the handler and the copy under way. That is sound because the interrupted
//   code is a memcpy or a byte loop (async-signal-safe, no locks, no allocation) and no C++ object
//   with a destructor lives between the recovery point and the fault.
// - The jump does not restore the signal mask (sigsetjmp without it costs no system call per read),
//   so the handler unblocks SIGBUS itself before jumping: the kernel blocked it for the handler.
namespace {

struct RecoveryPoint {
  sigjmp_buf jump;
  uintptr_t begin;
  uintptr_t end;
};

thread_local RecoveryPoint* tRecovery __attribute__((tls_model("initial-exec"))) = nullptr;

struct sigaction gPrevious;  // filled before the handler is installed, never changed afterwards
uintptr_t gPageMask = ~static_cast<uintptr_t>(4095);

void PassOn(int sig, siginfo_t* info, void* context) {
  if (gPrevious.sa_flags & SA_SIGINFO) {
    if (gPrevious.sa_sigaction) gPrevious.sa_sigaction(sig, info, context);
    return;
  }
  if (gPrevious.sa_handler != SIG_DFL && gPrevious.sa_handler != SIG_IGN) {
    gPrevious.sa_handler(sig);
    return;
  }
  // The default action: a real fault recurs when the instruction runs again; a sent signal is
  // raised again and delivered once this handler returns.
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  sigaction(sig, &fallback, nullptr);
  if (info->si_code <= 0) raise(sig);
}

void OnBusError(int sig, siginfo_t* info, void* context) {
  RecoveryPoint* point = tRecovery;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  const uintptr_t at = reinterpret_cast<uintptr_t>(info->si_addr);
  if (point && info->si_code > 0 && at >= point->begin && at < point->end) {
    tRecovery = nullptr;
    sigset_t bus;
    sigemptyset(&bus);
    sigaddset(&bus, SIGBUS);
    pthread_sigmask(SIG_UNBLOCK, &bus, nullptr);
    siglongjmp(point->jump, 1);
  }
  PassOn(sig, info, context);
}

void InstallHandler() {
  static std::once_flag once;
  std::call_once(once, [] {
    const long page = sysconf(_SC_PAGESIZE);
    if (page > 0) gPageMask = ~static_cast<uintptr_t>(page - 1);
    sigaction(SIGBUS, nullptr, &gPrevious);
    struct sigaction handler {};
    handler.sa_sigaction = OnBusError;
    handler.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&handler.sa_mask);
    sigaction(SIGBUS, &handler, nullptr);
  });
}

}  // namespace

bool RunGuardedMappedRead(const void* begin, size_t length, void (*read)(void* context), void* context) {
  InstallHandler();
  RecoveryPoint point;
  const uintptr_t from = reinterpret_cast<uintptr_t>(begin);
  point.begin = from & gPageMask;
  point.end = ((from + length) + ~gPageMask) & gPageMask;
  if (sigsetjmp(point.jump, 0) != 0) return false;  // the handler cleared tRecovery
  tRecovery = &point;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  read(context);
  std::atomic_signal_fence(std::memory_order_seq_cst);
  tRecovery = nullptr;
  return true;
}
