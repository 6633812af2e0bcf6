/*
 * Writes a UTC time as text: the clock overload splits its time point into whole seconds and
 * nanoseconds and passes both to the overload that checks ranges and prints.
 */
#include "support/rfc3339.h"

#include <cstdio>

namespace yorl::support {

std::string format_rfc3339_utc(std::chrono::sys_seconds at, std::uint32_t nanoseconds) {
  using namespace std::chrono;
  // Rounds down, not toward zero, so the time of day stays positive before 1970: -1 s gives
  // 1969-12-31 and 23:59:59.
  const auto day = floor<days>(at);
  const year_month_day date{day};
  const int year = static_cast<int>(date.year());
  if (year < 0 || year > 9999 || nanoseconds >= 1'000'000'000u) return {};
  const hh_mm_ss<seconds> clock{at - day};

  char text[48];
  int length =
      std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d", year, static_cast<unsigned>(date.month()),
                    static_cast<unsigned>(date.day()), static_cast<int>(clock.hours().count()),
                    static_cast<int>(clock.minutes().count()), static_cast<int>(clock.seconds().count()));
  std::string out(text, static_cast<std::size_t>(length));
  if (nanoseconds != 0) {
    length = std::snprintf(text, sizeof text, ".%09u", static_cast<unsigned>(nanoseconds));
    // Nonzero nanoseconds guarantee a nonzero digit that stops the trim: 120,000,000 prints
    // ".120000000" and ends as ".12".
    std::string digits(text, static_cast<std::size_t>(length));
    while (digits.back() == '0') digits.pop_back();
    out += digits;
  }
  out.push_back('Z');
  return out;
}

std::string format_rfc3339_utc(std::chrono::system_clock::time_point at) {
  using namespace std::chrono;
  // Rounding down here too keeps the remainder within 0 to 999,999,999, the range the other
  // overload accepts.
  const auto whole = floor<seconds>(at);
  const auto nanos = duration_cast<nanoseconds>(at - whole).count();
  return format_rfc3339_utc(sys_seconds(whole.time_since_epoch()), static_cast<std::uint32_t>(nanos));
}

}  // namespace yorl::support
