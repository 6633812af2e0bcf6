/*
 * Turns the text of a JSONPath query into a list of segments and runs that list over a parsed
 * rapidjson tree. The parser makes one forward pass and stops at the first error. Evaluation
 * starts with the root as the only node, and each segment maps the current node list to the next
 * one. Selected nodes go through a sink that charges the caller's budget and keeps its first
 * refusal, so the loops test for that refusal and unwind. The results are pointers into the tree,
 * which must outlive them and stay unchanged.
 */
#include "content/query/jsonpath.h"
#include "support/hex.h"
#include "support/utf8.h"
#include "yorl/base/expected.h"
#include "yorl/base/json_escape.h"

#include <algorithm>

namespace yorl::content::query {
namespace {

using base::fail;

constexpr std::int64_t kMaxSafe = 9007199254740991;  // I-JSON integer range

// Recursive descent over s_ with pos_ as the only cursor. The reading methods return true with
// pos_ just past what they took, or false with error_ set; run() then hands error_ to the caller.
// An object serves one run, as nothing resets a failed state.
class Parser {
 public:
  Parser(std::string_view text, bool lenient) : s_(text), lenient_(lenient) {}

  std::expected<JsonPath, std::string> run() {
    JsonPath path;
    if (s_.empty() || s_[0] != '$') return fail("a query must start with $");
    pos_ = 1;
    while (true) {
      skip_blank();
      if (at_end()) break;
      Segment segment;
      if (peek() == '[') {
        if (!bracketed(segment.selectors)) return error();
      } else if (peek() == '.') {
        ++pos_;
        if (!at_end() && peek() == '.') {
          ++pos_;
          // Two dots make the segment descendant. A bracket, a star or a bare name may follow, so
          // $..[0], $..* and $..a are all accepted.
          segment.descendant = true;
          if (!at_end() && peek() == '[') {
            if (!bracketed(segment.selectors)) return error();
            path.segments.push_back(std::move(segment));
            continue;
          }
        } else if (lenient_ && !at_end() && peek() == '[') {
          // Without the lenient flag, ".[" falls through to shorthand() and fails there for want
          // of a member name.
          if (!bracketed(segment.selectors)) return error();
          path.segments.push_back(std::move(segment));
          continue;
        }
        if (!at_end() && peek() == '*') {
          ++pos_;
          segment.selectors.push_back(WildcardSelector{});
        } else {
          std::string name;
          if (!shorthand(name)) return error();
          segment.selectors.push_back(NameSelector{std::move(name)});
        }
      } else {
        return fail("unexpected character at position " + std::to_string(pos_ + 1));
      }
      path.segments.push_back(std::move(segment));
    }
    return path;
  }

 private:
  std::string_view s_;
  bool lenient_;
  std::size_t pos_ = 0;
  std::string error_;

