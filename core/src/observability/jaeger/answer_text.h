#pragma once

// What a sentence of the trace lookup quotes of a back end's own words.

#include <cstddef>
#include <string>
#include <string_view>

namespace yorl::observability::jaeger {

// What a sentence quotes of a back end's own words (an error message), at most.
inline constexpr std::size_t kQuotedAnswerBytes = 64;

// Text of an answer as a sentence quotes it: control characters as spaces, trimmed, and cut
// to its first 64 bytes (at a character boundary, with "…").
std::string quoted_answer_text(std::string_view text);

}  // namespace yorl::observability::jaeger
