#pragma once

// The records that cross the IPC boundary for stored response bodies: the handle of a body,
// the argument records of the response-content commands and their answers.
//
// Argument records decode from an object (keys matched exactly, unknown keys ignored, an
// optional key absent or null meaning no value) or from an array of their fields in the
// order declared here (exactly that many elements; SearchQuery may stop after `text` or
// after `caseSensitive`). Answers encode as objects with the keys in declaration order and
// optional fields left out when they hold no value, never as null.

#include "yorl/base/json_decode.h"
#include "yorl/base/json_writer.h"

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace yorl::content {

using Json = base::Json;

struct ResponseContentRef {
  std::string id;
  std::uint64_t byte_length = 0;
  std::optional<std::string> media_type;
  std::optional<std::string> charset;
  // Never set by the store; a received value is decoded and otherwise ignored.
  std::optional<std::uint64_t> line_count;
  std::optional<std::uint64_t> max_line_bytes;
  bool complete = false;
  bool operator==(const ResponseContentRef&) const = default;
};

// What the transport knows of a body when it stages it (native only).
struct ContentMetadata {
  std::optional<std::string> media_type;
  std::optional<std::string> charset;
};

struct ByteRange {
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
  bool operator==(const ByteRange&) const = default;
};

struct ContentWindow {
  std::uint64_t offset = 0;
  std::uint64_t bytes_read = 0;
  std::string content;
  bool complete = false;
  bool operator==(const ContentWindow&) const = default;
};

struct LineSegment {
  std::uint64_t byte_offset = 0;
  std::uint64_t byte_length = 0;
  std::optional<std::uint64_t> line_start_offset;
  std::optional<std::uint64_t> hidden_bytes;
  std::optional<std::string> suffix;
  std::string text;
  bool continues_from_previous = false;
  bool continues_to_next = false;
  bool operator==(const LineSegment&) const = default;
};

struct LinePage {
  std::uint64_t offset = 0;
  std::uint64_t bytes_read = 0;
  std::vector<LineSegment> segments;
  std::optional<std::string> previous_cursor;
  std::optional<std::string> next_cursor;
  bool complete = false;
};

struct SearchQuery {
  std::string text;
  bool case_sensitive = false;
  bool regular_expression = false;
  bool operator==(const SearchQuery&) const = default;
};

struct SearchMatch {
  std::uint64_t byte_offset = 0;
  std::uint64_t byte_length = 0;
  std::optional<std::uint64_t> line;
  std::string snippet;
};

struct SearchPage {
  std::vector<SearchMatch> matches;
  std::optional<std::string> next_cursor;
  std::optional<std::uint64_t> total_known;
};

struct JsonQueryRequest {
  std::string language;
  std::string expression;
  bool operator==(const JsonQueryRequest&) const = default;
};

struct FormatRequest {
  std::string syntax;
  std::uint64_t indent = 0;
  bool operator==(const FormatRequest&) const = default;
};

// A query or format answer: a value inline ("value"), a small formatted text ("window"), or
// a larger result stored as a new body that the caller owns ("content").
struct ContentOperationResult {
  std::variant<Json, ContentWindow, ResponseContentRef> result;
};

struct ContentInfo {
  std::uint64_t size = 0;
  std::optional<std::string> media_type;
  std::optional<std::string> text_encoding;
  std::optional<std::uint64_t> line_count;
  std::optional<std::uint64_t> max_line_bytes;
  bool operator==(const ContentInfo&) const = default;
};

Json to_json(const ResponseContentRef& value);
Json to_json(const ContentWindow& value);
Json to_json(const LineSegment& value);
Json to_json(const LinePage& value);
Json to_json(const SearchMatch& value);
Json to_json(const SearchPage& value);
Json to_json(const ContentOperationResult& value);
Json to_json(const ContentInfo& value);

}  // namespace yorl::content

// Decoders of the argument records, for command arguments and tests alike.
#define YORL_CONTENT_DECODER(Record)                                                          \
  template <>                                                                                 \
  struct yorl::base::JsonDecode<yorl::content::Record> {                                      \
    static constexpr std::string_view expected = "struct " #Record;                           \
    static std::expected<yorl::content::Record, std::string> decode(const yorl::base::Json&); \
  };
YORL_CONTENT_DECODER(ResponseContentRef)
YORL_CONTENT_DECODER(ByteRange)
YORL_CONTENT_DECODER(SearchQuery)
YORL_CONTENT_DECODER(JsonQueryRequest)
YORL_CONTENT_DECODER(FormatRequest)
#undef YORL_CONTENT_DECODER
