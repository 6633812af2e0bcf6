#pragma once

// RFC 3339 time text in UTC: "2026-12-16T05:45:22Z", with the fraction of the second written
// only when there is one, as up to nine digits without trailing zeros ("…:22.12Z" for
// 120 ms, "…:22.000000005Z" for 5 ns).

#include <chrono>
#include <cstdint>
#include <string>

namespace yorl::support {

// `nanoseconds` past the whole second `at` (below 1,000,000,000). The empty text for a year
// that four digits cannot write (before 0000 or after 9999).
std::string format_rfc3339_utc(std::chrono::sys_seconds at, std::uint32_t nanoseconds = 0);

// The same for a time point of the system clock.
std::string format_rfc3339_utc(std::chrono::system_clock::time_point at);

}  // namespace yorl::support
