#include "observability/jaeger/otlp.h"

#include "observability/jaeger/answer_text.h"
#include "observability/jaeger/otlp_fields.h"
#include "support/utf8.h"
#include "yorl/base/expected.h"

#include <rapidjson/reader.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <span>
#include <utility>
#include <variant>
#include <vector>

namespace yorl::observability::jaeger {

namespace {

using AttributeMap = std::map<std::string, AttributeValue>;

constexpr auto kFailed = ObservabilityError::ProviderFailed;
constexpr auto kLimit = ObservabilityError::LimitExceeded;

// In place (strings are unescaped where they stand, so the reader copies nothing), iterative
// (the depth of the text never reaches the thread's stack), one value at a time (the rest is
// left for the next round). Not the reader's full-precision doubles: a number of some hundreds
// of digits sends them outside the reader's table of powers of ten. The plain reading may be
// off in the last digit of a double, which an attribute shown in a trace does not notice.
//
// Not the reader's own encoding check either: it takes every byte a multi-byte sequence
// announces before it judges them, so a sequence cut short at the end of the answer reads past
// the terminator and beyond the buffer. The whole answer is checked as UTF-8 first, within its
// bounds, and the reader then only ever sees valid text.
constexpr unsigned kParseFlags =
    rapidjson::kParseInsituFlag | rapidjson::kParseStopWhenDoneFlag | rapidjson::kParseIterativeFlag;

// Reader events between two looks at the stop flag: a few thousand events take well under a
// millisecond.
constexpr std::uint32_t kStopPollEvents = 4096;

bool json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// One attribute scalar as read. A string past the limit is only marked: it fails the attribute
// once the attribute is judged, and keeping its text would cost what the limit saves.
struct ScalarRead {
  AttributeScalar value;
  bool overlong = false;
};

// The four scalar members of an OTLP any-value, each as its first member of that name gave it.
struct AnyValueRead {
  std::optional<ScalarRead> string_value;
  std::optional<ScalarRead> bool_value;
  std::optional<ScalarRead> double_value;
  std::optional<ScalarRead> int_value;

