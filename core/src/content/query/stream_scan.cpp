/*
 * Picks the values at one path out of a JSON body while the body is read, holding the matches and
 * a stack of open containers in place of a tree. compile_stream_path turns the path's text into
 * steps; scan_json runs them over the body, first with FastScanner on the fast pass and, if that
 * pass does not finish, again with Scanner on the careful reader. Both scanners compare the depth
 * of their stack with the number of steps and copy out a matching container until it closes.
 * ScanValues joins the matches, and take_answer, called after the last add, shapes the reply.
 */
#include "content/query/stream_scan.h"

#include <algorithm>
#include <utility>

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "content/format/json_fast.h"
#include "content/format/json_reader.h"
#include "content/query/jsonpath.h"
#include "yorl/base/expected.h"

namespace yorl::content::query {
namespace {

// One open container on the way down, and whether the path so far matches the way to it.
struct Frame {
  bool array = false;
  // Set when the way down to this container matches the steps and a step is left for its children.
  // While it is false, nothing inside can match.
  bool open = false;
  // Position of the element about to be read; after_value moves it on once that element is
  // complete.
  std::uint64_t index = 0;
  // Whether the member now read is the one the path's next step names: decided once at its
  // key, so no key is copied.
  bool key_matches = false;
};

// Whether `key` is the name that the path's step below `stack`'s innermost container asks for.
bool key_matches(const std::vector<StreamStep>& steps, std::size_t depth, std::string_view key) {
  // Depth counts the open containers, so the root's members (depth 1) answer to steps[0]. Below
  // more containers than there are steps, no step is left to ask.
  if (depth == 0 || depth > steps.size()) return false;
  const StreamStep& step = steps[depth - 1];
  return step.kind == StreamStep::Kind::name && step.name == key;
}

// Whether the value that begins now, below the containers of `stack`, matches the path's step
// at that depth.
bool step_matches(const std::vector<StreamStep>& steps, const std::vector<Frame>& stack) {
  const std::size_t depth = stack.size();
  // The root value has no step and matches by itself. For $.a.b the value of a is checked at depth
  // 1 against steps[0], that of b at depth 2 against steps[1].
  if (depth == 0 || depth > steps.size()) return depth == 0;
  const Frame& parent = stack.back();
  // A parent off the path rules out its whole content: $.a.b must not take the b of {"x":{"b":1}},
  // although name and depth fit.
  if (!parent.open) return false;
  const StreamStep& step = steps[depth - 1];
  if (step.kind == StreamStep::Kind::wildcard) return true;
  // Names do not match in arrays nor indexes in objects: $.a[0] finds nothing in {"a":{"0":1}}.
  if (parent.array) return step.kind == StreamStep::Kind::index && step.index == parent.index;
  return step.kind == StreamStep::Kind::name && parent.key_matches;
}

class Scanner {
 public:
  using Ch = char;
  // Only a reference to the steps is kept, so the StreamPath must outlive the scanner.
  explicit Scanner(const StreamPath& path) : steps_(path.steps), writer_(buffer_) {}

