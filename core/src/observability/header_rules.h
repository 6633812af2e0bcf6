#pragma once

// The few header rules trace observability applies itself: token names, values without
// control characters, and names compared ignoring ASCII case.

#include <string>
#include <string_view>
#include <vector>

namespace yorl::observability {

// One or more token characters: ASCII letters, digits and !#$%&'*+-.^_`|~.
bool header_token(std::string_view name);
// No byte below 0x20 other than tab, and no 0x7F.
bool header_value_without_controls(std::string_view value);
bool equal_ignoring_ascii_case(std::string_view a, std::string_view b);
std::string ascii_lower(std::string_view text);
// The fields between the "-" of a trace header value: "a-b-" gives "a", "b" and "".
std::vector<std::string_view> split_dashes(std::string_view value);

}  // namespace yorl::observability
