#pragma once
// Reading JSON bodies token by token with RapidJSON's SAX reader straight from a BodySource:
// no copy of the whole body, nesting capped at 128 levels, and messages that name the line
// and column of the fault.
#include <rapidjson/error/error.h>
#include <rapidjson/reader.h>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "content/search/body_source.h"

namespace yorl::content::format {

inline constexpr int kMaxJsonDepth = 128;
inline constexpr unsigned kJsonParseFlags = rapidjson::kParseValidateEncodingFlag | rapidjson::kParseFullPrecisionFlag;

// RapidJSON input stream over a body, refilled in windows.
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
  Ch* PutBegin() { return nullptr; }
  void Put(Ch) {}
  void Flush() {}
  std::size_t PutEnd(Ch*) { return 0; }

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

// Forwards SAX events to `Inner` while counting depth; stops beyond kMaxJsonDepth.
template <typename Inner>
class DepthLimited {
 public:
  using Ch = char;
  explicit DepthLimited(Inner& inner) : inner_(inner) {}
  bool Null() { return inner_.Null(); }
  bool Bool(bool b) { return inner_.Bool(b); }
  bool Int(int i) { return inner_.Int(i); }
  bool Uint(unsigned u) { return inner_.Uint(u); }
  bool Int64(std::int64_t i) { return inner_.Int64(i); }
  bool Uint64(std::uint64_t u) { return inner_.Uint64(u); }
  bool Double(double d) { return inner_.Double(d); }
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

// Reads one JSON document from `body` into `handler` (followed only by spaces, tabs, line feeds
// and carriage returns). On failure: the body's own read failure, or the reader's message
// with its position ("trailing characters at line 1 column 3"). `stop` tells why the handler
// refused an event, when it did; the handler's own reason then wins over the reader's.
template <typename Handler>
std::expected<void, JsonFailure> read_json(BodySource& body, Handler& handler, Stop (*stop)(const Handler&) = nullptr);

// The reader's message for an error at `offset` of `body`, with line and column.
std::string json_error_message(rapidjson::ParseErrorCode code, BodySource& body, std::uint64_t offset);
std::string position_suffix(BodySource& body, std::uint64_t offset);

// Checks that `body` is one JSON document, nested at most 128 levels, without a tree.
std::expected<void, JsonFailure> check_json(BodySource& body);

template <typename Handler>
std::expected<void, JsonFailure> read_json(BodySource& body, Handler& handler, Stop (*stop)(const Handler&)) {
  BodyStream stream(body);
  DepthLimited<Handler> limited(handler);
  rapidjson::Reader reader;
  const rapidjson::ParseResult result = reader.Parse<kJsonParseFlags>(stream, limited);
  if (stream.read_error()) return std::unexpected(JsonFailure{*stream.read_error(), true});
  if (result.IsError()) {
    if (limited.too_deep())
      return std::unexpected(JsonFailure{"recursion limit exceeded" +
                                         position_suffix(body, result.Offset() > 0 ? result.Offset() - 1 : 0)});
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