  // A string, a boolean, a double or a 64-bit integer, in that order of preference; nothing
  // for every other kind (lists, key-value lists, bytes) and for a member of the wrong type.
  std::optional<ScalarRead> scalar() const {
    if (string_value) return string_value;
    if (bool_value) return bool_value;
    if (double_value) return double_value;
    return int_value;
  }
};

// What an attribute's value came to.
struct Skipped {};  // of no kind a span holds: the attribute is left out
struct TooLong {};  // a list of more than 128 values
using ValueRead = std::variant<Skipped, TooLong, ScalarRead, std::vector<ScalarRead>>;

enum class KeyRead { missing, text, overlong };

// Where a value of the text goes. Each object slot reads the first member of each name it
// knows; every other member, and everything inside a slot that is not read, is `ignore`.
enum class Slot : std::uint8_t {
  ignore,
  value,  // a value of the stream
  error,  // value.error
  error_message,
  result,
  resource_spans,
  resource,  // an element of resourceSpans
  resource_info,
  resource_attributes,
  scope_spans,
  scope,
  spans,
  span,
  span_trace_id,
  span_start,
  span_end,
  span_attributes,
  span_parent,
  span_id,
  span_name,
  span_status,
  status_code,
  attribute,  // an element of an attribute list
  attribute_key,
  attribute_value,
  string_value,
  bool_value,
  double_value,
  int_value,
  array_value,
  values,
  item,  // an element of arrayValue.values
  item_string,
  item_bool,
  item_double,
  item_int,
};

struct Member {
  std::string_view name;
  Slot slot;
};

// The members an object slot reads; at most 32, one bit each in its frame.
std::span<const Member> members_of(Slot slot) {
  static constexpr Member kValue[] = {{"error", Slot::error}, {"result", Slot::result}};
  static constexpr Member kError[] = {{"message", Slot::error_message}};
  static constexpr Member kResult[] = {{"resourceSpans", Slot::resource_spans}};
  static constexpr Member kResource[] = {{"resource", Slot::resource_info}, {"scopeSpans", Slot::scope_spans}};
  static constexpr Member kResourceInfo[] = {{"attributes", Slot::resource_attributes}};
  static constexpr Member kScope[] = {{"spans", Slot::spans}};
  static constexpr Member kSpan[] = {
      {"traceId", Slot::span_trace_id},    {"startTimeUnixNano", Slot::span_start},
      {"endTimeUnixNano", Slot::span_end}, {"attributes", Slot::span_attributes},
      {"parentSpanId", Slot::span_parent}, {"spanId", Slot::span_id},
      {"name", Slot::span_name},           {"status", Slot::span_status},
  };
  static constexpr Member kStatus[] = {{"code", Slot::status_code}};
  static constexpr Member kAttribute[] = {{"key", Slot::attribute_key}, {"value", Slot::attribute_value}};
  static constexpr Member kAnyValue[] = {{"stringValue", Slot::string_value},
                                         {"boolValue", Slot::bool_value},
                                         {"doubleValue", Slot::double_value},
                                         {"intValue", Slot::int_value},
                                         {"arrayValue", Slot::array_value}};
  static constexpr Member kArrayValue[] = {{"values", Slot::values}};
  static constexpr Member kItem[] = {{"stringValue", Slot::item_string},
                                     {"boolValue", Slot::item_bool},
                                     {"doubleValue", Slot::item_double},
                                     {"intValue", Slot::item_int}};
  switch (slot) {
    case Slot::value:
      return kValue;
    case Slot::error:
      return kError;
    case Slot::result:
      return kResult;
    case Slot::resource:
      return kResource;
    case Slot::resource_info:
      return kResourceInfo;
    case Slot::scope:
      return kScope;
    case Slot::span:
      return kSpan;
    case Slot::span_status:
      return kStatus;
    case Slot::attribute:
      return kAttribute;
    case Slot::attribute_value:
      return kAnyValue;
    case Slot::array_value:
      return kArrayValue;
    case Slot::item:
      return kItem;
    default:
      return {};
  }
}

// The slot of each element of an array slot.
Slot element_of(Slot slot) {
  switch (slot) {
    case Slot::resource_spans:
      return Slot::resource;
    case Slot::scope_spans:
      return Slot::scope;
    case Slot::spans:
      return Slot::span;
    case Slot::resource_attributes:
    case Slot::span_attributes:
      return Slot::attribute;
    case Slot::values:
      return Slot::item;
    default:
      return Slot::ignore;
  }
}

// The slots that are objects when read; the others are arrays or scalars.
bool object_slot(Slot slot) { return !members_of(slot).empty(); }

bool array_slot(Slot slot) { return element_of(slot) != Slot::ignore; }

// A span as its members gave it, before it is judged: each field holds what its member (or
// its absence, or a member of the wrong type) comes to.
struct SpanRead {
  Result<std::string> trace_id = std::unexpected(kFailed);
  Result<std::uint64_t> start = std::unexpected(kFailed);
  Result<std::uint64_t> end = std::unexpected(kFailed);
  Result<AttributeMap> attributes = AttributeMap{};
  bool root = true;
  Result<std::string> parent = std::unexpected(kFailed);
  Result<std::string> span_id = std::unexpected(kFailed);
  std::optional<std::string> name;
  SpanStatus status = SpanStatus::Unset;
};

LookupFailure failure_of(ObservabilityError code) {
  if (code == kFailed) return LookupFailure(kFailed, std::string(kNotATrace));
  return LookupFailure(code);
}

// The reader's handler: follows where each event of the text goes and builds the trace.
class Decoder {
 public:
  explicit Decoder(const std::atomic<bool>* stop) : stop_(stop) {}

