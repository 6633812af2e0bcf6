/*
 * Looks up a window's configuration by its label and parses version strings strictly. The parser
 * cuts the text from its end: build part, then pre-release, then the three numbers, and one bad
 * piece makes the whole result empty.
 */
#include "yorl/shell/context.h"

#include <charconv>

namespace yorl::shell {

// The result points into `config` and is valid only as long as its window list is unchanged.
const WindowConfig* find_window(const AppConfig& config, std::string_view label) {
  for (const WindowConfig& window : config.windows) {
    if (window.label == label) return &window;
  }
  return nullptr;
}

namespace {

std::optional<std::uint64_t> parse_numeric(std::string_view part) {
  // "0" passes, "01" and an empty part do not.
  if (part.empty() || (part.size() > 1 && part.front() == '0')) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
  // Refuses overflow and leftovers: "3x" stops before the x.
  if (ec != std::errc() || end != part.data() + part.size()) return std::nullopt;
  return value;
}

bool valid_identifiers(std::string_view text, bool numeric_no_leading_zero) {
  if (text.empty()) return false;
  std::size_t start = 0;
  // `<=` gives the empty part after a final dot its turn: "rc." has size 3, start becomes 3, and
  // the text is refused.
  while (start <= text.size()) {
    const auto dot = text.find('.', start);
    const std::string_view part = text.substr(start, dot == std::string_view::npos ? text.npos : dot - start);
    if (part.empty()) return false;
    bool all_digits = true;
    for (char c : part) {
      const bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
      if (!ok) return false;
      if (c < '0' || c > '9') all_digits = false;
    }
    // "rc.01" is refused as a pre-release, "rc.0" and "rc.0a" pass; build parts skip this check.
    if (numeric_no_leading_zero && all_digits && part.size() > 1 && part.front() == '0') return false;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return true;
}

}  // namespace

std::optional<SemanticVersion> parse_semantic_version(std::string_view text) {
  SemanticVersion version;
  std::string_view core = text;
  // The build part goes first because it may hold a dash: "1.2.3+a-b" has no pre-release.
  if (const auto plus = core.find('+'); plus != std::string_view::npos) {
    version.build = std::string(core.substr(plus + 1));
    if (!valid_identifiers(version.build, false)) return std::nullopt;
    core = core.substr(0, plus);
  }
  if (const auto dash = core.find('-'); dash != std::string_view::npos) {
    version.pre_release = std::string(core.substr(dash + 1));
    if (!valid_identifiers(version.pre_release, true)) return std::nullopt;
    core = core.substr(0, dash);
  }
  const auto first = core.find('.');
  if (first == std::string_view::npos) return std::nullopt;
  const auto second = core.find('.', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  const auto major = parse_numeric(core.substr(0, first));
  const auto minor = parse_numeric(core.substr(first + 1, second - first - 1));
  const auto patch = parse_numeric(core.substr(second + 1));
  if (!major || !minor || !patch) return std::nullopt;
  version.major = *major;
  version.minor = *minor;
  version.patch = *patch;
  return version;
}

}  // namespace yorl::shell
