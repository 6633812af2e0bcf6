#include "support/yaml.h"

#include "support/hex.h"
#include "yorl/base/ascii.h"

#include <yaml-cpp/anchor.h>
#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/mark.h>
#include <yaml-cpp/parser.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <spanstream>
#include <string>
#include <vector>

namespace yorl::support {

namespace {

struct Refused {};

bool all_of(std::string_view text, bool (*accept)(char)) {
  if (text.empty()) return false;
  for (const char c : text)
    if (!accept(c)) return false;
  return true;
}
bool decimal_digit(char c) { return base::is_ascii_digit(c); }
bool octal_digit(char c) { return c >= '0' && c <= '7'; }
bool hex_digit(char c) { return is_hex_digit(c); }

std::optional<base::Json> unsigned_number(std::string_view digits, int base) {
  std::uint64_t number = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number, base);
  if (error == std::errc() && end == digits.data() + digits.size()) return base::Json(number);
  return std::nullopt;
}

std::optional<base::Json> decimal_number(std::string_view text) {
  const bool negative = text.front() == '-';
  std::string_view digits = text;
  if (text.front() == '-' || text.front() == '+') digits.remove_prefix(1);
  if (!all_of(digits, decimal_digit)) return std::nullopt;
  if (negative) {
    std::int64_t number = 0;
    const std::string signed_text = "-" + std::string(digits);
    const auto [end, error] = std::from_chars(signed_text.data(), signed_text.data() + signed_text.size(), number);
    if (error == std::errc() && end == signed_text.data() + signed_text.size()) return base::Json(number);
  } else if (auto number = unsigned_number(digits, 10)) {
    const auto value = number->get<std::uint64_t>();
    if (value <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return base::Json(static_cast<std::int64_t>(value));
    return number;
  }
  // Beyond 64 bits: the nearest double, as a JSON reader would give.
  double value = 0;
  std::from_chars(digits.data(), digits.data() + digits.size(), value);
  return base::Json(negative ? -value : value);
}

std::optional<base::Json> float_number(std::string_view text) {
  std::string_view body = text;
  const bool negative = !body.empty() && body.front() == '-';
  if (!body.empty() && (body.front() == '-' || body.front() == '+')) body.remove_prefix(1);
  if (body == ".inf" || body == ".Inf" || body == ".INF")
    return base::Json(negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity());
  if (text == ".nan" || text == ".NaN" || text == ".NAN") return base::Json(std::numeric_limits<double>::quiet_NaN());
  // [0-9]+(\.[0-9]*)? or \.[0-9]+, then an optional exponent.
  std::size_t i = 0;
  std::size_t integer_digits = 0;
  std::size_t fraction_digits = 0;
  while (i < body.size() && decimal_digit(body[i])) ++i, ++integer_digits;
  if (i < body.size() && body[i] == '.') {
    ++i;
    while (i < body.size() && decimal_digit(body[i])) ++i, ++fraction_digits;
  }
  if (integer_digits == 0 && fraction_digits == 0) return std::nullopt;
  if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
    ++i;
    if (i < body.size() && (body[i] == '+' || body[i] == '-')) ++i;
    if (i >= body.size()) return std::nullopt;
    while (i < body.size() && decimal_digit(body[i])) ++i;
    if (!decimal_digit(body.back())) return std::nullopt;
  }
  if (i != body.size()) return std::nullopt;
  double value = 0;
  const auto [end, error] = std::from_chars(body.data(), body.data() + body.size(), value);
  if (end != body.data() + body.size() && error != std::errc::result_out_of_range) return std::nullopt;
  return base::Json(negative ? -value : value);
}

// The YAML 1.2 core schema's reading of a plain scalar.
base::Json plain_scalar(const std::string& text) {
  if (text.empty() || text == "~" || text == "null" || text == "Null" || text == "NULL") return base::Json(nullptr);
  if (text == "true" || text == "True" || text == "TRUE") return base::Json(true);
  if (text == "false" || text == "False" || text == "FALSE") return base::Json(false);
  const std::string_view view(text);
  if (view.starts_with("0o") && all_of(view.substr(2), octal_digit)) {
    if (auto number = unsigned_number(view.substr(2), 8)) return *number;
  }
  if (view.starts_with("0x") && all_of(view.substr(2), hex_digit)) {
    if (auto number = unsigned_number(view.substr(2), 16)) return *number;
  }
  const char first = view.front();
  if (decimal_digit(first) || first == '-' || first == '+' || first == '.') {
    if (auto number = decimal_number(view)) return *number;
    if (auto number = float_number(view)) return *number;
  }
  return base::Json(text);
}

base::Json tagged_scalar(const std::string& tag, const std::string& text) {
  if (tag == "?") return plain_scalar(text);
  if (tag == "tag:yaml.org,2002:null" || tag == "tag:yaml.org,2002:bool" || tag == "tag:yaml.org,2002:int" ||
      tag == "tag:yaml.org,2002:float") {
    base::Json typed = plain_scalar(text);
    if (!typed.is_string()) return typed;
    throw Refused{};
  }
  // Quoted and block scalars, !!str and every other tag: the text itself.
  return base::Json(text);
}

// Builds JSON from the parser's events with its own stack, so nesting is bounded here and
// the parser never recurses deeper than the limit.
class JsonBuilder final : public YAML::EventHandler {
 public:
  std::optional<base::Json> result;

