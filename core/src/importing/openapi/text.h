#pragma once

// Small text rules of the OpenAPI conversion: names from paths and hosts, templates,
// pointers and Markdown pieces.

#include <optional>
#include <string>
#include <string_view>

namespace yorl::importing::openapi {

// Splits at every character that is neither alphabetic nor numeric (Unicode), drops empty
// pieces, upper-cases the first character of each piece (full mapping) and joins with
// single spaces: "pet-store.v2" gives "Pet Store V2"; a text without such characters "".
std::string title_case(std::string_view text);

// Every "{" becomes "{{", then every "}" becomes "}}": server variables become templates.
std::string server_template(std::string_view text);

// The path piece that names an operation's folder when it has no usable tag: the first
// piece that is not "api" or a version marker (v, v1, V2), else the first piece, else
// "General". Template pieces ({id}) never count.
std::string meaningful_folder(std::string_view path);

// The present texts joined by one blank line; none when the result is empty.
std::optional<std::string> join_documentation(const std::optional<std::string>& first,
                                              const std::optional<std::string>& second);

// Whether the text holds at least one character that is not white space.
bool has_text(std::string_view text);

// A JSON pointer token: "~" as "~0", "/" as "~1".
std::string escape_pointer_token(std::string_view text);

// /pets/{petId} becomes /pets/:petId; "{}" and an unclosed "{" stay as written.
std::string colon_path(std::string_view path);

// The text in backticks, each backtick inside written as "\`".
std::string backticked(std::string_view text);

}  // namespace yorl::importing::openapi
