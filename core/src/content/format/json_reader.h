#pragma once
// Reading JSON bodies token by token straight from a BodySource: no copy of the whole body,
// nesting capped at 128 levels, messages that name the line and column of the fault, and a
// look at the operation's cancellation flag every few thousand tokens and every window.
//
// Handlers take RapidJSON's SAX events. Numbers always arrive as their text (RawNumber),
// exactly as written, whatever their size: the re-writers pass them on as they are, and the
// routes that need a value convert the text themselves (TypedNumbers below), so no number
// is ever misread on the way.
#include <rapidjson/error/error.h>
#include <rapidjson/reader.h>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "content/search/body_source.h"
#include "support/hex.h"
#include "support/utf8.h"

namespace yorl::content::format {

inline constexpr int kMaxJsonDepth = 128;

// The input over a body, refilled in windows; each refill looks at the cancellation flag.
class BodyStream {
 public:
  using Ch = char;
  explicit BodyStream(BodySource& body, std::size_t window = 1 << 20);

  Ch Peek() const { return pos_ < buffer_.size() ? buffer_[pos_] : '\0'; }
  Ch Take() {
    if (pos_ >= buffer_.size()) return '\0';
    const Ch c = buffer_[pos_++];
    if (pos_ == buffer_.size()) refill();
    return c;
  }
  std::size_t Tell() const { return static_cast<std::size_t>(buffer_offset_ + pos_); }

  // Ends the input with the cancelled sentence when the operation was cancelled.
  bool poll_cancel();

  const std::optional<std::string>& read_error() const { return read_error_; }

 private:
  void refill();
  BodySource& body_;
  std::size_t window_;
  std::string buffer_;
  std::size_t pos_ = 0;
  std::uint64_t buffer_offset_ = 0;
  std::optional<std::string> read_error_;
};

// A failed read: the reader's message, or (`from_body`) the body's own read failure, which
// callers pass on without their prefix.
struct JsonFailure {
  std::string message;
  bool from_body = false;
};

// Why a handler stopped the reader, when it did.
enum class Stop { none, too_deep, output_limit };

// The value of a number's text as a parsed tree holds it: an integer that fits 64 bits
// (signed or unsigned; "-0" is 0), otherwise the nearest double. A value below the smallest
// double is zero of its sign; one above the largest has no double and is out of range.
struct NumberValue {
  enum class Kind { signed_integer, unsigned_integer, real, out_of_range } kind = Kind::out_of_range;
  std::int64_t i = 0;
  std::uint64_t u = 0;
  double d = 0;
};
NumberValue number_value(std::string_view text);

// Forwards events to `Inner` with every number converted to its value (Int64, Uint64 or
// Double); a number out of the double's range stops the reader with "number out of range".
template <typename Inner>
class TypedNumbers {
 public:
  using Ch = char;
  explicit TypedNumbers(Inner& inner) : inner_(inner) {}
  bool Null() { return inner_.Null(); }
  bool Bool(bool b) { return inner_.Bool(b); }
  bool RawNumber(const Ch* s, rapidjson::SizeType n, bool) {
    const NumberValue value = number_value(std::string_view(s, n));
    switch (value.kind) {
      case NumberValue::Kind::signed_integer:
        return inner_.Int64(value.i);
      case NumberValue::Kind::unsigned_integer:
        return inner_.Uint64(value.u);
      case NumberValue::Kind::real:
        return inner_.Double(value.d);
      case NumberValue::Kind::out_of_range:
        break;
    }
    out_of_range_ = true;
    return false;
  }
  bool String(const Ch* s, rapidjson::SizeType n, bool copy) { return inner_.String(s, n, copy); }
  bool Key(const Ch* s, rapidjson::SizeType n, bool copy) { return inner_.Key(s, n, copy); }
  bool StartObject() { return inner_.StartObject(); }
  bool EndObject(rapidjson::SizeType n) { return inner_.EndObject(n); }
  bool StartArray() { return inner_.StartArray(); }
  bool EndArray(rapidjson::SizeType n) { return inner_.EndArray(n); }
  bool out_of_range() const { return out_of_range_; }
  Inner& inner() { return inner_; }
  const Inner& inner() const { return inner_; }

