/*
 * Supplies the non-template half of the JSON reader: windowed input over a body, error text with a
 * position, and the conversion of number text to a value. The reader pulls characters from the
 * stream, and a cancelled or failed read looks to it like the end of the text, so read_json checks
 * the stored read error before it trusts the parse result. Positions are not tracked while
 * reading; on an error the body is read again from its start to count lines.
 */
#include "content/format/json_reader.h"

#include <algorithm>
#include <charconv>

namespace yorl::content::format {

BodyStream::BodyStream(BodySource& body, std::size_t window) : body_(body), window_(window) { refill(); }

// An error already stored is kept, so a cancellation never replaces an earlier read failure.
bool BodyStream::poll_cancel() {
  if (!read_error_ && body_.cancelled()) read_error_ = kOperationCancelled;
  if (!read_error_) return false;
  // The input ends here: the reader stops at its next look, and the failure is the body's.
  buffer_offset_ += pos_;
  // The offset has taken in pos_ before this, so Tell() gives the same position after the buffer
  // is emptied, while Peek() now returns '\0'.
  buffer_.clear();
  pos_ = 0;
  return true;
}

// Runs when the window is used up, so adding its size gives the offset of the next unread byte.
// pos_ must be zero before poll_cancel(), which adds it to that offset again.
void BodyStream::refill() {
  buffer_offset_ += buffer_.size();
  pos_ = 0;
  if (buffer_offset_ >= body_.size() || read_error_ || poll_cancel()) {
    buffer_.clear();
    return;
  }
  buffer_.clear();
  if (auto read = body_.read(buffer_offset_, window_, buffer_); !read) {
    read_error_ = read.error();
    // Drops whatever a failed read left behind, so the reader sees the end of input and not
    // partial bytes.
    buffer_.clear();
  }
}

std::string position_suffix(BodySource& body, std::uint64_t offset) {
  std::uint64_t line = 1;
  std::uint64_t line_start = 0;
  const std::uint64_t end = std::min(offset, body.size());
  (void)for_each_window(body, 0, 1 << 20, [&](std::uint64_t at, std::string_view bytes) {
    const std::size_t usable = static_cast<std::size_t>(std::min<std::uint64_t>(bytes.size(), end - at));
    for (std::size_t i = 0; i < usable; ++i) {
      if (bytes[i] == '\n') {
        ++line;
        line_start = at + i + 1;
      }
    }
    // Stopping once the window reaches `end` also keeps `end - at` above from wrapping below zero.
    return at + bytes.size() < end;
  });
  return " at line " + std::to_string(line) + " column " + std::to_string(offset - line_start + 1);
}

std::string json_error_message(rapidjson::ParseErrorCode code, BodySource& body, std::uint64_t offset) {
  const char* what = "invalid JSON";
  switch (code) {
    case rapidjson::kParseErrorDocumentEmpty:
      what = "EOF while parsing a value";
      break;
    case rapidjson::kParseErrorDocumentRootNotSingular:
      what = "trailing characters";
      break;
    case rapidjson::kParseErrorValueInvalid:
      what = "expected value";
      break;
    case rapidjson::kParseErrorObjectMissName:
      what = "key must be a string";
      break;
    case rapidjson::kParseErrorObjectMissColon:
      what = "expected `:`";
      break;
    case rapidjson::kParseErrorObjectMissCommaOrCurlyBracket:
      what = "expected `,` or `}`";
      break;
    case rapidjson::kParseErrorArrayMissCommaOrSquareBracket:
      what = "expected `,` or `]`";
      break;
    case rapidjson::kParseErrorStringUnicodeEscapeInvalidHex:
      what = "invalid escape";
      break;
    case rapidjson::kParseErrorStringUnicodeSurrogateInvalid:
      what = "invalid unicode surrogate in escape";
      break;
    case rapidjson::kParseErrorStringEscapeInvalid:
      what = "invalid escape or control character in string";
      break;
    case rapidjson::kParseErrorStringMissQuotationMark:
      what = "EOF while parsing a string";
      break;
    case rapidjson::kParseErrorStringInvalidEncoding:
      what = "invalid UTF-8 in string";
      break;
    case rapidjson::kParseErrorNumberTooBig:
      what = "number out of range";
      break;
    case rapidjson::kParseErrorNumberMissFraction:
    case rapidjson::kParseErrorNumberMissExponent:
      what = "invalid number";
      break;
    // A stop by the handler (kParseErrorTermination) lands here when read_json found no more
    // specific reason.
    default:
      break;
  }
  return what + position_suffix(body, offset);
}

NumberValue number_value(std::string_view text) {
  NumberValue value;
  const char* begin = text.data();
  const char* end = text.data() + text.size();
  // Integers too large for 64 bits fall through to the double conversion: 18446744073709551616
  // becomes a real.
  if (text.find_first_of(".eE") == std::string_view::npos) {
    if (text.starts_with('-')) {
      if (auto [at, error] = std::from_chars(begin, end, value.i); error == std::errc() && at == end) {
        value.kind = NumberValue::Kind::signed_integer;
        return value;
      }
    } else if (auto [at, error] = std::from_chars(begin, end, value.u); error == std::errc() && at == end) {
      value.kind = NumberValue::Kind::unsigned_integer;
      return value;
    }
  }
  // from_chars rounds correctly however long the digits or the exponent are.
  const auto [at, error] = std::from_chars(begin, end, value.d);
  if (error == std::errc() && at == end) {
    value.kind = NumberValue::Kind::real;
    return value;
  }
  // The kind is still out_of_range here, its initial value.
  if (error != std::errc::result_out_of_range) return value;  // not a number's text
  // Out of range: below the smallest double (the value is under 1) or above the largest.
  // The decimal exponent of the first significant digit tells which; a zero never gets here.
  const bool negative = text.starts_with('-');
  std::size_t i = negative ? 1 : 0;
  std::int64_t lead = 0;  // power of ten of the first significant digit, before the exponent
  std::size_t integer_digits = 0;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
    ++integer_digits;
    ++i;
  }
  const bool integer_zero = integer_digits == 1 && text[negative ? 1 : 0] == '0';
  // For 123e400 the lead is 2, and 2 + 400 is positive, so the number is too large.
  if (!integer_zero) lead = static_cast<std::int64_t>(integer_digits) - 1;
  if (i < text.size() && text[i] == '.') {
    ++i;
    // For 0.00012e-400 the first nonzero digit is at position -4, and -4 - 400 is negative, so the
    // value becomes zero.
    std::int64_t position = -1;
    bool found = !integer_zero;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
      if (!found && text[i] != '0') {
        lead = position;
        found = true;
      }
      --position;
      ++i;
    }
  }
  std::int64_t exponent = 0;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    const bool minus = i < text.size() && text[i] == '-';
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) ++i;
    // The cap keeps a very long exponent from overflowing, yet stays far above any lead that a
    // text within the reader's 32-bit length limit can have, so the sign of the sum holds.
    for (; i < text.size(); ++i) exponent = std::min<std::int64_t>(exponent * 10 + (text[i] - '0'), 1'000'000'000'000);
    if (minus) exponent = -exponent;
  }
  if (lead + exponent < 0) {
    value.kind = NumberValue::Kind::real;
    value.d = negative ? -0.0 : 0.0;
  }
  return value;
}

// Without `values`, 1e999 passes because only its grammar is checked; with it, TypedNumbers
// refuses the number and read_json reports it as out of range.
std::expected<void, JsonFailure> check_json(BodySource& body, bool values) {
  NullHandler handler;
  if (!values) return read_json(body, handler);
  TypedNumbers<NullHandler> typed(handler);
  return read_json(body, typed);
}

}  // namespace yorl::content::format
