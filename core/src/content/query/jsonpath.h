#pragma once
// JSONPath (RFC 9535) for the plain-path subset: name, wildcard, index and slice selectors,
// in child and descendant segments. Filter expressions are not part of the subset and are
// refused by the parser.
#include <rapidjson/document.h>

#include <atomic>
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

inline constexpr std::uint64_t kResultLimit = 134217728;
inline constexpr const char* kResultTooLarge = "Response query result exceeds the 128 MiB output limit";

// Bounds the work of a query as it is produced: every node a step selects counts as 16 bytes
// (its reference and the room its list keeps for growth), and every result value as its text, against the 128 MiB
// result limit (repeated descendant steps over a small, deeply nested body would otherwise select tens of millions of
// nodes). The cancellation flag is looked at by work done, not by what was found: every selector tried, member
// compared, node selected and token written counts one unit, and every 16,384 units (well under a millisecond) the
// flag is read, so a query that selects little but compares much still stops at once.
class ResultBudget {
 public:
  static constexpr std::uint64_t kPollEvery = 16384;

  explicit ResultBudget(const std::atomic<bool>* cancelled = nullptr, std::uint64_t limit = kResultLimit)
      : cancelled_(cancelled), limit_(limit) {}

  // All answer the failure message once the budget is spent or the operation cancelled.
  std::optional<std::string> take_node() {
    if (auto stop = work(1)) return stop;
    return take(16);
  }
  std::optional<std::string> work(std::uint64_t units) {
    work_ += units;
    if (work_ < next_poll_) return std::nullopt;
    next_poll_ = work_ + kPollEvery;
    if (cancelled()) return std::string("Response content operation cancelled");
    return std::nullopt;
  }
  std::optional<std::string> take(std::uint64_t bytes) {
    if (bytes > limit_ - std::min(used_, limit_)) {
      used_ = limit_;
      return std::string(kResultTooLarge);
    }
    used_ += bytes;
    return std::nullopt;
  }
  bool cancelled() const { return cancelled_ && cancelled_->load(std::memory_order_relaxed); }
  const std::atomic<bool>* flag() const { return cancelled_; }

 private:
  const std::atomic<bool>* cancelled_;
  std::uint64_t limit_;
  std::uint64_t used_ = 0;
  std::uint64_t work_ = 0;
  std::uint64_t next_poll_ = kPollEvery;
};

// The nodes a path selects in `root`, in document order, or the budget's message.
std::expected<std::vector<const rapidjson::Value*>, std::string> evaluate(const JsonPath& path,
                                                                          const rapidjson::Value& root,
                                                                          ResultBudget& budget);

}  // namespace yorl::content::query