  // Handler events; false stops the reader.
  bool Null() { return scalar(JsonScalar{}); }
  bool Bool(bool flag) {
    JsonScalar value;
    value.kind = JsonScalar::Kind::boolean;
    value.flag = flag;
    return scalar(value);
  }
  bool Int(int number) { return scalar(number_scalar(signed_number(number))); }
  bool Uint(unsigned number) { return scalar(number_scalar(unsigned_number(number))); }
  bool Int64(std::int64_t number) { return scalar(number_scalar(signed_number(number))); }
  bool Uint64(std::uint64_t number) { return scalar(number_scalar(unsigned_number(number))); }
  bool Double(double number) { return scalar(number_scalar(real_number(number))); }
  bool RawNumber(const char*, rapidjson::SizeType, bool) { return false; }  // numbers are not asked as text
  // The answer's bytes were checked as UTF-8 before reading, but an escape is decoded by the
  // reader itself, and it writes a lone low surrogate (\udc00) as it is: such a string is no
  // text, and the answer is refused as any other that is not JSON.
  bool String(const char* text, rapidjson::SizeType length, bool) {
    JsonScalar value;
    value.kind = JsonScalar::Kind::string;
    value.text = std::string_view(text, length);
    if (!support::is_valid_utf8(value.text)) return false;
    return scalar(value);
  }
  bool Key(const char* text, rapidjson::SizeType length, bool) {
    if (!tick()) return false;
    if (!support::is_valid_utf8(std::string_view(text, length))) return false;
    Frame& frame = frames_.back();
    frame.next = Slot::ignore;
    const auto members = members_of(frame.slot);
    const std::string_view name(text, length);
    for (std::size_t i = 0; i < members.size(); ++i) {
      if (members[i].name != name) continue;
      const std::uint32_t bit = 1U << i;
      // A repeated member is not read: the first of its name counts.
      if ((frame.seen & bit) == 0) {
        frame.seen |= bit;
        frame.next = members[i].slot;
      }
      break;
    }
    return true;
  }
  bool StartObject() { return open(true); }
  bool StartArray() { return open(false); }
  bool EndObject(rapidjson::SizeType) { return close(); }
  bool EndArray(rapidjson::SizeType) { return close(); }

  bool stopped() const { return stopped_; }

  void begin_value() {
    frames_.clear();
    value_ = ValueState{};
  }

  // The verdict on the value just read, in the order its checks come: what it is, an error
  // it reports, its result, then the first failure among its spans.
  LookupResult<void> end_value() {
    if (!value_.object) return std::unexpected(failure_of(kFailed));
    if (value_.error) {
      if (value_.error_message.empty()) {
        return std::unexpected(LookupFailure(kFailed, "The trace provider answered with an error instead of a trace."));
      }
      return std::unexpected(
          LookupFailure(kFailed, "The trace provider answered with an error: “" + value_.error_message + "”."));
    }
    if (!value_.resource_spans) return std::unexpected(failure_of(kFailed));
    if (value_.failure) return std::unexpected(*value_.failure);
    return {};
  }

  std::optional<Trace> finish() && { return std::move(trace_); }

 private:
  struct Frame {
    Slot slot = Slot::ignore;
    std::uint32_t seen = 0;    // the members of an object slot read so far
    Slot next = Slot::ignore;  // where the value after the last key goes
  };

  struct ValueState {
    bool object = false;
    bool error = false;
    std::string error_message;
    bool resource_spans = false;
    std::optional<LookupFailure> failure;  // the first failure among its resources and spans
  };

  struct ResourceState {
    bool known = false;  // its attributes are read, so its spans can be judged
    Result<AttributeMap> attributes = AttributeMap{};
    std::string service;
    // Spans read before the resource's attributes, in order; never more than can still be
    // judged (the trace's room for spans, and the one past it that fails the count).
    std::vector<SpanRead> waiting;
  };

  struct AttributeState {
    KeyRead key_read = KeyRead::missing;
    std::string key;
    ValueRead value = Skipped{};
  };

  struct AnyValueState {
    AnyValueRead scalars;
    bool values_array = false;
    std::size_t values_seen = 0;
    bool values_scalar = true;
    std::vector<ScalarRead> values;
  };

  static JsonScalar number_scalar(const Number& number) {
    JsonScalar value;
    value.kind = JsonScalar::Kind::number;
    value.number = number;
    return value;
  }

  bool tick() {
    if (++events_ % kStopPollEvents == 0 && stop_ != nullptr && stop_->load(std::memory_order_relaxed)) {
      stopped_ = true;
      return false;
    }
    return true;
  }

  // Once the value is decided, only what can still change the verdict is read: the value's
  // own members and its error's message.
  bool deciding() const { return value_.error || value_.failure.has_value(); }

  Slot target() {
    Slot slot = Slot::value;
    if (!frames_.empty()) {
      Frame& frame = frames_.back();
      if (object_slot(frame.slot)) {
        slot = frame.next;
        frame.next = Slot::ignore;
      } else {
        slot = element_of(frame.slot);
      }
    }
    if (deciding() && slot != Slot::value && slot != Slot::error && slot != Slot::error_message) return Slot::ignore;
    return slot;
  }