 private:
  Inner& inner_;
  bool out_of_range_ = false;
};

// Forwards events to `Inner` while counting depth; stops beyond kMaxJsonDepth.
template <typename Inner>
class DepthLimited {
 public:
  using Ch = char;
  explicit DepthLimited(Inner& inner) : inner_(inner) {}
  bool Null() { return inner_.Null(); }
  bool Bool(bool b) { return inner_.Bool(b); }
  bool RawNumber(const Ch* s, rapidjson::SizeType n, bool copy) { return inner_.RawNumber(s, n, copy); }
  bool String(const Ch* s, rapidjson::SizeType n, bool copy) { return inner_.String(s, n, copy); }
  bool Key(const Ch* s, rapidjson::SizeType n, bool copy) { return inner_.Key(s, n, copy); }
  bool StartObject() { return enter() && inner_.StartObject(); }
  bool EndObject(rapidjson::SizeType n) {
    --depth_;
    return inner_.EndObject(n);
  }
  bool StartArray() { return enter() && inner_.StartArray(); }
  bool EndArray(rapidjson::SizeType n) {
    --depth_;
    return inner_.EndArray(n);
  }
  bool too_deep() const { return too_deep_; }

 private:
  bool enter() {
    if (++depth_ > kMaxJsonDepth) {
      too_deep_ = true;
      return false;
    }
    return true;
  }
  Inner& inner_;
  int depth_ = 0;
  bool too_deep_ = false;
};

// A handler that accepts everything: reading only checks the text.
struct NullHandler : rapidjson::BaseReaderHandler<rapidjson::UTF8<>, NullHandler> {};

// The reader proper: the JSON grammar over a BodyStream, with RapidJSON's error codes and
// offsets. Recursion follows nesting, which the handler (DepthLimited) caps.
template <typename Handler>
class JsonReader {
 public:
  JsonReader(BodyStream& is, Handler& handler) : is_(is), handler_(handler) {}

  rapidjson::ParseResult parse() {
    skip_ws();
    if (is_.Peek() == '\0') {
      fail(rapidjson::kParseErrorDocumentEmpty, is_.Tell());
    } else if (value()) {
      skip_ws();
      if (is_.Peek() != '\0') fail(rapidjson::kParseErrorDocumentRootNotSingular, is_.Tell());
    }
    return result_;
  }

 private:
  bool fail(rapidjson::ParseErrorCode code, std::size_t offset) {
    result_.Set(code, offset);
    return false;
  }
  bool go_on(bool accepted) { return accepted || fail(rapidjson::kParseErrorTermination, is_.Tell()); }
  // Every token counts; every 4,096 of them the cancellation flag is looked at.
  bool tick() {
    if ((++tokens_ & 0xFFF) == 0 && is_.poll_cancel()) return fail(rapidjson::kParseErrorTermination, is_.Tell());
    return true;
  }
  void skip_ws() {
    for (char c = is_.Peek(); c == ' ' || c == '\n' || c == '\r' || c == '\t'; c = is_.Peek()) is_.Take();
  }
  static bool digit(char c) { return c >= '0' && c <= '9'; }

  bool value() {
    if (!tick()) return false;
    switch (is_.Peek()) {
      case 'n':
        return literal("null") && go_on(handler_.Null());
      case 't':
        return literal("true") && go_on(handler_.Bool(true));
      case 'f':
        return literal("false") && go_on(handler_.Bool(false));
      case '"':
        return string(false);
      case '{':
        return object();
      case '[':
        return array();
      default:
        return number();
    }
  }

  bool literal(std::string_view word) {
    is_.Take();
    for (std::size_t i = 1; i < word.size(); ++i) {
      if (is_.Peek() != word[i]) return fail(rapidjson::kParseErrorValueInvalid, is_.Tell());
      is_.Take();
    }
    return true;
  }

  bool object() {
    is_.Take();
    if (!go_on(handler_.StartObject())) return false;
    skip_ws();
    if (is_.Peek() == '}') {
      is_.Take();
      return go_on(handler_.EndObject(0));
    }
    for (rapidjson::SizeType members = 0;;) {
      if (is_.Peek() != '"') return fail(rapidjson::kParseErrorObjectMissName, is_.Tell());
      if (!string(true)) return false;
      skip_ws();
      if (is_.Peek() != ':') return fail(rapidjson::kParseErrorObjectMissColon, is_.Tell());
      is_.Take();
      skip_ws();
      if (!value()) return false;
      skip_ws();
      ++members;
      const char c = is_.Peek();
      if (c == ',') {
        is_.Take();
        skip_ws();
      } else if (c == '}') {
        is_.Take();
        return go_on(handler_.EndObject(members));
      } else {
        return fail(rapidjson::kParseErrorObjectMissCommaOrCurlyBracket, is_.Tell());
      }
    }
  }