  bool at_end() const { return pos_ >= s_.size(); }
  // Does no bounds check, so at_end() must have been ruled out first.
  char peek() const { return s_[pos_]; }
  std::unexpected<std::string> error() { return std::unexpected(error_); }
  // Returns false so that a failing method can record its message and leave in one statement.
  // Positions in messages count bytes from 1.
  bool set_error(std::string message) {
    error_ = std::move(message);
    return false;
  }
  void skip_blank() {
    while (!at_end() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r')) ++pos_;
  }

  // Bytes from 0x80 up are accepted one by one, which lets UTF-8 names through without decoding
  // them.
  static bool name_first(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c >= 0x80;
  }

  // A digit may continue a name but not start it: $.a1 gives "a1", while $.1a fails at position 3.
  bool shorthand(std::string& name) {
    const std::size_t start = pos_;
    if (at_end() || !name_first(static_cast<unsigned char>(peek())))
      return set_error("expected a member name at position " + std::to_string(pos_ + 1));
    while (!at_end() && (name_first(static_cast<unsigned char>(peek())) || (peek() >= '0' && peek() <= '9'))) ++pos_;
    name.assign(s_.substr(start, pos_ - start));
    return true;
  }

  // Entered with pos_ on the opening bracket. Each round needs a selector before it looks for a
  // comma or the closing bracket, so [] and [1,] are both refused.
  bool bracketed(std::vector<Selector>& selectors) {
    ++pos_;  // [
    while (true) {
      skip_blank();
      if (at_end()) return set_error("unclosed bracket");
      Selector selector;
      if (!one_selector(selector)) return false;
      selectors.push_back(std::move(selector));
      skip_blank();
      if (at_end()) return set_error("unclosed bracket");
      if (peek() == ']') {
        ++pos_;
        return true;
      }
      if (peek() != ',') return set_error("expected , or ] at position " + std::to_string(pos_ + 1));
      ++pos_;
    }
  }

  // A leading number is ambiguous until the next non-blank character is seen: a colon makes it the
  // start of a slice, anything else an index. Absent slice parts stay empty, since their defaults
  // depend on the sign of the step and the array length: [1:5:2] fills all three, [::2] only the
  // step.
  bool one_selector(Selector& selector) {
    const char c = peek();
    if (c == '\'' || c == '"') {
      std::string name;
      if (!string_literal(name)) return false;
      selector = NameSelector{std::move(name)};
      return true;
    }
    if (c == '*') {
      ++pos_;
      selector = WildcardSelector{};
      return true;
    }
    if (c == '?') return set_error("filter selectors are not supported");
    std::optional<std::int64_t> first;
    if (c == '-' || (c >= '0' && c <= '9')) {
      std::int64_t value = 0;
      if (!integer(value)) return false;
      first = value;
    }
    skip_blank();
    if (at_end() || peek() != ':') {
      if (!first) return set_error("expected a selector at position " + std::to_string(pos_ + 1));
      selector = IndexSelector{*first};
      return true;
    }
    SliceSelector slice;
    slice.start = first;
    ++pos_;  // :
    skip_blank();
    if (!at_end() && (peek() == '-' || (peek() >= '0' && peek() <= '9'))) {
      std::int64_t value = 0;
      if (!integer(value)) return false;
      slice.end = value;
      skip_blank();
    }
    if (!at_end() && peek() == ':') {
      ++pos_;
      skip_blank();
      if (!at_end() && (peek() == '-' || (peek() >= '0' && peek() <= '9'))) {
        std::int64_t value = 0;
        if (!integer(value)) return false;
        slice.step = value;
      }
    }
    selector = slice;
    return true;
  }

  // Entered on a minus sign or a digit; value is written only on success. The range test runs
  // after every digit, so v is at most kMaxSafe before the next multiplication and cannot overflow
  // 64 bits. "-12" gives -12, while "007" and "-0" are refused.
  bool integer(std::int64_t& value) {
    const std::size_t start = pos_;
    bool negative = false;
    if (peek() == '-') {
      negative = true;
      ++pos_;
    }
    const std::size_t digits = pos_;
    std::int64_t v = 0;
    while (!at_end() && peek() >= '0' && peek() <= '9') {
      v = v * 10 + (peek() - '0');
      if (v > kMaxSafe) return set_error("integer out of range at position " + std::to_string(start + 1));
      ++pos_;
    }
    const std::size_t count = pos_ - digits;
    if (count == 0) return set_error("expected digits at position " + std::to_string(pos_ + 1));
    if (count > 1 && s_[digits] == '0')
      return set_error("leading zeros are not allowed at position " + std::to_string(start + 1));
    if (negative && v == 0) return set_error("-0 is not a valid index at position " + std::to_string(start + 1));
    value = negative ? -v : v;
    return true;
  }

  // Reads exactly four hex digits, most significant first: "00e9" gives 14 * 16 + 9 = 233.
  bool hex4(std::uint32_t& value) {
    value = 0;
    for (int k = 0; k < 4; ++k) {
      if (at_end()) return set_error("unfinished \\u escape");
      const char h = peek();
      const int d = support::hex_digit_value(h);
      if (d < 0) return set_error("invalid \\u escape at position " + std::to_string(pos_ + 1));
      value = value * 16 + static_cast<std::uint32_t>(d);
      ++pos_;
    }
    return true;
  }

  // Entered on the opening quote, which is also the one that must close the literal. Unescaped
  // bytes are copied as they are, so UTF-8 text passes through unchanged.
  bool string_literal(std::string& out) {
    const char quote = peek();
    ++pos_;
    while (true) {
      if (at_end()) return set_error("unclosed string literal");
      const char c = peek();
      if (c == quote) {
        ++pos_;
        return true;
      }
      if (static_cast<unsigned char>(c) < 0x20)
        return set_error("control character in string literal at position " + std::to_string(pos_ + 1));
      if (c != '\\') {
        out.push_back(c);
        ++pos_;
        continue;
      }
      ++pos_;
      if (at_end()) return set_error("unclosed string literal");
      const char e = peek();
      ++pos_;
      if (e == 'u') {
        std::uint32_t cp = 0;
        if (!hex4(cp)) return false;
        if (base::is_high_surrogate(cp)) {
          std::uint32_t low = 0;
          if (s_.substr(pos_, 2) != "\\u") return set_error("unpaired surrogate in string literal");
          pos_ += 2;
          if (!hex4(low) || !base::is_low_surrogate(low)) return set_error("unpaired surrogate in string literal");
          cp = base::combine_surrogates(cp, low);
        } else if (base::is_low_surrogate(cp)) {
          return set_error("unpaired surrogate in string literal");
        }
        support::append_utf8(out, cp);
      } else if (e == quote) {
        // A quote is escaped only inside a literal of its own kind.
        out.push_back(e);
      } else if (const auto escaped = base::json_escaped_char(e); escaped && e != '"') {
        // An escaped double quote gets past the branch above only in a single-quoted literal,
        // where the test on e turns it into an error.
        out.push_back(*escaped);
      } else {
        // pos_ has already moved past the escape character, so without adding 1 it is that
        // character's position counted from 1.
        return set_error("invalid escape in string literal at position " + std::to_string(pos_));
      }
    }
  }
};

// Collects selected nodes, charging each to the budget; stops at the first refusal.
struct Sink {
  // Both references belong to the caller. Once failure is set, push_back() and work() refuse
  // everything without touching the budget again.
  std::vector<const rapidjson::Value*>& out;
  ResultBudget& budget;
  std::optional<std::string> failure;
  bool push_back(const rapidjson::Value* node) {
    if (failure) return false;
    failure = budget.take_node();
    if (failure) return false;
    out.push_back(node);
    return true;
  }
  // Charges work that selects nothing (a selector tried, members compared).
  bool work(std::uint64_t units) {
    if (failure) return false;
    failure = budget.work(units);
    return !failure;
  }
};

// A selector that does not fit the node's type, such as a name on an array, selects nothing and is
// not an error.
void select(const Selector& selector, const rapidjson::Value& node, Sink& out) {
  if (!out.work(1)) return;
  if (const auto* name = std::get_if<NameSelector>(&selector)) {
    if (!node.IsObject()) return;
    // With a repeated key the later member wins, as in any map of the document.
    const rapidjson::Value* found = nullptr;
    // The scan does not stop at a match, because a later member may repeat the key. Each member
    // costs one unit, so a huge object still reaches the cancellation check.
    for (auto it = node.MemberBegin(); it != node.MemberEnd(); ++it) {
      if (!out.work(1)) return;
      if (it->name.GetStringLength() == name->name.size() &&
          std::string_view(it->name.GetString(), it->name.GetStringLength()) == name->name)
        found = &it->value;
    }
    if (found) out.push_back(found);
  } else if (std::holds_alternative<WildcardSelector>(selector)) {
    if (node.IsObject()) {
      for (auto it = node.MemberBegin(); it != node.MemberEnd(); ++it) {
        if (!out.push_back(&it->value)) return;
      }
    } else if (node.IsArray()) {
      for (const auto& element : node.GetArray()) {
        if (!out.push_back(&element)) return;
      }
    }
  } else if (const auto* index = std::get_if<IndexSelector>(&selector)) {
    if (!node.IsArray()) return;
    const auto len = static_cast<std::int64_t>(node.Size());
    // A negative index counts from the end: with 5 elements, -1 becomes 4, and -6 becomes -1,
    // which the range test drops.
    const std::int64_t i = index->index < 0 ? len + index->index : index->index;
    if (i >= 0 && i < len) out.push_back(&node[static_cast<rapidjson::SizeType>(i)]);
  } else if (const auto* slice = std::get_if<SliceSelector>(&selector)) {
    if (!node.IsArray()) return;
    const auto len = static_cast<std::int64_t>(node.Size());
    const std::int64_t step = slice->step.value_or(1);
    // A zero step selects nothing; the loops below would never advance with it.
    if (step == 0) return;
    auto normalize = [&](std::int64_t i) { return i >= 0 ? i : len + i; };
    if (step > 0) {
      // Clamping to 0..len keeps each visited index inside the array. With 5 elements, [1:4:2]
      // visits 1 and 3, and [-2:] visits 3 and 4.
      const std::int64_t lower = std::clamp<std::int64_t>(normalize(slice->start.value_or(0)), 0, len);
      const std::int64_t upper = std::clamp<std::int64_t>(normalize(slice->end.value_or(len)), 0, len);
      for (std::int64_t i = lower; i < upper; i += step) {
        if (!out.push_back(&node[static_cast<rapidjson::SizeType>(i)])) return;
      }
    } else {
      // Walking backwards, the bounds are clamped to -1..len-1, where -1 means before the first
      // element. The missing end is set to -1 directly, as normalize() would turn it into len - 1
      // and leave the slice empty. With 3 elements, [::-1] visits 2, 1, 0.
      const std::int64_t upper = std::clamp<std::int64_t>(normalize(slice->start.value_or(len - 1)), -1, len - 1);
      const std::int64_t lower = slice->end ? std::clamp<std::int64_t>(normalize(*slice->end), -1, len - 1) : -1;
      for (std::int64_t i = upper; i > lower; i += step) {
        if (!out.push_back(&node[static_cast<rapidjson::SizeType>(i)])) return;
      }
    }
  }
}

// Nesting is at most 128 levels (the reader's limit), so the recursion is bounded.
void descend(const Segment& segment, const rapidjson::Value& node, Sink& out) {
  // The node itself is tried before its children, so outer matches come first: $..a over
  // {"a":{"a":1}} yields the inner object, then 1.
  for (const auto& selector : segment.selectors) {
    select(selector, node, out);
    if (out.failure) return;
  }
  if (node.IsObject()) {
    for (auto it = node.MemberBegin(); it != node.MemberEnd() && !out.failure; ++it) descend(segment, it->value, out);
  } else if (node.IsArray()) {
    for (const auto& element : node.GetArray()) {
      if (out.failure) return;
      descend(segment, element, out);
    }
  }
}

}  // namespace

// The returned path owns copies of its names, so text need not outlive it.
std::expected<JsonPath, std::string> parse_jsonpath(std::string_view text, bool lenient_dot_bracket) {
  return Parser(text, lenient_dot_bracket).run();
}

std::expected<std::vector<const rapidjson::Value*>, std::string> evaluate(const JsonPath& path,
                                                                          const rapidjson::Value& root,
                                                                          ResultBudget& budget) {
  // A bare $ has no segments and returns the root, with nothing charged.
  std::vector<const rapidjson::Value*> nodes{&root};
  for (const auto& segment : path.segments) {
    std::vector<const rapidjson::Value*> next;
    // The sink is new for each segment, but the budget carries on, so intermediate lists count
    // against the limit too.
    Sink sink{next, budget, std::nullopt};
    for (const auto* node : nodes) {
      if (segment.descendant) {
        descend(segment, *node, sink);
      } else {
        for (const auto& selector : segment.selectors) {
          select(selector, *node, sink);
          if (sink.failure) break;
        }
      }
      if (sink.failure) return std::unexpected(*sink.failure);
    }
    // Duplicates are kept: $[0,0] lists the same node twice. An empty list passes through the
    // remaining segments and comes back as an empty result, not an error.
    nodes = std::move(next);
  }
  return nodes;
}

}  // namespace yorl::content::query