  void fail(LookupFailure failure) {
    if (!value_.failure) value_.failure = std::move(failure);
    resource_.waiting.clear();
  }

  bool open(bool object) {
    if (!tick()) return false;
    // The value's object is level 1; a 128th level is a syntax error.
    if (frames_.size() >= kMaxNesting) return false;
    const Slot slot = target();
    frames_.push_back(Frame{started(slot, object) ? slot : Slot::ignore});
    return true;
  }

  // Whether the container that starts is read as `slot`, with what its start means.
  bool started(Slot slot, bool object) {
    switch (slot) {
      case Slot::value:
        value_.object = object;
        return object;
      case Slot::error:
        value_.error = true;
        return object;
      case Slot::resource_spans:
        value_.resource_spans = !object;
        return !object;
      case Slot::resource:
        if (!object) return false;
        resource_ = ResourceState{};
        return true;
      case Slot::resource_info:
        if (!object) resource_ready();
        return object;
      case Slot::span:
        span_ = SpanRead{};
        if (!object) submit(SpanRead{});
        return object;
      case Slot::resource_attributes:
      case Slot::span_attributes:
        if (object) return false;
        list_ = slot == Slot::resource_attributes ? &resource_.attributes : &span_.attributes;
        return true;
      case Slot::attribute:
        attribute_ = AttributeState{};
        if (!object) add_to_list(std::unexpected(kFailed));
        return object;
      case Slot::attribute_value:
        any_ = AnyValueState{};
        return object;
      case Slot::values:
        if (object) return false;
        any_.values_array = true;
        return true;
      case Slot::item:
        item_ = AnyValueRead{};
        if (!object) add_item(std::nullopt);
        return object;
      default:
        // The other readable slots are objects or arrays by their kind; a container where a
        // scalar is read counts as a member of the wrong type, which is what its absence means.
        return object ? object_slot(slot) : array_slot(slot);
    }
  }

  bool close() {
    if (!tick()) return false;
    const Slot slot = frames_.back().slot;
    frames_.pop_back();
    switch (slot) {
      case Slot::resource:
      case Slot::resource_info:
        if (!resource_.known) resource_ready();
        break;
      case Slot::span:
        submit(std::move(span_));
        break;
      case Slot::attribute:
        add_attribute();
        break;
      case Slot::attribute_value:
        attribute_.value = value_read();
        break;
      case Slot::item:
        add_item(item_.scalar());
        break;
      default:
        break;
    }
    return true;
  }

  bool scalar(const JsonScalar& value) {
    if (!tick()) return false;
    switch (target()) {
      case Slot::value:
        value_.object = false;
        break;
      case Slot::error:
        value_.error = true;
        if (value.is_string()) value_.error_message = quoted_answer_text(value.text);
        break;
      case Slot::error_message:
        if (value.is_string()) value_.error_message = quoted_answer_text(value.text);
        break;
      case Slot::resource_info:
        if (!resource_.known) resource_ready();
        break;
      case Slot::span:
        submit(SpanRead{});
        break;
      case Slot::span_trace_id:
        span_.trace_id = read_id(value, 16);
        break;
      case Slot::span_start:
        span_.start = read_nanos(value);
        break;
      case Slot::span_end:
        span_.end = read_nanos(value);
        break;
      case Slot::span_parent:
        span_.root = root_parent(value);
        if (!span_.root) span_.parent = read_id(value, 8);
        break;
      case Slot::span_id:
        span_.span_id = read_id(value, 8);
        break;
      case Slot::span_name:
        if (value.is_string()) span_.name = std::string(value.text);
        break;
      case Slot::status_code:
        span_.status = status_of(value);
        break;
      case Slot::attribute:
        add_to_list(std::unexpected(kFailed));
        break;
      case Slot::attribute_key:
        if (value.is_string()) {
          attribute_.key_read = value.text.size() > kMaxAttributeKeyBytes ? KeyRead::overlong : KeyRead::text;
          if (attribute_.key_read == KeyRead::text) attribute_.key = std::string(value.text);
        }
        break;
      case Slot::string_value:
      case Slot::item_string:
        if (value.is_string()) {
          ScalarRead read{AttributeScalar(std::string()), value.text.size() > kMaxAttributeStringBytes};
          if (!read.overlong) read.value = AttributeScalar(std::string(value.text));
          scalars().string_value = std::move(read);
        }
        break;
      case Slot::bool_value:
      case Slot::item_bool:
        if (value.kind == JsonScalar::Kind::boolean) scalars().bool_value = ScalarRead{value.flag};
        break;
      case Slot::double_value:
      case Slot::item_double:
        if (value.kind == JsonScalar::Kind::number) {
          scalars().double_value = ScalarRead{value.number.real};
        }
        break;
      case Slot::int_value:
      case Slot::item_int:
        if (auto number = read_int_value(value)) scalars().int_value = ScalarRead{*number};
        break;
      case Slot::item:
        add_item(std::nullopt);
        break;
      default:
        // Where an object or an array is read, a scalar means what the member's absence means.
        break;
    }
    return true;
  }