  bool Null() {
    return scalar([](auto& w) { return w.Null(); });
  }
  bool Bool(bool b) {
    return scalar([b](auto& w) { return w.Bool(b); });
  }
  // Numbers come as their text; a matched one is written from its value, as a tree holds it.
  bool RawNumber(const Ch* s, rapidjson::SizeType n, bool) {
    const format::NumberValue value = format::number_value(std::string_view(s, n));
    // A number too large for a double stops the scan only when it would be part of a result;
    // elsewhere in the body it is passed over.
    if (value.kind == format::NumberValue::Kind::out_of_range &&
        (capturing() || (completes_path() && step_matches()))) {
      out_of_range_ = true;
      return false;
    }
    // scalar calls this only for a captured or matched number, so the default branch is not
    // reached with an out-of-range value.
    return scalar([&](auto& w) {
      switch (value.kind) {
        case format::NumberValue::Kind::signed_integer:
          return w.Int64(value.i);
        case format::NumberValue::Kind::unsigned_integer:
          return w.Uint64(value.u);
        default:
          return w.Double(value.d);
      }
    });
  }
  bool String(const Ch* s, rapidjson::SizeType n, bool c) {
    return scalar([&](auto& w) { return w.String(s, n, c); });
  }
  bool Key(const Ch* s, rapidjson::SizeType n, bool c) {
    if (capturing()) return writer_.Key(s, n, c);
    Frame& frame = stack_.back();
    // Decided afresh at each key, so a repeated name matches each time: $.a over {"a":1,"a":2}
    // gives both values.
    if (frame.open) frame.key_matches = query::key_matches(steps_, stack_.size(), std::string_view(s, n));
    return true;
  }
  bool StartObject() { return start(false); }
  bool StartArray() { return start(true); }
  bool EndObject(rapidjson::SizeType n) {
    return end([n](auto& w) { return w.EndObject(n); });
  }
  bool EndArray(rapidjson::SizeType n) {
    return end([n](auto& w) { return w.EndArray(n); });
  }

  std::vector<std::string>& results() { return results_; }
  bool out_of_range() const { return out_of_range_; }

 private:
  bool capturing() const { return capture_depth_ >= 0; }
  bool step_matches() const { return query::step_matches(steps_, stack_); }
  // True when the value that begins now is the one the last step asks for: $.a.b has two steps, so
  // two containers (the root and a) must be open.
  bool completes_path() const { return stack_.size() == steps_.size() && stack_.size() > 0; }

  void after_value() {
    // Only arrays count. This must run once after each value outside a capture, matched or not, or
    // later index steps would pick the wrong element.
    if (!stack_.empty() && stack_.back().array) ++stack_.back().index;
  }

  template <typename Write>
  bool scalar(Write write) {
    // Indexes stand still during a capture: the frames inside it serve only to count depth.
    if (capturing()) return write(writer_);
    if (completes_path() && step_matches()) {
      buffer_.Clear();
      // A RapidJSON writer accepts one root value; without the reset a second match could not be
      // written.
      writer_.Reset(buffer_);
      write(writer_);
      results_.emplace_back(buffer_.GetString(), buffer_.GetSize());
    }
    after_value();
    return true;
  }

  bool start(bool array) {
    if (capturing()) {
      stack_.push_back(Frame{array, false, 0, false});
      return array ? writer_.StartArray() : writer_.StartObject();
    }
    const bool matches = step_matches();
    if (matches && completes_path()) {
      buffer_.Clear();
      writer_.Reset(buffer_);
      // Taken before the push, so it is the depth the stack returns to when this container closes.
      // For $.a[0] it is 2, and the stack holds 3 frames while the container's direct content is
      // read.
      capture_depth_ = static_cast<int>(stack_.size());
      stack_.push_back(Frame{array, false, 0, false});
      return array ? writer_.StartArray() : writer_.StartObject();
    }
    stack_.push_back(Frame{array, matches && stack_.size() < steps_.size(), 0, false});
    return true;
  }

  template <typename Write>
  bool end(Write write) {
    // Popped first, so that the size below is the depth at which the closing container began.
    stack_.pop_back();
    if (capturing()) {
      if (!write(writer_)) return false;
      if (static_cast<int>(stack_.size()) == capture_depth_) {
        results_.emplace_back(buffer_.GetString(), buffer_.GetSize());
        capture_depth_ = -1;
      } else {
        return true;
      }
    }
    // Reached for a container that was not captured and for one whose capture has just ended; both
    // are a finished value of their parent. A container nested in a capture returned above.
    after_value();
    return true;
  }

  const std::vector<StreamStep>& steps_;
  std::vector<Frame> stack_;
  int capture_depth_ = -1;
  rapidjson::StringBuffer buffer_;
  rapidjson::Writer<rapidjson::StringBuffer> writer_;
  std::vector<std::string> results_;
  bool out_of_range_ = false;
};

// The same matching over the fast pass's tokens; captured values are written compact the way
// the careful writer writes them.
class FastScanner final : public format::FastSink {
 public:
  explicit FastScanner(const StreamPath& path) : steps_(path.steps) {}