  // Set when the bytes that aliases materialise went over the budget.
  bool over_budget = false;

  // `text_bytes`: the length of the text read; what aliases add is charged on top of it.
  JsonBuilder(std::size_t text_bytes, const YamlLimits& limits) : limits_(limits), bytes_(text_bytes) {}

  void OnDocumentStart(const YAML::Mark&) override {
    if (result) throw Refused{};  // several documents in one text
  }
  void OnDocumentEnd() override {}
  void OnNull(const YAML::Mark&, YAML::anchor_t anchor) override { complete(base::Json(nullptr), {1, 0}, anchor, ""); }
  void OnAlias(const YAML::Mark&, YAML::anchor_t anchor) override {
    const auto it = anchors_.find(anchor);
    if (it == anchors_.end()) throw Refused{};  // unknown, or the alias sits inside its own anchor
    // Charged before the copy is made, so a refused alias never allocates.
    charge(it->second.size);
    complete(it->second.value, it->second.size, 0, it->second.key_text);
  }
  void OnScalar(const YAML::Mark&, const std::string& tag, YAML::anchor_t anchor, const std::string& value) override {
    complete(tagged_scalar(tag, value), {1, value.size()}, anchor, value);
  }
  void OnSequenceStart(const YAML::Mark&, const std::string&, YAML::anchor_t anchor,
                       YAML::EmitterStyle::value) override {
    open(base::Json::array(), false, anchor);
  }
  void OnSequenceEnd() override { close(); }
  void OnMapStart(const YAML::Mark&, const std::string&, YAML::anchor_t anchor, YAML::EmitterStyle::value) override {
    open(base::Json::object(), true, anchor);
  }
  void OnMapEnd() override {
    if (stack_.back().key) throw Refused{};
    close();
  }

 private:
  // What a value holds: its nodes, and the bytes of its scalars and keys.
  struct Size {
    std::size_t nodes = 0;
    std::size_t bytes = 0;
    void add(Size other) {
      nodes += other.nodes;
      bytes += other.bytes;
    }
  };
  struct Frame {
    base::Json value;
    bool map;
    YAML::anchor_t anchor;
    Size size{1, 0};
    std::optional<std::string> key;
  };
  struct Anchored {
    base::Json value;
    Size size;
    std::optional<std::string> key_text;
  };

  // Nodes and bytes are counted apart: many tiny copies run out of nodes, a few large ones
  // out of bytes. Either way the document is refused before the copy exists.
  void charge(Size size) {
    if (size.nodes > limits_.max_alias_nodes - alias_nodes_) throw Refused{};
    if (size.bytes > limits_.byte_budget - std::min(bytes_, limits_.byte_budget)) {
      over_budget = true;
      throw Refused{};
    }
    alias_nodes_ += size.nodes;
    bytes_ += size.bytes;
  }

  void open(base::Json value, bool map, YAML::anchor_t anchor) {
    if (!stack_.empty() && stack_.back().map && !stack_.back().key) throw Refused{};  // a container as a key
    if (stack_.size() >= limits_.max_nesting) throw Refused{};
    stack_.push_back(Frame{std::move(value), map, anchor, Size{1, 0}, std::nullopt});
  }

  void close() {
    Frame frame = std::move(stack_.back());
    stack_.pop_back();
    complete(std::move(frame.value), frame.size, frame.anchor, std::nullopt);
  }

  void complete(base::Json value, Size size, YAML::anchor_t anchor, std::optional<std::string> key_text) {
    if (anchor != 0) {
      // The copy an anchor keeps counts against the same budget as the copies aliases make.
      // A lone scalar's copy is not charged: the anchored scalars are text of the document,
      // so their copies together stay within its length.
      if (size.nodes > 1) charge(size);
      anchors_[anchor] = Anchored{value, size, key_text};
    }
    if (stack_.empty()) {
      result = std::move(value);
      return;
    }
    Frame& top = stack_.back();
    top.size.add(size);
    if (!top.map) {
      top.value.push_back(std::move(value));
      return;
    }
    if (!top.key) {
      if (!key_text) throw Refused{};
      top.key = std::move(*key_text);
      return;
    }
    if (top.value.contains(*top.key)) throw Refused{};  // a key given twice
    top.value.emplace(std::move(*top.key), std::move(value));
    top.key.reset();
  }

  YamlLimits limits_;
  std::vector<Frame> stack_;
  std::map<YAML::anchor_t, Anchored> anchors_;
  std::size_t alias_nodes_ = 0;
  std::size_t bytes_;
};

}  // namespace

std::expected<base::Json, YamlError> parse_yaml(std::string_view text, const YamlLimits& limits) {
  try {
    std::ispanstream stream(std::span<const char>(text.data(), text.size()));
    YAML::Parser parser(stream);
    JsonBuilder builder(text.size(), limits);
    try {
      while (parser.HandleNextDocument(builder)) {
      }
    } catch (...) {
      if (builder.over_budget) return std::unexpected(YamlError::too_large);
      throw;
    }
    return builder.result ? std::move(*builder.result) : base::Json(nullptr);
  } catch (...) {
    return std::unexpected(YamlError::invalid);
  }
}

}  // namespace yorl::support
