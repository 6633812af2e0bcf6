#pragma once
// Longest possible match, in UTF-8 bytes, of a search pattern. RE2 keeps its syntax tree to
// itself, so this is a small analyser of our own over RE2's syntax. It answers an upper bound
// (never less than the longest real match) or nothing when it cannot bound the pattern: a
// repetition without limit, or a construct it does not know. Case-insensitive matching can
// widen a letter: "k" also matches KELVIN SIGN (3 bytes) and "s" LONG S (2 bytes), so every
// letter under case folding counts as its widest case variant.
#include <cstdint>
#include <optional>
#include <string_view>

namespace yorl::content::search {

// Bound of a pattern in RE2 syntax (UTF-8 mode); `case_insensitive` is the starting state of
// the "i" flag, which the pattern may change with (?i) and (?-i).
std::optional<std::uint64_t> pattern_match_bound(std::string_view pattern, bool case_insensitive);

// Bound of a text searched literally.
std::uint64_t literal_match_bound(std::string_view text, bool case_insensitive);

// UTF-8 length of the widest character that `code_point` matches (itself, or under case
// folding any character of its case orbit).
int widest_variant_bytes(char32_t code_point, bool case_insensitive);

}  // namespace yorl::content::search
