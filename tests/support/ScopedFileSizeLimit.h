#pragma once
// Caps the size of the regular files this process writes (RLIMIT_FSIZE), so
// that a write past the cap fails with EFBIG much as one on a full disk fails,
// even for root, which a read-only mode would not stop. SIGXFSZ, which such a
// write would otherwise raise, is ignored meanwhile. Both are restored when the
// object goes. The cap holds for every thread of the process.
#include <signal.h>
#include <sys/resource.h>

namespace mqtest {

class ScopedFileSizeLimit {
 public:
  explicit ScopedFileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &saved_);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGXFSZ, &ignore, &savedAction_);
    rlimit capped = saved_;
    capped.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &capped);
  }
  ~ScopedFileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &saved_);
    sigaction(SIGXFSZ, &savedAction_, nullptr);
  }
  ScopedFileSizeLimit(const ScopedFileSizeLimit&) = delete;
  ScopedFileSizeLimit& operator=(const ScopedFileSizeLimit&) = delete;

 private:
  rlimit saved_{};
  struct sigaction savedAction_ {};
};

}  // namespace mqtest
