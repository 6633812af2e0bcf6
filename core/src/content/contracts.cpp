/*
 * Converts the content records to and from JSON through constexpr tables that pair each key with a
 * member. Outgoing records pass from to_json to write_record; incoming arguments pass from a
 * JsonDecode specialization through read_argument to read_record. ResponseContentRef travels both
 * ways over a single table, so a changed key there changes what is written and what is accepted
 * together. ContentOperationResult has no table: it holds one of several alternatives, and its
 * writer picks the shape by hand.
 */
#include "content/contracts.h"

#include "support/json_record.h"

namespace yorl::content {

namespace {

using support::field;
using support::Rule;

// ResponseContentStore::reference sets mediaType and charset only when their columns are not NULL
// and never sets the two line figures, so those four must stay optional.
constexpr support::FieldTable kResponseContentRefFields{
    field("id", &ResponseContentRef::id),
    field("byteLength", &ResponseContentRef::byte_length),
    field("mediaType", &ResponseContentRef::media_type, Rule::optional),
    field("charset", &ResponseContentRef::charset, Rule::optional),
    field("lineCount", &ResponseContentRef::line_count, Rule::optional),
    field("maxLineBytes", &ResponseContentRef::max_line_bytes, Rule::optional),
    field("complete", &ResponseContentRef::complete),
};

// Both fields are required, and the table sets no bounds on them: whoever uses the range has to
// check it against the body.
constexpr support::FieldTable kByteRangeFields{
    field("offset", &ByteRange::offset),
    field("length", &ByteRange::length),
};

constexpr support::FieldTable kContentWindowFields{
    field("offset", &ContentWindow::offset),
    field("bytesRead", &ContentWindow::bytes_read),
    field("content", &ContentWindow::content),
    field("complete", &ContentWindow::complete),
};

constexpr support::FieldTable kLineSegmentFields{
    field("byteOffset", &LineSegment::byte_offset),
    field("byteLength", &LineSegment::byte_length),
    field("lineStartOffset", &LineSegment::line_start_offset, Rule::optional),
    field("hiddenBytes", &LineSegment::hidden_bytes, Rule::optional),
    field("suffix", &LineSegment::suffix, Rule::optional),
    field("text", &LineSegment::text),
    field("continuesFromPrevious", &LineSegment::continues_from_previous),
    field("continuesToNext", &LineSegment::continues_to_next),
};

// The cursors are optional independently of each other, so a page can carry one without the other.
constexpr support::FieldTable kLinePageFields{
    field("offset", &LinePage::offset),
    field("bytesRead", &LinePage::bytes_read),
    field("segments", &LinePage::segments),
    field("previousCursor", &LinePage::previous_cursor, Rule::optional),
    field("nextCursor", &LinePage::next_cursor, Rule::optional),
    field("complete", &LinePage::complete),
};

// The two flags stand last because only trailing defaulted fields may be left out of the array
// form: ["abc"] and ["abc", true] are both enough. A required field added after them would end
// that.
constexpr support::FieldTable kSearchQueryFields{
    field("text", &SearchQuery::text),
    field("caseSensitive", &SearchQuery::case_sensitive, Rule::defaulted),
    field("regularExpression", &SearchQuery::regular_expression, Rule::defaulted),
};

constexpr support::FieldTable kSearchMatchFields{
    field("byteOffset", &SearchMatch::byte_offset),
    field("byteLength", &SearchMatch::byte_length),
    field("line", &SearchMatch::line, Rule::optional),
    field("snippet", &SearchMatch::snippet),
};

constexpr support::FieldTable kSearchPageFields{
    field("matches", &SearchPage::matches),
    field("nextCursor", &SearchPage::next_cursor, Rule::optional),
    field("totalKnown", &SearchPage::total_known, Rule::optional),
};

constexpr support::FieldTable kJsonQueryRequestFields{
    field("language", &JsonQueryRequest::language),
    field("expression", &JsonQueryRequest::expression),
};

// Unlike the search flags, indent has no default, so a request has to name it along with the
// syntax.
constexpr support::FieldTable kFormatRequestFields{
    field("syntax", &FormatRequest::syntax),
    field("indent", &FormatRequest::indent),
};

constexpr support::FieldTable kContentInfoFields{
    field("size", &ContentInfo::size),
    field("mediaType", &ContentInfo::media_type, Rule::optional),
    field("textEncoding", &ContentInfo::text_encoding, Rule::optional),
    field("lineCount", &ContentInfo::line_count, Rule::optional),
    field("maxLineBytes", &ContentInfo::max_line_bytes, Rule::optional),
};

// Argument records: unknown keys ignored; the array form carries every field but trailing
// ones with a default.
template <class Record, class... T>
std::expected<Record, std::string> read_argument(const Json& value, std::string_view name,
                                                 const support::FieldTable<Record, T...>& table) {
  // All five decoders below come through here, so a change to the strictness or the array form
  // reaches every one of them. Record is deduced from the table, which keeps a decoder from
  // filling its type through another record's table.
  return support::read_record(value, name, table, base::Strictness::lenient, support::ArrayForm::whole);
}

}  // namespace

Json to_json(const ResponseContentRef& value) { return support::write_record(value, kResponseContentRefFields); }
Json to_json(const ContentWindow& value) { return support::write_record(value, kContentWindowFields); }
Json to_json(const LineSegment& value) { return support::write_record(value, kLineSegmentFields); }
Json to_json(const LinePage& value) { return support::write_record(value, kLinePageFields); }
Json to_json(const SearchMatch& value) { return support::write_record(value, kSearchMatchFields); }
Json to_json(const SearchPage& value) { return support::write_record(value, kSearchPageFields); }

// "kind" tells the reader which single other key to expect: "value", "window" or "reference". It
// is needed because an inline value can be any JSON, even null, and {"kind":"value","value":null}
// is still a result.
Json to_json(const ContentOperationResult& value) {
  Json out = Json::object();
  // get_if answers null when the variant holds another alternative, so each test both selects the
  // branch and gives access without a copy.
  if (const auto* inline_value = std::get_if<Json>(&value.result)) {
    out["kind"] = "value";
    out["value"] = *inline_value;
  } else if (const auto* window = std::get_if<ContentWindow>(&value.result)) {
    out["kind"] = "window";
    out["window"] = to_json(*window);
  } else {
    out["kind"] = "content";
    // This branch takes whatever the two tests above did not match. If the variant gained another
    // alternative, std::get would throw std::bad_variant_access here until it had a branch of its
    // own.
    out["reference"] = to_json(std::get<ResponseContentRef>(value.result));
  }
  return out;
}

Json to_json(const ContentInfo& value) { return support::write_record(value, kContentInfoFields); }

}  // namespace yorl::content

namespace yorl::base {

using namespace yorl::content;

// `expected` here is the specialization's own member, passed as the record's name, not
// std::expected. The id is not checked against valid_content_id at this point; the store's methods
// do that when they receive it.
std::expected<ResponseContentRef, std::string> JsonDecode<ResponseContentRef>::decode(const Json& value) {
  return read_argument(value, expected, kResponseContentRefFields);
}

std::expected<ByteRange, std::string> JsonDecode<ByteRange>::decode(const Json& value) {
  return read_argument(value, expected, kByteRangeFields);
}

std::expected<SearchQuery, std::string> JsonDecode<SearchQuery>::decode(const Json& value) {
  return read_argument(value, expected, kSearchQueryFields);
}

std::expected<JsonQueryRequest, std::string> JsonDecode<JsonQueryRequest>::decode(const Json& value) {
  return read_argument(value, expected, kJsonQueryRequestFields);
}

// The using directive above makes the tables and read_argument, which sit in an unnamed namespace
// inside yorl::content, visible here; the specializations themselves belong to yorl::base.
std::expected<FormatRequest, std::string> JsonDecode<FormatRequest>::decode(const Json& value) {
  return read_argument(value, expected, kFormatRequestFields);
}

}  // namespace yorl::base
