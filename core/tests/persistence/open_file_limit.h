#pragma once

// Lowers this process's limit of open files for the life of the guard. The limit is a number
// no new descriptor may reach, so the descriptors already open count against it too.

#include <sys/resource.h>

namespace yorl::testing {

class OpenFileLimit {
 public:
  explicit OpenFileLimit(rlim_t soft) {
    if (::getrlimit(RLIMIT_NOFILE, &saved_) != 0) return;
    rlimit lowered = saved_;
    lowered.rlim_cur = soft;
    set_ = ::setrlimit(RLIMIT_NOFILE, &lowered) == 0;
  }
  OpenFileLimit(const OpenFileLimit&) = delete;
  OpenFileLimit& operator=(const OpenFileLimit&) = delete;
  ~OpenFileLimit() {
    if (set_) ::setrlimit(RLIMIT_NOFILE, &saved_);
  }
  bool set() const { return set_; }

 private:
  rlimit saved_{};
  bool set_ = false;
};

}  // namespace yorl::testing
