#pragma once

// Reading one import document (JSON or YAML) into a JSON value, and following its "$ref"
// references among the documents of a loaded source.

#include "importing/records.h"
#include "support/url.h"

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace yorl::importing {

// Containers may nest this deep; deeper documents are refused rather than risking the stack.
inline constexpr std::size_t kMaxNesting = 256;
// Nodes that YAML aliases (and the anchors they copy) may add to a document in all. The bytes
// of the scalars and keys they copy count as well: the document's text and those copies
// together stay within the import's byte budget.
inline constexpr std::size_t kMaxAliasNodes = 1'000'000;

// JSON text, or YAML 1.2 read with the core schema (plain scalars null, true/false, integers
// in decimal, 0o octal and 0x hex, floats with .inf/.nan; everything else and every quoted
// scalar a string). Objects keep the member order of the text. One document at most (an
// empty text is null); mapping keys are scalars and unique. Aliases that would copy more
// than the byte budget leaves: "The import source exceeds the 64 MiB safety limit." Any
// other failure, limits included: "The import source is not valid JSON or YAML."
std::expected<Json, std::string> parse_document(std::string_view text);

// The "openapi" member of a document when it is a string.
std::optional<std::string> openapi_version(const Json& document);

// Whether a document's "openapi" member is a string of at least two bytes starting "3.".
bool is_openapi3(const Json& document);

// Every "$ref" string of the value in document order: an object's own "$ref" first, then
// its members in order; arrays element by element.
void collect_refs(const Json& value, std::vector<std::string>& out);

// The document key and the value that `reference` designates, read against `base` (the
// URL of the document it appears in), or none. A fragment not starting with "/" is read as
// if it did, and a fragment that designates nothing as written is tried once more
// percent-decoded. The value belongs to `source`.
std::optional<std::pair<std::string, const Json*>> find_reference(const LoadedSource& source, const support::Url& base,
                                                                  std::string_view reference);

// The same from the document under `base_key`, with a copy of the value.
std::optional<std::pair<std::string, Json>> resolve_reference(const LoadedSource& source, std::string_view base_key,
                                                              std::string_view reference);

}  // namespace yorl::importing
