#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

namespace yorl::support {

// The source of "now" for code whose results depend on the wall clock (history retention,
// expiry). Stores take one in their constructor so that tests can fix the time.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::chrono::system_clock::time_point now() const = 0;
};

// The operating system's wall clock.
class SystemClock final : public Clock {
 public:
  std::chrono::system_clock::time_point now() const override { return std::chrono::system_clock::now(); }
};

// A clock that stays where it is set; for tests.
class FixedClock final : public Clock {
 public:
  explicit FixedClock(std::chrono::system_clock::time_point at) : at_(at) {}
  std::chrono::system_clock::time_point now() const override { return at_; }
  void set(std::chrono::system_clock::time_point at) { at_ = at; }

 private:
  std::chrono::system_clock::time_point at_;
};

// Milliseconds since 1970-01-01 UTC (whole seconds times 1000 plus the sub-second part
// truncated to milliseconds), or nothing for a time before 1970.
std::optional<std::int64_t> unix_millis(std::chrono::system_clock::time_point at);

}  // namespace yorl::support
