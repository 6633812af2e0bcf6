#pragma once
// Line-delimited JSON bodies: the UTF-8 check of the whole body and the walk over its lines.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "content/search/body_source.h"
#include "yorl/base/expected.h"

namespace yorl::content::format {

// Whether the whole body is valid UTF-8 (read failures are passed on).
std::expected<bool, std::string> is_valid_utf8(BodySource& body);
bool is_valid_utf8(std::string_view bytes);

// Whether a line holds only white space (Unicode White_Space).
bool is_blank(std::string_view line);

// Calls visit(line_number, line) for every line: lines end at "\n", a "\r" before it belongs to
// the line break, numbering starts at 1 and counts every line. `visit` answers false to stop.
template <typename Visit>
std::expected<void, std::string> for_each_line(BodySource& body, Visit&& visit) {
  std::string carry;  // a line that crosses a window
  std::uint64_t number = 1;
  bool stopped = false;
  auto emit = [&](std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!visit(number++, line)) stopped = true;
    return !stopped;
  };
  YORL_TRY(for_each_window(body, 0, 4 << 20, [&](std::uint64_t, std::string_view window) {
    std::size_t start = 0;
    while (start <= window.size()) {
      const std::size_t nl = window.find('\n', start);
      if (nl == std::string_view::npos) {
        carry.append(window.substr(start));
        return true;
      }
      if (carry.empty()) {
        if (!emit(window.substr(start, nl - start))) return false;
      } else {
        carry.append(window.substr(start, nl - start));
        const bool go_on = emit(carry);
        carry.clear();
        if (!go_on) return false;
      }
      start = nl + 1;
    }
    return true;
  }));
  if (!stopped) {
    // The text after the last line feed is the last line (empty when the body ends with one).
    std::string_view line(carry);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    visit(number, line);
  }
  return {};
}

}  // namespace yorl::content::format
