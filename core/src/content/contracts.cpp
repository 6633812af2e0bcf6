#include "content/contracts.h"

#include "support/expected.h"

namespace yorl::content {

namespace {

using support::RecordReader;
using support::Strictness;

// Opens a record and refuses an array form shorter than `min_elements` (longer ones are
// refused by the reader itself).
std::expected<RecordReader, std::string> open_record(const Json& value, std::string_view name,
                                                     std::initializer_list<std::string_view> fields,
                                                     std::size_t min_elements) {
  if (value.is_array() && value.size() < min_elements) {
    return std::unexpected("invalid length " + std::to_string(value.size()) + ", expected " + std::string(name) +
                           " with " + std::to_string(fields.size()) + " elements");
  }
  return RecordReader::open(value, name, fields, Strictness::lenient);
}

// A field with a default: absent takes the default, null is refused like any wrong type.
std::expected<void, std::string> with_default(const RecordReader& record, std::string_view key, bool& out) {
  const Json* member = record.find(key);
  if (member == nullptr) return {};
  auto decoded = YORL_TRY(support::JsonDecode<bool>::decode(*member));
  out = decoded;
  return {};
}

template <class T>
void put_optional(Json& object, const char* key, const std::optional<T>& value) {
  if (value) object[key] = *value;
}

}  // namespace

Json to_json(const ResponseContentRef& value) {
  Json out = Json::object();
  out["id"] = value.id;
  out["byteLength"] = value.byte_length;
  put_optional(out, "mediaType", value.media_type);
  put_optional(out, "charset", value.charset);
  put_optional(out, "lineCount", value.line_count);
  put_optional(out, "maxLineBytes", value.max_line_bytes);
  out["complete"] = value.complete;
  return out;
}

Json to_json(const ContentWindow& value) {
  Json out = Json::object();
  out["offset"] = value.offset;
  out["bytesRead"] = value.bytes_read;
  out["content"] = value.content;
  out["complete"] = value.complete;
  return out;
}

Json to_json(const LineSegment& value) {
  Json out = Json::object();
  out["byteOffset"] = value.byte_offset;
  out["byteLength"] = value.byte_length;
  put_optional(out, "lineStartOffset", value.line_start_offset);
  put_optional(out, "hiddenBytes", value.hidden_bytes);
  put_optional(out, "suffix", value.suffix);
  out["text"] = value.text;
  out["continuesFromPrevious"] = value.continues_from_previous;
  out["continuesToNext"] = value.continues_to_next;
  return out;
}

Json to_json(const LinePage& value) {
  Json out = Json::object();
  out["offset"] = value.offset;
  out["bytesRead"] = value.bytes_read;
  Json segments = Json::array();
  for (const auto& segment : value.segments) segments.push_back(to_json(segment));
  out["segments"] = std::move(segments);
  put_optional(out, "previousCursor", value.previous_cursor);
  put_optional(out, "nextCursor", value.next_cursor);
  out["complete"] = value.complete;
  return out;
}

Json to_json(const SearchMatch& value) {
  Json out = Json::object();
  out["byteOffset"] = value.byte_offset;
  out["byteLength"] = value.byte_length;
  put_optional(out, "line", value.line);
  out["snippet"] = value.snippet;
  return out;
}

Json to_json(const SearchPage& value) {
  Json out = Json::object();
  Json matches = Json::array();
  for (const auto& match : value.matches) matches.push_back(to_json(match));
  out["matches"] = std::move(matches);
  put_optional(out, "nextCursor", value.next_cursor);
  put_optional(out, "totalKnown", value.total_known);
  return out;
}

Json to_json(const ContentOperationResult& value) {
  Json out = Json::object();
  if (const auto* inline_value = std::get_if<Json>(&value.result)) {
    out["kind"] = "value";
    out["value"] = *inline_value;
  } else if (const auto* window = std::get_if<ContentWindow>(&value.result)) {
    out["kind"] = "window";
    out["window"] = to_json(*window);
  } else {
    out["kind"] = "content";
    out["reference"] = to_json(std::get<ResponseContentRef>(value.result));
  }
  return out;
}

Json to_json(const ContentInfo& value) {
  Json out = Json::object();
  out["size"] = value.size;
  put_optional(out, "mediaType", value.media_type);
  put_optional(out, "textEncoding", value.text_encoding);
  put_optional(out, "lineCount", value.line_count);
  put_optional(out, "maxLineBytes", value.max_line_bytes);
  return out;
}

}  // namespace yorl::content

namespace yorl::support {

using namespace yorl::content;

std::expected<ResponseContentRef, std::string> JsonDecode<ResponseContentRef>::decode(const Json& value) {
  auto record = YORL_TRY(open_record(
      value, expected, {"id", "byteLength", "mediaType", "charset", "lineCount", "maxLineBytes", "complete"}, 7));
  ResponseContentRef out;
  YORL_TRY(record.required("id", out.id));
  YORL_TRY(record.required("byteLength", out.byte_length));
  YORL_TRY(record.optional("mediaType", out.media_type));
  YORL_TRY(record.optional("charset", out.charset));
  YORL_TRY(record.optional("lineCount", out.line_count));
  YORL_TRY(record.optional("maxLineBytes", out.max_line_bytes));
  YORL_TRY(record.required("complete", out.complete));
  return out;
}

std::expected<ByteRange, std::string> JsonDecode<ByteRange>::decode(const Json& value) {
  auto record = YORL_TRY(open_record(value, expected, {"offset", "length"}, 2));
  ByteRange out;
  YORL_TRY(record.required("offset", out.offset));
  YORL_TRY(record.required("length", out.length));
  return out;
}

std::expected<SearchQuery, std::string> JsonDecode<SearchQuery>::decode(const Json& value) {
  auto record = YORL_TRY(open_record(value, expected, {"text", "caseSensitive", "regularExpression"}, 1));
  SearchQuery out;
  YORL_TRY(record.required("text", out.text));
  YORL_TRY(with_default(record, "caseSensitive", out.case_sensitive));
  YORL_TRY(with_default(record, "regularExpression", out.regular_expression));
  return out;
}

std::expected<JsonQueryRequest, std::string> JsonDecode<JsonQueryRequest>::decode(const Json& value) {
  auto record = YORL_TRY(open_record(value, expected, {"language", "expression"}, 2));
  JsonQueryRequest out;
  YORL_TRY(record.required("language", out.language));
  YORL_TRY(record.required("expression", out.expression));
  return out;
}

std::expected<FormatRequest, std::string> JsonDecode<FormatRequest>::decode(const Json& value) {
  auto record = YORL_TRY(open_record(value, expected, {"syntax", "indent"}, 2));
  FormatRequest out;
  YORL_TRY(record.required("syntax", out.syntax));
  YORL_TRY(record.required("indent", out.indent));
  return out;
}

}  // namespace yorl::support
