/*
 * Byte-level checks and splitting for header text, all done on views without copying.
 */
#include "observability/header_rules.h"

namespace yorl::observability {

namespace {

bool token_character(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

}  // namespace

bool header_token(std::string_view name) {
  if (name.empty()) return false;
  for (const char c : name) {
    if (!token_character(c)) return false;
  }
  return true;
}

bool header_value_without_controls(std::string_view value) {
  for (const char c : value) {
    // Where char is signed, a byte of 0x80 or above would be negative and count as a control
    // character; as unsigned, UTF-8 text passes.
    const auto byte = static_cast<unsigned char>(c);
    if ((byte < 0x20 && byte != '\t') || byte == 0x7F) return false;
  }
  return true;
}

// The fields view into the caller's text and must not outlive it. A dash at the end leaves start
// equal to the size, which substr accepts, giving the last empty field; an empty value gives one
// empty field.
std::vector<std::string_view> split_dashes(std::string_view value) {
  std::vector<std::string_view> fields;
  std::size_t start = 0;
  while (true) {
    const std::size_t dash = value.find('-', start);
    fields.push_back(value.substr(start, dash == std::string_view::npos ? std::string_view::npos : dash - start));
    if (dash == std::string_view::npos) return fields;
    start = dash + 1;
  }
}

}  // namespace yorl::observability