  bool array() {
    is_.Take();
    if (!go_on(handler_.StartArray())) return false;
    skip_ws();
    if (is_.Peek() == ']') {
      is_.Take();
      return go_on(handler_.EndArray(0));
    }
    for (rapidjson::SizeType elements = 0;;) {
      if (!value()) return false;
      ++elements;
      skip_ws();
      const char c = is_.Peek();
      if (c == ',') {
        is_.Take();
        skip_ws();
      } else if (c == ']') {
        is_.Take();
        return go_on(handler_.EndArray(elements));
      } else {
        return fail(rapidjson::kParseErrorArrayMissCommaOrSquareBracket, is_.Tell());
      }
    }
  }

  bool hex4(std::size_t escape_at, std::uint32_t& value) {
    value = 0;
    for (int k = 0; k < 4; ++k) {
      const int d = support::hex_digit_value(is_.Peek());
      if (d < 0) return fail(rapidjson::kParseErrorStringUnicodeEscapeInvalidHex, escape_at);
      value = value * 16 + static_cast<std::uint32_t>(d);
      is_.Take();
    }
    return true;
  }

  bool escape() {
    const std::size_t at = is_.Tell();
    is_.Take();
    const char e = is_.Peek();
    char plain = 0;
    switch (e) {
      case '"':
      case '\\':
      case '/':
        plain = e;
        break;
      case 'b':
        plain = '\b';
        break;
      case 'f':
        plain = '\f';
        break;
      case 'n':
        plain = '\n';
        break;
      case 'r':
        plain = '\r';
        break;
      case 't':
        plain = '\t';
        break;
      case 'u':
        break;
      default:
        return fail(rapidjson::kParseErrorStringEscapeInvalid, at);
    }
    is_.Take();
    if (plain) {
      text_.push_back(plain);
      return true;
    }
    std::uint32_t cp = 0;
    if (!hex4(at, cp)) return false;
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      if (is_.Peek() != '\\') return fail(rapidjson::kParseErrorStringUnicodeSurrogateInvalid, at);
      is_.Take();
      if (is_.Peek() != 'u') return fail(rapidjson::kParseErrorStringUnicodeSurrogateInvalid, at);
      is_.Take();
      std::uint32_t low = 0;
      if (!hex4(at, low)) return false;
      if (low < 0xDC00 || low > 0xDFFF) return fail(rapidjson::kParseErrorStringUnicodeSurrogateInvalid, at);
      cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
    } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
      // A lone low surrogate names no character; written out it would be ill-formed UTF-8.
      return fail(rapidjson::kParseErrorStringUnicodeSurrogateInvalid, at);
    }
    support::append_utf8(text_, static_cast<char32_t>(cp));
    return true;
  }

  // One UTF-8 sequence from its lead byte (0x80 or more), checked strictly.
  bool utf8_sequence() {
    const std::size_t at = is_.Tell();
    const auto b0 = static_cast<unsigned char>(is_.Peek());
    const support::Utf8Lead lead = support::utf8_lead(b0);
    const int need = lead.need;
    unsigned char lo = lead.low;
    unsigned char hi = lead.high;
    if (need == 0) return fail(rapidjson::kParseErrorStringInvalidEncoding, at);
    text_.push_back(is_.Take());
    for (int k = 0; k < need; ++k) {
      const auto b = static_cast<unsigned char>(is_.Peek());
      if (b < lo || b > hi) return fail(rapidjson::kParseErrorStringInvalidEncoding, at);
      text_.push_back(is_.Take());
      lo = 0x80;
      hi = 0xBF;
    }
    return true;
  }

  bool string(bool key) {
    is_.Take();
    text_.clear();
    while (true) {
      const char c = is_.Peek();
      const auto u = static_cast<unsigned char>(c);
      if (c == '"') {
        is_.Take();
        break;
      }
      if (c == '\\') {
        if (!escape()) return false;
      } else if (u < 0x20) {
        return fail(
            c == '\0' ? rapidjson::kParseErrorStringMissQuotationMark : rapidjson::kParseErrorStringEscapeInvalid,
            is_.Tell());
      } else if (u < 0x80) {
        text_.push_back(is_.Take());
      } else if (!utf8_sequence()) {
        return false;
      }
    }
    if (text_.size() > 0xFFFFFFFFu) return fail(rapidjson::kParseErrorTermination, is_.Tell());
    const auto n = static_cast<rapidjson::SizeType>(text_.size());
    return go_on(key ? handler_.Key(text_.data(), n, true) : handler_.String(text_.data(), n, true));
  }

  // A number's text, checked against the grammar only: its size is no reason to refuse it.
  bool number() {
    const std::size_t start = is_.Tell();
    text_.clear();
    if (is_.Peek() == '-') text_.push_back(is_.Take());
    if (is_.Peek() == '0') {
      text_.push_back(is_.Take());
    } else if (is_.Peek() >= '1' && is_.Peek() <= '9') {
      while (digit(is_.Peek())) text_.push_back(is_.Take());
    } else {
      return fail(rapidjson::kParseErrorValueInvalid, is_.Tell());
    }
    if (is_.Peek() == '.') {
      text_.push_back(is_.Take());
      if (!digit(is_.Peek())) return fail(rapidjson::kParseErrorNumberMissFraction, is_.Tell());
      while (digit(is_.Peek())) text_.push_back(is_.Take());
    }
    if (is_.Peek() == 'e' || is_.Peek() == 'E') {
      text_.push_back(is_.Take());
      if (is_.Peek() == '+' || is_.Peek() == '-') text_.push_back(is_.Take());
      if (!digit(is_.Peek())) return fail(rapidjson::kParseErrorNumberMissExponent, is_.Tell());
      while (digit(is_.Peek())) text_.push_back(is_.Take());
    }
    if (text_.size() > 0xFFFFFFFFu) return fail(rapidjson::kParseErrorNumberTooBig, start);
    // A refused number is reported at its first character.
    if (!handler_.RawNumber(text_.data(), static_cast<rapidjson::SizeType>(text_.size()), true))
      return fail(rapidjson::kParseErrorTermination, start);
    return true;
  }

  BodyStream& is_;
  Handler& handler_;
  rapidjson::ParseResult result_;
  std::string text_;
  std::uint64_t tokens_ = 0;
};

