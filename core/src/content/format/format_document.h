#pragma once
// Pretty-printing of JSON, NDJSON and XML bodies without building a document tree.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "content/format/json_reader.h"
#include "content/format/limited_writer.h"
#include "content/search/body_source.h"

namespace yorl::content::format {

// Formats `body` as "json", "ndjson" or "xml" with an indentation of `indent` spaces (0 counts
// as 1, above 8 as 8). The output stops at `limit` bytes (128 MiB unless a test says less).
std::expected<std::string, std::string> format_document(BodySource& body, std::string_view syntax, std::uint64_t indent,
                                                        std::size_t limit = kOutputLimit);

// How a re-writing writes numbers: with their digits as written (formatting), or from their
// value as a parsed tree holds it (query results: integers of 64 bits keep their digits,
// every other number is written from its double in the shortest form).
enum class Numbers { as_written, as_values };

// Re-writes one JSON document of `body` into `out`, pretty with `indent` spaces, or compact
// when `indent` is 0. Messages as json_reader.h describes.
std::expected<void, JsonFailure> rewrite_json(BodySource& body, LimitedWriter& out, unsigned indent,
                                              Numbers numbers = Numbers::as_written);

std::expected<std::string, std::string> format_xml(BodySource& body, unsigned indent, std::size_t limit);

}  // namespace yorl::content::format