  // The scalars being read: those of the attribute's value, or of the list item open inside it.
  AnyValueRead& scalars() {
    const bool in_item = !frames_.empty() && frames_.back().slot == Slot::item;
    return in_item ? item_ : any_.scalars;
  }

  void add_item(std::optional<ScalarRead> item) {
    ++any_.values_seen;
    if (any_.values_seen > kMaxAttributeListValues) return;  // the count alone decides now
    if (!item) {
      any_.values_scalar = false;
      return;
    }
    if (any_.values_scalar) any_.values.push_back(std::move(*item));
  }

  ValueRead value_read() {
    if (auto scalar = any_.scalars.scalar()) return std::move(*scalar);
    if (!any_.values_array) return Skipped{};
    if (any_.values_seen > kMaxAttributeListValues) return TooLong{};
    if (!any_.values_scalar) return Skipped{};
    return std::move(any_.values);
  }

  void add_to_list(Result<void> outcome) {
    if (list_ != nullptr && *list_ && !outcome) *list_ = std::unexpected(outcome.error());
  }

  // One attribute list element, judged in the order of its checks: the key's type, the value's
  // kind (a value of no kind a span holds leaves the attribute out), the key's length, each
  // scalar's limit, then the number of keys.
  void add_attribute() {
    if (list_ == nullptr || !*list_) return;
    if (attribute_.key_read == KeyRead::missing) return add_to_list(std::unexpected(kFailed));
    if (std::holds_alternative<Skipped>(attribute_.value)) return;
    if (std::holds_alternative<TooLong>(attribute_.value)) return add_to_list(std::unexpected(kLimit));
    if (attribute_.key_read == KeyRead::overlong) return add_to_list(std::unexpected(kLimit));
    const auto within = [](const ScalarRead& read) {
      if (read.overlong) return false;
      const auto* number = std::get_if<double>(&read.value);
      return number == nullptr || std::isfinite(*number);
    };
    AttributeValue value;
    if (auto* scalar = std::get_if<ScalarRead>(&attribute_.value)) {
      if (!within(*scalar)) return add_to_list(std::unexpected(kLimit));
      value = std::move(scalar->value);
    } else {
      auto& list = std::get<std::vector<ScalarRead>>(attribute_.value);
      if (!std::all_of(list.begin(), list.end(), within)) return add_to_list(std::unexpected(kLimit));
      std::vector<AttributeScalar> scalars;
      scalars.reserve(list.size());
      for (ScalarRead& item : list) scalars.push_back(std::move(item.value));
      value = std::move(scalars);
    }
    AttributeMap& map = **list_;
    if (map.size() >= kMaxAttributeKeys) return add_to_list(std::unexpected(kLimit));
    map.insert_or_assign(std::move(attribute_.key), std::move(value));
  }

  // The resource's attributes are all read: its spans can be judged, the waiting ones first.
  void resource_ready() {
    resource_.known = true;
    if (deciding()) return;
    if (!resource_.attributes) return fail(failure_of(resource_.attributes.error()));
    resource_.service = std::string(kUnknownService);
    if (auto found = resource_.attributes->find("service.name"); found != resource_.attributes->end()) {
      if (const auto* scalar = std::get_if<AttributeScalar>(&found->second)) {
        if (const auto* text = std::get_if<std::string>(scalar)) resource_.service = *text;
      }
    }
    std::vector<SpanRead> waiting = std::move(resource_.waiting);
    resource_.waiting.clear();
    for (SpanRead& span : waiting) {
      add_span(std::move(span));
      if (deciding()) break;
    }
  }

