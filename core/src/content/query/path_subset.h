#pragma once
// The plain-path subset that the response viewer lets through: member steps, descendant
// steps, wildcards, non-negative indexes and quoted names in brackets. Filters, slices,
// unions with other selectors, negative indexes, function calls and pipes are refused
// before any engine sees the expression.
#include <optional>
#include <string>
#include <string_view>

namespace yorl::content::query {

// Nothing when `expression` is a plain path of `language` ("jsonpath" or "jq"), else the
// message that tells the user what to change.
std::optional<std::string> validate_path_subset(std::string_view expression, std::string_view language);

// A jq expression made of plain paths and the pipe steps `keys` and `length`.
std::optional<std::string> validate_jq_subset(std::string_view expression);

// Leading and trailing white space removed (Unicode White_Space).
std::string_view trim(std::string_view text);

// `text` as a JSON string literal: quote, backslash and control characters escaped, every
// other character as itself.
std::string json_string(std::string_view text);

}  // namespace yorl::content::query
