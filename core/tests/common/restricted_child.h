#pragma once

// Runs a piece of a test in a forked child process whose kernel rights are narrowed, to
// show how the code behaves where a file system or the permissions refuse it. The work's
// return value is the child's exit status; kUnsupported when the restriction cannot be
// set up here (the test should then skip).

#include <functional>

namespace yorl::testing {

inline constexpr int kUnsupported = 77;

// Every hard link (link, linkat) fails with EPERM, as on FAT or many FUSE file systems.
int run_without_hard_links(const std::function<int()>& work);

// File permissions hold for the child even when the tests run as root (the capabilities
// that override them are dropped).
int run_with_file_permissions(const std::function<int()>& work);

}  // namespace yorl::testing
