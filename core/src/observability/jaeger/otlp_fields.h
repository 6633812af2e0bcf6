#pragma once

// The values of single OTLP JSON fields as the Jaeger answer's reader meets them: numbers as
// the JSON reader reports them, and the ids, times, integers and status codes of a span. Each
// reader takes a scalar of the text and answers what it comes to; none keeps the text.

#include "observability/domain.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace yorl::observability::jaeger {

// A JSON number as the reader reports it: which 64-bit integer forms hold it, and its value as
// a double. A number with a fraction or an exponent is a double only, whatever its value.
struct Number {
  bool is_int64 = false;
  bool is_uint64 = false;
  std::int64_t int64 = 0;
  std::uint64_t uint64 = 0;
  double real = 0;
};

Number signed_number(std::int64_t value);
Number unsigned_number(std::uint64_t value);
Number real_number(double value);

// One scalar of the text; a string's text lives in the answer's buffer.
struct JsonScalar {
  enum class Kind { null, boolean, number, string };
  Kind kind = Kind::null;
  bool flag = false;
  Number number;
  std::string_view text;

  bool is_string() const { return kind == Kind::string; }
};

// A trace id (16 bytes) or span id (8 bytes): 2 × `bytes` hexadecimal digits, or the
// canonical base64 of `bytes` bytes; all zeros is no id. Lowercase hexadecimal.
Result<std::string> read_id(const JsonScalar& value, std::size_t bytes);

// Nanoseconds since the epoch: an unsigned integer, as a JSON number or as its digits.
Result<std::uint64_t> read_nanos(const JsonScalar& value);

// A signed 64-bit integer, as a JSON number or as its digits (with an optional sign), as a
// double; none for anything else.
std::optional<double> read_int_value(const JsonScalar& value);

// A status code, by name or number; unset for any other.
SpanStatus status_of(const JsonScalar& code);

// Whether a parentSpanId names no parent: absent in effect (not a string), empty, or all zeros
// in hexadecimal or base64.
bool root_parent(const JsonScalar& parent);

}  // namespace yorl::observability::jaeger
