/*
 * Counts distinct key events against a ring of the latest timed ones, so a repeat is recognised
 * until 256 newer entries have overwritten it.
 */
#include "typed_keys.h"

#include <algorithm>

namespace yorl::shell {

bool TypedKeys::count(bool press, std::uint32_t keycode, std::uint32_t time) {
  if (time != 0) {
    const auto end = recent_.begin() + static_cast<std::ptrdiff_t>(held_);
    const bool again = std::any_of(recent_.begin(), end, [&](const Seen& seen) {
      return seen.press == press && seen.keycode == keycode && seen.time == time;
    });
    if (again) return false;
    recent_[next_] = Seen{press, keycode, time};
    next_ = (next_ + 1) % kRemembered;
    held_ = std::min(held_ + 1, kRemembered);
  }
  ++total_;
  return true;
}

void TypedKeys::reset() {
  // Old entries stay in the array, but with held_ at zero none is searched.
  held_ = 0;
  next_ = 0;
  total_ = 0;
}

}  // namespace yorl::shell