  bool begin(bool array) override {
    if (capturing()) {
      // The separator belongs to the enclosing level, so it is written before this container's own
      // level is pushed.
      before_value();
      stack_.push_back(Frame{array, false, 0, false});
      levels_.push_back(Level{array, true});
      buffer_.push_back(array ? '[' : '{');
      return true;
    }
    const bool matches = step_matches();
    if (matches && completes_path()) {
      buffer_.clear();
      capture_depth_ = static_cast<int>(stack_.size());
      stack_.push_back(Frame{array, false, 0, false});
      // A new capture starts with one level and no separator, as the matched container stands
      // alone in the buffer.
      levels_.assign(1, Level{array, true});
      buffer_.push_back(array ? '[' : '{');
      return true;
    }
    stack_.push_back(Frame{array, matches && stack_.size() < steps_.size(), 0, false});
    return true;
  }
  bool end(bool array, bool) override {
    stack_.pop_back();
    if (capturing()) {
      buffer_.push_back(array ? ']' : '}');
      levels_.pop_back();
      if (static_cast<int>(stack_.size()) != capture_depth_) return true;
      // The buffer now holds the whole container, closing bracket included. It is cleared only
      // when the next capture begins.
      results_.add(buffer_);
      capture_depth_ = -1;
    }
    after_value();
    return true;
  }
  bool key(std::string_view raw, bool escaped) override {
    if (capturing()) {
      Level& level = levels_.back();
      if (!level.first) buffer_.push_back(',');
      level.first = false;
      if (!format::append_string(buffer_, raw, escaped)) return false;
      buffer_.push_back(':');
      return true;
    }
    Frame& frame = stack_.back();
    if (!frame.open) return true;
    if (!escaped) {
      frame.key_matches = query::key_matches(steps_, stack_.size(), raw);
      return true;
    }
    key_.clear();
    if (!format::decode_string(raw, key_)) return false;
    frame.key_matches = query::key_matches(steps_, stack_.size(), key_);
    return true;
  }
  bool string(std::string_view raw, bool escaped) override {
    return scalar([&](std::string& out) { return format::append_string(out, raw, escaped); });
  }
  bool number(std::string_view text, format::NumberKind kind) override {
    return scalar([&](std::string& out) { return format::append_number(out, text, kind); });
  }
  bool literal(std::string_view text) override {
    return scalar([&](std::string& out) {
      out.append(text);
      return true;
    });
  }

  ScanValues& results() { return results_; }

 private:
  // One level of a captured container, for its separators.
  struct Level {
    bool array;
    bool first;
  };

  bool capturing() const { return capture_depth_ >= 0; }
  bool step_matches() const { return query::step_matches(steps_, stack_); }
  bool completes_path() const { return stack_.size() == steps_.size() && stack_.size() > 0; }
  void after_value() {
    if (!stack_.empty() && stack_.back().array) ++stack_.back().index;
  }
  // An array element takes a comma before it but the first; a member's value follows the
  // colon its key wrote.
  void before_value() {
    // For [1,2] the first element clears `first` and writes no comma, and the second writes one.
    // In an object, key does this work.
    Level& level = levels_.back();
    if (!level.array) return;
    if (!level.first) buffer_.push_back(',');
    level.first = false;
  }
  template <typename Write>
  bool scalar(Write write) {
    if (capturing()) {
      before_value();
      return write(buffer_);
    }
    if (completes_path() && step_matches()) {
      // The value is built apart from the results, so a write that fails halfway leaves nothing of
      // itself in them.
      value_.clear();
      if (!write(value_)) return false;
      results_.add(value_);
    }
    after_value();
    return true;
  }

