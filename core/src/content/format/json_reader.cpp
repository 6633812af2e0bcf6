#include "content/format/json_reader.h"

#include <algorithm>

namespace yorl::content::format {

BodyStream::BodyStream(BodySource& body, std::size_t window) : body_(body), window_(window) { refill(); }

void BodyStream::refill() {
  buffer_offset_ += buffer_.size();
  pos_ = 0;
  if (buffer_offset_ >= body_.size() || read_error_) {
    buffer_.clear();
    return;
  }
  buffer_.clear();
  if (auto read = body_.read(buffer_offset_, window_, buffer_); !read) {
    read_error_ = read.error();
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
    default:
      break;
  }
  return what + position_suffix(body, offset);
}

std::expected<void, JsonFailure> check_json(BodySource& body) {
  NullHandler handler;
  return read_json(body, handler);
}

}  // namespace yorl::content::format
