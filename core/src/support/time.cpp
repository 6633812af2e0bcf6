/*
 * Converts a time point to epoch milliseconds, testing the sign first because the cast would turn
 * -0.5 ms into 0.
 */
#include "support/time.h"

namespace yorl::support {

std::optional<std::int64_t> unix_millis(std::chrono::system_clock::time_point at) {
  const auto since = at.time_since_epoch();
  if (since < std::chrono::system_clock::duration::zero()) return std::nullopt;
  return std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
}

}  // namespace yorl::support
