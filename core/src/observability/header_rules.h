#pragma once

// The few header rules trace observability applies itself: token names, values without
// control characters, and the fields of a dashed value. Names are compared ignoring ASCII
// case with base::ascii_iequals.

#include <string_view>
#include <vector>

namespace yorl::observability {

// One or more token characters: ASCII letters, digits and !#$%&'*+-.^_`|~.
bool header_token(std::string_view name);
// No byte below 0x20 other than tab, and no 0x7F.
bool header_value_without_controls(std::string_view value);
// The fields between the "-" of a trace header value: "a-b-" gives "a", "b" and "".
std::vector<std::string_view> split_dashes(std::string_view value);

}  // namespace yorl::observability
