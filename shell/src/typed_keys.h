#pragma once

// The count of key events a window gave its page, which the page compares with the keys it has
// seen to know whether keys typed before a pointer press are still on their way. The window is
// handed some key events twice (a modifier's press delivered again, later, with the time it was
// first pressed at), while the page is given each once: a count that took those too ran ahead of
// the page, so a press waited for keys typed after it. An event already counted, by kind, key and
// time, is not counted again. Pure, so that the rule is tested without a window.

#include <array>
#include <cstddef>
#include <cstdint>

namespace yorl::shell {

class TypedKeys {
 public:
  // A key event the window was given; `time` is the window system's time of the event (0 when
  // it has none, and then it is always counted). False when it was counted already.
  bool count(bool press, std::uint32_t keycode, std::uint32_t time);
  std::uint64_t total() const { return total_; }
  void reset();

 private:
  struct Seen {
    bool press = false;
    std::uint32_t keycode = 0;
    std::uint32_t time = 0;
  };
  // A modifier's press comes again within a few dozen events of the first.
  static constexpr std::size_t kRemembered = 256;
  std::array<Seen, kRemembered> recent_{};
  std::size_t next_ = 0;
  std::size_t held_ = 0;
  std::uint64_t total_ = 0;
};

}  // namespace yorl::shell
