#include "observability/jaeger/otlp.h"

#include "support/base64.h"
#include "support/expected.h"
#include "support/hex.h"

#include <rapidjson/document.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>
#include <variant>
#include <vector>

namespace yorl::observability::jaeger {

namespace {

using Value = rapidjson::Value;
using AttributeMap = std::map<std::string, AttributeValue>;

constexpr auto kFailed = ObservabilityError::ProviderFailed;
constexpr auto kLimit = ObservabilityError::LimitExceeded;

// Iterative, so the depth of the text never reaches the thread's stack; the first value is
// read and the rest left for the next round; strings must be UTF-8. Not the reader's
// full-precision doubles: a number of some hundreds of digits sends them outside the reader's
// table of powers of ten. The plain reading may be off in the last digit of a double, which an
// attribute shown in a trace does not notice.
constexpr unsigned kParseFlags =
    rapidjson::kParseStopWhenDoneFlag | rapidjson::kParseIterativeFlag | rapidjson::kParseValidateEncodingFlag;

// Builds the document from the reader's events and stops the reader at the first array or
// object past the nesting limit.
class DepthCapped {
 public:
  explicit DepthCapped(rapidjson::Document& document) : document_(document) {}

  bool Null() { return document_.Null(); }
  bool Bool(bool value) { return document_.Bool(value); }
  bool Int(int value) { return document_.Int(value); }
  bool Uint(unsigned value) { return document_.Uint(value); }
  bool Int64(std::int64_t value) { return document_.Int64(value); }
  bool Uint64(std::uint64_t value) { return document_.Uint64(value); }
  bool Double(double value) { return document_.Double(value); }
  bool RawNumber(const char* text, rapidjson::SizeType length, bool copy) {
    return document_.RawNumber(text, length, copy);
  }
  bool String(const char* text, rapidjson::SizeType length, bool copy) { return document_.String(text, length, copy); }
  bool Key(const char* text, rapidjson::SizeType length, bool copy) { return document_.Key(text, length, copy); }
  bool StartObject() { return open() && document_.StartObject(); }
  bool EndObject(rapidjson::SizeType members) {
    --depth_;
    return document_.EndObject(members);
  }
  bool StartArray() { return open() && document_.StartArray(); }
  bool EndArray(rapidjson::SizeType elements) {
    --depth_;
    return document_.EndArray(elements);
  }

 private:
  bool open() { return ++depth_ <= kMaxNesting; }

  rapidjson::Document& document_;
  std::size_t depth_ = 0;
};

bool json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::string_view text_of(const Value& value) { return {value.GetString(), value.GetStringLength()}; }

// The member `key` of an object; none when `value` is no object or has no such member (the
// first of repeated members).
const Value* member(const Value* value, std::string_view key) {
  if (value == nullptr || !value->IsObject()) return nullptr;
  const auto found = value->FindMember(Value(rapidjson::StringRef(key.data(), key.size())));
  return found == value->MemberEnd() ? nullptr : &found->value;
}

bool all_of_char(std::string_view text, char c) {
  return std::all_of(text.begin(), text.end(), [c](char each) { return each == c; });
}

// A trace id (16 bytes) or span id (8 bytes): 2 × `bytes` hexadecimal digits, or the
// canonical base64 of `bytes` bytes; all zeros is no id. Lowercase hexadecimal.
Result<std::string> read_id(const Value* value, std::size_t bytes) {
  if (value == nullptr || !value->IsString()) return std::unexpected(kFailed);
  const std::string_view text = text_of(*value);
  if (text.size() == 2 * bytes &&
      std::all_of(text.begin(), text.end(), [](char c) { return support::is_hex_digit(c); }) &&
      !all_of_char(text, '0')) {
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](char c) { return c >= 'A' && c <= 'F' ? static_cast<char>(c - 'A' + 'a') : c; });
    return lower;
  }
  if (support::base64_decoded_size(text) != bytes) return std::unexpected(kFailed);
  std::array<std::uint8_t, 16> decoded{};
  if (!support::base64_decode_to(text, decoded.data())) return std::unexpected(kFailed);
  const std::span<const std::uint8_t> id(decoded.data(), bytes);
  if (std::all_of(id.begin(), id.end(), [](std::uint8_t byte) { return byte == 0; })) return std::unexpected(kFailed);
  return support::hex_encode(id);
}

