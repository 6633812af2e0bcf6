/*
 * Turns one JSON scalar at a time into a typed span field: an id in lowercase hexadecimal, a time,
 * an integer as a double, a status, or whether a parent is absent. The number builders record
 * which 64-bit forms hold a value, and the field readers test those flags before they use the
 * matching member. Unreadable ids and times are a ProviderFailed error, while an unreadable
 * integer is none and an unknown status is Unset. No state is kept, so the readers can be called
 * in any order.
 */
#include "observability/jaeger/otlp_fields.h"

#include "support/base64.h"
#include "support/decimal.h"
#include "support/hex.h"
#include "yorl/base/ascii.h"

#include <algorithm>
#include <array>
#include <limits>
#include <span>

namespace yorl::observability::jaeger {

namespace {

constexpr auto kFailed = ObservabilityError::ProviderFailed;

bool all_of_char(std::string_view text, char c) {
  return std::all_of(text.begin(), text.end(), [c](char each) { return each == c; });
}

// An optional "+" or "-" and one or more digits; the magnitude when it fits 64 bits unsigned.
struct Digits {
  bool negative = false;
  std::uint64_t magnitude = 0;
};
// A sign with no digit after it is refused, and "-0" comes back negative with magnitude 0.
std::optional<Digits> read_digits(std::string_view text) {
  Digits out;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    out.negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, so the magnitude cannot wrap. With 1844674407370955161 read so
    // far, a 5 still fits and gives the largest 64-bit value, while a 6 is refused.
    if (out.magnitude > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
    out.magnitude = out.magnitude * 10 + digit;
  }
  return out;
}

}  // namespace

Number signed_number(std::int64_t value) {
  Number out;
  out.is_int64 = true;
  out.int64 = value;
  out.is_uint64 = value >= 0;
  // A negative value wraps here (-1 becomes 2^64 - 1), so uint64 means something only while
  // is_uint64 is set.
  out.uint64 = static_cast<std::uint64_t>(value);
  out.real = static_cast<double>(value);
  return out;
}

Number unsigned_number(std::uint64_t value) {
  Number out;
  out.is_uint64 = true;
  out.uint64 = value;
  // Above the signed maximum int64 turns negative, and this flag tells readers to leave it alone.
  out.is_int64 = value <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  out.int64 = static_cast<std::int64_t>(value);
  out.real = static_cast<double>(value);
  return out;
}

Number real_number(double value) {
  Number out;
  out.real = value;
  return out;
}

Result<std::string> read_id(const JsonScalar& value, std::size_t bytes) {
  if (!value.is_string()) return std::unexpected(kFailed);
  const std::string_view text = value.text;
  // The two forms differ in length: 16 bytes are 32 hexadecimal digits but 24 characters of
  // base64. An all-zero hexadecimal id falls through to the size check below and fails there,
  // since 32 base64 characters stand for 24 bytes.
  if (text.size() == 2 * bytes &&
      std::all_of(text.begin(), text.end(), [](char c) { return support::is_hex_digit(c); }) &&
      !all_of_char(text, '0')) {
    return base::ascii_lower(text);
  }
  if (support::base64_decoded_size(text) != bytes) return std::unexpected(kFailed);
  // Room for the longer id, so `bytes` must not exceed 16. The size check above has to come before
  // the decode, which writes straight into this array.
  std::array<std::uint8_t, 16> decoded{};
  if (!support::base64_decode_to(text, decoded.data())) return std::unexpected(kFailed);
  const std::span<const std::uint8_t> id(decoded.data(), bytes);
  if (std::all_of(id.begin(), id.end(), [](std::uint8_t byte) { return byte == 0; })) return std::unexpected(kFailed);
  return support::hex_encode(id);
}

Result<std::uint64_t> read_nanos(const JsonScalar& value) {
  // A negative number or one with a fraction lacks the unsigned form and ends as a failure; it is
  // not rounded.
  if (value.kind == JsonScalar::Kind::number && value.number.is_uint64) return value.number.uint64;
  if (value.is_string()) {
    if (auto nanos = support::parse_decimal_u64(value.text)) return *nanos;
  }
  return std::unexpected(kFailed);
}

std::optional<double> read_int_value(const JsonScalar& value) {
  if (value.kind == JsonScalar::Kind::number) {
    if (!value.number.is_int64) return std::nullopt;
    return static_cast<double>(value.number.int64);
  }
  if (!value.is_string()) return std::nullopt;
  const auto digits = read_digits(value.text);
  if (!digits) return std::nullopt;
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  if (digits->negative) {
    // The negative side reaches one further: "-9223372036854775808" is accepted and
    // "-9223372036854775809" is not. The minus is applied to the double, since that magnitude has
    // no positive signed form.
    if (digits->magnitude > kMax + 1) return std::nullopt;
    return -static_cast<double>(digits->magnitude);
  }
  if (digits->magnitude > kMax) return std::nullopt;
  return static_cast<double>(digits->magnitude);
}

SpanStatus status_of(const JsonScalar& code) {
  if (code.is_string()) {
    if (code.text == "STATUS_CODE_ERROR") return SpanStatus::Error;
    if (code.text == "STATUS_CODE_OK") return SpanStatus::Ok;
    return SpanStatus::Unset;
  }
  // Only a JSON number is compared with the numeric codes; the string "2" has already come out as
  // Unset above.
  if (code.kind == JsonScalar::Kind::number && code.number.is_int64) {
    if (code.number.int64 == 2) return SpanStatus::Error;
    if (code.number.int64 == 1) return SpanStatus::Ok;
  }
  return SpanStatus::Unset;
}

bool root_parent(const JsonScalar& parent) {
  if (!parent.is_string()) return true;
  // Zeros match at any length, so "0" names no parent just as sixteen of them do.
  return parent.text.empty() || parent.text == "AAAAAAAAAAA=" || all_of_char(parent.text, '0');
}

}  // namespace yorl::observability::jaeger