// Reads one JSON document from `body` into `handler` (followed only by spaces, tabs, line feeds
// and carriage returns). On failure: the body's own read failure, or the reader's message
// with its position ("trailing characters at line 1 column 3"). `stop` tells why the handler
// refused an event, when it did; the handler's own reason then wins over the reader's.
template <typename Handler>
std::expected<void, JsonFailure> read_json(BodySource& body, Handler& handler, Stop (*stop)(const Handler&) = nullptr);

// The reader's message for an error at `offset` of `body`, with line and column.
std::string json_error_message(rapidjson::ParseErrorCode code, BodySource& body, std::uint64_t offset);
std::string position_suffix(BodySource& body, std::uint64_t offset);

// Checks that `body` is one JSON document, nested at most 128 levels, without a tree; with
// `values`, also that every number has a value (as a tree would hold it).
std::expected<void, JsonFailure> check_json(BodySource& body, bool values = false);

template <typename Handler>
std::expected<void, JsonFailure> read_json(BodySource& body, Handler& handler, Stop (*stop)(const Handler&)) {
  BodyStream stream(body);
  DepthLimited<Handler> limited(handler);
  JsonReader<DepthLimited<Handler>> reader(stream, limited);
  const rapidjson::ParseResult result = reader.parse();
  if (stream.read_error()) return std::unexpected(JsonFailure{*stream.read_error(), true});
  if (result.IsError()) {
    if (limited.too_deep())
      return std::unexpected(JsonFailure{"recursion limit exceeded" +
                                         position_suffix(body, result.Offset() > 0 ? result.Offset() - 1 : 0)});
    if constexpr (requires(const Handler& h) { h.out_of_range(); }) {
      if (handler.out_of_range())
        return std::unexpected(JsonFailure{"number out of range" + position_suffix(body, result.Offset())});
    }
    if (stop && stop(handler) == Stop::output_limit)
      return std::unexpected(JsonFailure{"formatted response exceeds the 128 MiB output limit"});
    return std::unexpected(JsonFailure{json_error_message(result.Code(), body, result.Offset())});
  }
  // A NUL byte reads as the end of input: anything left after the document is trailing text.
  if (stream.Tell() < body.size())
    return std::unexpected(
        JsonFailure{json_error_message(rapidjson::kParseErrorDocumentRootNotSingular, body, stream.Tell())});
  return {};
}

}  // namespace yorl::content::format