  const std::vector<StreamStep>& steps_;
  std::vector<Frame> stack_;
  std::vector<Level> levels_;
  int capture_depth_ = -1;
  std::string buffer_;
  std::string value_;
  std::string key_;  // an escaped key, decoded
  ScanValues results_;
};

}  // namespace

void ScanValues::add(std::string_view value) {
  // One byte more than the value, for the comma.
  const std::size_t needed = joined_.size() + value.size() + 1;
  if (needed > joined_.capacity()) {
    // Grown by hand into a buffer asked for in large pages: the results of a large body run to
    // many MiB, and on small pages each 4 KiB of every larger copy costs a page fault.
    std::string bigger;
    // At least doubling keeps the copying in proportion to the final size. With 65530 bytes held,
    // a capacity of 65536 and a value of 10, 65541 are needed and 131072 are reserved. The old
    // buffer is freed at the end of this block, so `value` must not point into joined_.
    bigger.reserve(std::max({needed, 2 * joined_.capacity(), std::size_t{65536}}));
    format::advise_large_pages(bigger.data(), bigger.capacity());
    bigger.append(joined_);
    joined_.swap(bigger);
  }
  if (count++ > 0) joined_.push_back(',');
  joined_.append(value);
}

// Values 1 and 2 are held as [1,2 and leave as [1,2]; a lone 1 is held as [1 and leaves as 1.
std::string ScanValues::take_answer() {
  if (count == 0) return {};
  if (count == 1) {
    joined_.erase(0, 1);
  } else {
    joined_.push_back(']');
  }
  // Count and opening bracket go back to their initial state together, so the object can gather
  // again.
  count = 0;
  return std::exchange(joined_, "[");
}

std::expected<StreamPath, std::string> compile_stream_path(std::string_view text) {
  auto parsed = YORL_TRY(parse_jsonpath(text, true));
  StreamPath path;
  for (const auto& segment : parsed.segments) {
    // The scanners tie each step to one depth, while a descendant step could match at many.
    if (segment.descendant) return std::unexpected(std::string("descendant segments are not supported"));
    if (segment.selectors.size() != 1) return std::unexpected(std::string("unions are not supported"));
    const Selector& selector = segment.selectors.front();
    StreamStep step;
    if (const auto* name = std::get_if<NameSelector>(&selector)) {
      step.kind = StreamStep::Kind::name;
      step.name = name->name;
    } else if (std::holds_alternative<WildcardSelector>(selector)) {
      // A negative index counts from the array's end, which is unknown until the array has been
      // read. The check also keeps the cast below from wrapping.
      step.kind = StreamStep::Kind::wildcard;
    } else if (const auto* index = std::get_if<IndexSelector>(&selector); index && index->index >= 0) {
      step.kind = StreamStep::Kind::index;
      step.index = static_cast<std::uint64_t>(index->index);
    } else {
      return std::unexpected(std::string("only names, wildcards and non-negative indexes are supported"));
    }
    path.steps.push_back(std::move(step));
  }
  return path;
}

std::expected<ScanValues, ScanFailure> scan_json(BodySource& body, const StreamPath* path) {
  if (path == nullptr) {
    if (auto checked = format::check_json(body); !checked)
      return std::unexpected(
          ScanFailure{checked.error().message, checked.error().from_body, !checked.error().from_body});
    return ScanValues{};
  }
  {
    FastScanner fast(*path);
    auto done = format::parse_fast(body, fast);
    // An error of the fast pass is reported as the body's read failure; not finishing is a result,
    // not an error, and leads on to the careful reader.
    if (!done) return std::unexpected(ScanFailure{done.error(), true, false});
    if (*done == format::FastResult::done) return std::move(fast.results());
  }
  // Starts with an empty stack and no results: whatever the fast pass had matched went with its
  // scanner, so no value is counted twice.
  Scanner scanner(*path);
  if (auto read = format::read_json(body, scanner); !read)
    return std::unexpected(ScanFailure{read.error().message, read.error().from_body, !read.error().from_body});
  ScanValues values;
  for (const auto& value : scanner.results()) values.add(value);
  return values;
}

}  // namespace yorl::content::query
