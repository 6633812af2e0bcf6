#pragma once
// JSONPath (RFC 9535) for the plain-path subset: name, wildcard, index and slice selectors,
// in child and descendant segments. Filter expressions are not part of the subset and are
// refused by the parser.
#include <rapidjson/document.h>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace yorl::content::query {

struct NameSelector {
  std::string name;
};
struct WildcardSelector {};
struct IndexSelector {
  std::int64_t index = 0;
};
struct SliceSelector {
  std::optional<std::int64_t> start, end, step;
};
using Selector = std::variant<NameSelector, WildcardSelector, IndexSelector, SliceSelector>;

struct Segment {
  bool descendant = false;
  std::vector<Selector> selectors;
};

struct JsonPath {
  std::vector<Segment> segments;
};

// Parses a query. `lenient_dot_bracket` accepts ".[" for "[" (the jq spelling of a bracket
// step, used by the streaming route).
std::expected<JsonPath, std::string> parse_jsonpath(std::string_view text, bool lenient_dot_bracket = false);

// The nodes a path selects in `root`, in document order.
std::vector<const rapidjson::Value*> evaluate(const JsonPath& path, const rapidjson::Value& root);

}  // namespace yorl::content::query