  void submit(SpanRead span) {
    if (deciding()) return;
    if (resource_.known) return add_span(std::move(span));
    // Past the trace's room, the first span fails the count (or its id fails first), so the
    // ones after it are never judged.
    const std::size_t held = trace_ ? trace_->spans.size() : 0;
    if (held + resource_.waiting.size() > kMaxTraceSpans) return;
    resource_.waiting.push_back(std::move(span));
  }

  // One span, judged in the order of its checks; its failure decides the value.
  void add_span(SpanRead read) {
    if (!read.trace_id) return fail(failure_of(read.trace_id.error()));
    if (!trace_) {
      trace_.emplace();
      trace_->id = std::move(*read.trace_id);
      // The trace's text without spans: its opening with the id, and its end.
      trace_json_bytes_ = 0;
      if (!write_trace_json(*trace_, [this](std::string_view chunk) { trace_json_bytes_ += chunk.size(); })) {
        return fail(failure_of(kFailed));
      }
    } else if (*read.trace_id != trace_->id) {
      return fail(failure_of(kFailed));
    }
    if (trace_->spans.size() >= kMaxTraceSpans) return fail(failure_of(kLimit));
    if (!read.start) return fail(failure_of(read.start.error()));
    if (!read.end) return fail(failure_of(read.end.error()));
    if (*read.end < *read.start) return fail(failure_of(kFailed));

    Span span;
    span.attributes = *resource_.attributes;
    if (!read.attributes) return fail(failure_of(read.attributes.error()));
    for (auto& [key, attribute] : *read.attributes) span.attributes.insert_or_assign(key, std::move(attribute));
    if (!read.span_id) return fail(failure_of(read.span_id.error()));
    span.id = std::move(*read.span_id);
    if (!read.root) {
      if (!read.parent) return fail(failure_of(read.parent.error()));
      span.parent_span_id = std::move(*read.parent);
    }
    if (!read.name) return fail(failure_of(kFailed));
    span.operation = std::move(*read.name);
    span.service = resource_.service;
    span.started_at_us = *read.start / 1000;
    span.duration_us = (*read.end - *read.start) / 1000;
    span.status = read.status;

    // What the span adds to the trace's compact JSON, exactly: its text and the comma before it.
    auto text = span_json(span);
    if (!text) return fail(failure_of(kFailed));
    trace_json_bytes_ += text->size() + (trace_->spans.empty() ? 0 : 1);
    if (trace_json_bytes_ > kMaxTraceJsonBytes) return fail(failure_of(kLimit));
    trace_->spans.push_back(std::move(span));
  }

  const std::atomic<bool>* stop_;
  std::uint64_t events_ = 0;
  bool stopped_ = false;

  std::vector<Frame> frames_;
  ValueState value_;
  ResourceState resource_;
  SpanRead span_;
  Result<AttributeMap>* list_ = nullptr;
  AttributeState attribute_;
  AnyValueState any_;
  AnyValueRead item_;

  std::optional<Trace> trace_;
  std::uint64_t trace_json_bytes_ = 0;
};

}  // namespace

LookupResult<std::optional<Trace>> decode_otlp(std::string body, const std::atomic<bool>* stop) {
  if (!support::is_valid_utf8(body)) return std::unexpected(failure_of(kFailed));
  Decoder decoder(stop);
  rapidjson::Reader reader;
  std::size_t offset = 0;
  for (;;) {
    while (offset < body.size() && json_space(body[offset])) ++offset;
    if (offset == body.size()) break;
    // The string's own terminator ends the last value's stream.
    rapidjson::InsituStringStream stream(body.data() + offset);
    decoder.begin_value();
    const rapidjson::ParseResult parsed = reader.Parse<kParseFlags>(stream, decoder);
    if (decoder.stopped()) return std::unexpected(ObservabilityError::Cancelled);
    if (parsed.IsError()) return std::unexpected(failure_of(kFailed));
    offset += stream.Tell();
    YORL_TRY(decoder.end_value());
  }
  return std::move(decoder).finish();
}

}  // namespace yorl::observability::jaeger