// An optional "+" (or "-" when `signed_text`) and one or more digits; the magnitude when it
// fits 64 bits unsigned.
struct Digits {
  bool negative = false;
  std::uint64_t magnitude = 0;
};
std::optional<Digits> read_digits(std::string_view text, bool signed_text) {
  Digits out;
  if (!text.empty() && (text.front() == '+' || (signed_text && text.front() == '-'))) {
    out.negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (out.magnitude > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
    out.magnitude = out.magnitude * 10 + digit;
  }
  return out;
}

// Nanoseconds since the epoch: an unsigned integer, as a JSON number or as its digits.
Result<std::uint64_t> read_nanos(const Value* value) {
  if (value != nullptr && value->IsUint64()) return value->GetUint64();
  if (value != nullptr && value->IsString()) {
    if (auto digits = read_digits(text_of(*value), false)) return digits->magnitude;
  }
  return std::unexpected(kFailed);
}

std::optional<double> read_int_value(const Value& value) {
  if (value.IsInt64()) return static_cast<double>(value.GetInt64());
  if (!value.IsString()) return std::nullopt;
  const auto digits = read_digits(text_of(value), true);
  if (!digits) return std::nullopt;
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  if (digits->negative) {
    if (digits->magnitude > kMax + 1) return std::nullopt;
    return -static_cast<double>(digits->magnitude);
  }
  if (digits->magnitude > kMax) return std::nullopt;
  return static_cast<double>(digits->magnitude);
}

// One OTLP any-value: a string, a boolean, a double or a 64-bit integer; nothing for every
// other kind (lists, key-value lists, bytes) and for a member of the wrong JSON type.
std::optional<AttributeScalar> read_scalar(const Value* value) {
  if (const Value* text = member(value, "stringValue"); text != nullptr && text->IsString()) {
    return AttributeScalar(std::string(text_of(*text)));
  }
  if (const Value* flag = member(value, "boolValue"); flag != nullptr && flag->IsBool()) {
    return AttributeScalar(flag->GetBool());
  }
  if (const Value* number = member(value, "doubleValue"); number != nullptr && number->IsNumber()) {
    return AttributeScalar(number->GetDouble());
  }
  if (const Value* integer = member(value, "intValue")) {
    if (auto number = read_int_value(*integer)) return AttributeScalar(*number);
  }
  return std::nullopt;
}

Result<void> check_scalar(const AttributeScalar& scalar) {
  if (const auto* text = std::get_if<std::string>(&scalar); text && text->size() > kMaxAttributeStringBytes) {
    return std::unexpected(kLimit);
  }
  if (const auto* number = std::get_if<double>(&scalar); number && !std::isfinite(*number)) {
    return std::unexpected(kLimit);
  }
  return {};
}

// One OTLP attribute list; anything but an array is an empty list. An attribute whose value
// is of no kind a span can hold is left out.
Result<AttributeMap> read_attributes(const Value* list) {
  AttributeMap out;
  if (list == nullptr || !list->IsArray()) return out;
  for (const Value& element : list->GetArray()) {
    const Value* key = member(&element, "key");
    if (key == nullptr || !key->IsString()) return std::unexpected(kFailed);
    const Value* value = member(&element, "value");
    AttributeValue attribute;
    if (auto scalar = read_scalar(value)) {
      attribute = std::move(*scalar);
    } else {
      const Value* values = member(member(value, "arrayValue"), "values");
      if (values == nullptr || !values->IsArray()) continue;
      if (values->Size() > kMaxAttributeListValues) return std::unexpected(kLimit);
      std::vector<AttributeScalar> scalars;
      scalars.reserve(values->Size());
      bool whole = true;
      for (const Value& item : values->GetArray()) {
        auto each = read_scalar(&item);
        if (!each) {
          whole = false;
          break;
        }
        scalars.push_back(std::move(*each));
      }
      if (!whole) continue;
      attribute = std::move(scalars);
    }
    if (key->GetStringLength() > kMaxAttributeKeyBytes) return std::unexpected(kLimit);
    if (const auto* scalar = std::get_if<AttributeScalar>(&attribute)) {
      YORL_TRY(check_scalar(*scalar));
    } else {
      for (const AttributeScalar& item : std::get<std::vector<AttributeScalar>>(attribute))
        YORL_TRY(check_scalar(item));
    }
    if (out.size() >= kMaxAttributeKeys) return std::unexpected(kLimit);
    out.insert_or_assign(std::string(text_of(*key)), std::move(attribute));
  }
  return out;
}

SpanStatus read_status(const Value* status) {
  const Value* code = member(status, "code");
  if (code == nullptr) return SpanStatus::Unset;
  if (code->IsString()) {
    const std::string_view text = text_of(*code);
    if (text == "STATUS_CODE_ERROR") return SpanStatus::Error;
    if (text == "STATUS_CODE_OK") return SpanStatus::Ok;
    return SpanStatus::Unset;
  }
  if (code->IsInt64()) {
    if (code->GetInt64() == 2) return SpanStatus::Error;
    if (code->GetInt64() == 1) return SpanStatus::Ok;
  }
  return SpanStatus::Unset;
}

bool root_parent(const Value* parent) {
  if (parent == nullptr || !parent->IsString()) return true;
  const std::string_view text = text_of(*parent);
  return text.empty() || text == "AAAAAAAAAAA=" || all_of_char(text, '0');
}

// What a span's compact JSON holds at least, escapes and digits aside: its fixed keys and
// punctuation, its texts, and per attribute the key, its quotes and colon and the value.
constexpr std::size_t kSpanJsonFloor =
    std::string_view(
        R"({"id":"","parentSpanId":null,"service":"","operation":"","startedAtUs":0,"durationUs":0,"status":"ok","attributes":{}},)")
        .size();

std::size_t scalar_json_floor(const AttributeScalar& scalar) {
  if (const auto* text = std::get_if<std::string>(&scalar)) return text->size() + 2;
  if (std::holds_alternative<bool>(scalar)) return 4;
  return 1;
}

std::size_t span_json_floor(const Span& span) {
  std::size_t total = kSpanJsonFloor + span.id.size() + span.service.size() + span.operation.size();
  for (const auto& [key, value] : span.attributes) {
    total += key.size() + 4;
    if (const auto* scalar = std::get_if<AttributeScalar>(&value)) {
      total += scalar_json_floor(*scalar);
    } else {
      total += 2;
      for (const AttributeScalar& item : std::get<std::vector<AttributeScalar>>(value)) {
        total += scalar_json_floor(item) + 1;
      }
    }
  }
  return total;
}

class TraceBuilder {
 public:
  Result<void> add_value(const Value& value) {
    if (!value.IsObject() || member(&value, "error") != nullptr) return std::unexpected(kFailed);
    const Value* resources = member(member(&value, "result"), "resourceSpans");
    if (resources == nullptr || !resources->IsArray()) return std::unexpected(kFailed);
    for (const Value& resource : resources->GetArray()) YORL_TRY(add_resource(resource));
    return {};
  }

  std::optional<Trace> finish() && { return std::move(trace_); }

 private:
  Result<void> add_resource(const Value& resource) {
    const AttributeMap attributes = YORL_TRY(read_attributes(member(member(&resource, "resource"), "attributes")));
    std::string service(kUnknownService);
    if (auto found = attributes.find("service.name"); found != attributes.end()) {
      if (const auto* scalar = std::get_if<AttributeScalar>(&found->second)) {
        if (const auto* text = std::get_if<std::string>(scalar)) service = *text;
      }
    }
    const Value* scopes = member(&resource, "scopeSpans");
    if (scopes == nullptr || !scopes->IsArray()) return {};
    for (const Value& scope : scopes->GetArray()) {
      const Value* spans = member(&scope, "spans");
      if (spans == nullptr || !spans->IsArray()) continue;
      for (const Value& span : spans->GetArray()) YORL_TRY(add_span(span, attributes, service));
    }
    return {};
  }

  Result<void> add_span(const Value& value, const AttributeMap& resource_attributes, const std::string& service) {
    std::string trace_id = YORL_TRY(read_id(member(&value, "traceId"), 16));
    if (!trace_) {
      trace_.emplace();
      trace_->id = std::move(trace_id);
    } else if (trace_id != trace_->id) {
      return std::unexpected(kFailed);
    }
    if (trace_->spans.size() >= kMaxSpans) return std::unexpected(kLimit);
    const std::uint64_t start = YORL_TRY(read_nanos(member(&value, "startTimeUnixNano")));
    const std::uint64_t end = YORL_TRY(read_nanos(member(&value, "endTimeUnixNano")));
    if (end < start) return std::unexpected(kFailed);

    Span span;
    span.attributes = resource_attributes;
    for (auto& [key, attribute] : YORL_TRY(read_attributes(member(&value, "attributes")))) {
      span.attributes.insert_or_assign(key, std::move(attribute));
    }
    const Value* parent = member(&value, "parentSpanId");
    const bool root = root_parent(parent);
    span.id = YORL_TRY(read_id(member(&value, "spanId"), 8));
    if (!root) span.parent_span_id = YORL_TRY(read_id(parent, 8));
    const Value* name = member(&value, "name");
    if (name == nullptr || !name->IsString()) return std::unexpected(kFailed);
    span.operation = std::string(text_of(*name));
    span.service = service;
    span.started_at_us = start / 1000;
    span.duration_us = (end - start) / 1000;
    span.status = read_status(member(&value, "status"));

    json_floor_ += span_json_floor(span);
    if (json_floor_ > kMaxTraceJsonBytes) return std::unexpected(kLimit);
    trace_->spans.push_back(std::move(span));
    return {};
  }

  std::optional<Trace> trace_;
  std::size_t json_floor_ = 0;
};

}  // namespace

Result<std::optional<Trace>> decode_otlp(std::string_view body) {
  TraceBuilder builder;
  std::size_t offset = 0;
  for (;;) {
    while (offset < body.size() && json_space(body[offset])) ++offset;
    if (offset == body.size()) break;
    rapidjson::MemoryStream stream(body.data() + offset, body.size() - offset);
    rapidjson::Document document;
    rapidjson::ParseResult parsed;
    auto generate = [&stream, &parsed](rapidjson::Document& target) {
      DepthCapped handler(target);
      rapidjson::Reader reader;
      parsed = reader.Parse<kParseFlags>(stream, handler);
      return !parsed.IsError();
    };
    document.Populate(generate);
    if (parsed.IsError()) return std::unexpected(kFailed);
    offset += stream.Tell();
    YORL_TRY(builder.add_value(document));
  }
  return std::move(builder).finish();
}

}  // namespace yorl::observability::jaeger
