// While alive, the process may not write files beyond a few bytes (RLIMIT_FSIZE; the signal it
// raises is ignored, so writes fail with EFBIG): a save that cannot be written, even as root.
#pragma once
#include <signal.h>
#include <sys/resource.h>

namespace qvtest {

class WriteLimit {
 public:
  explicit WriteLimit(rlim_t bytes = 16) {
    ::getrlimit(RLIMIT_FSIZE, &old_);
    oldHandler_ = ::signal(SIGXFSZ, SIG_IGN);
    rlimit small = old_;
    small.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &small);
  }
  ~WriteLimit() {
    ::setrlimit(RLIMIT_FSIZE, &old_);
    ::signal(SIGXFSZ, oldHandler_);
  }
  WriteLimit(const WriteLimit&) = delete;
  WriteLimit& operator=(const WriteLimit&) = delete;

 private:
  rlimit old_{};
  void (*oldHandler_)(int) = nullptr;
};

}  // namespace qvtest
