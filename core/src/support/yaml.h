#pragma once

// Reading YAML text into a JSON value, for every reader of outside YAML (collection imports,
// a project's integration files).
//
// YAML 1.2 with the core schema: plain scalars null, true/false, integers in decimal, 0o
// octal and 0x hex, floats with .inf/.nan; everything else and every quoted scalar is a
// string. Objects keep the member order of the text. One document at most (an empty text is
// null); mapping keys are scalars and unique.
//
// Hostile documents are bounded before they cost anything: containers nest at most
// `max_nesting` deep (the builder keeps its own stack, so the parser never recurses deeper),
// and what aliases copy is charged before the copy exists, in nodes and in the bytes of the
// scalars and keys they repeat, on top of the text's own length.

#include "yorl/base/json_writer.h"

#include <cstddef>
#include <expected>
#include <string_view>

namespace yorl::support {

struct YamlLimits {
  std::size_t max_nesting = 256;
  // Nodes that aliases (and the anchors they copy) may add to a document in all.
  std::size_t max_alias_nodes = 1'000'000;
  // The text's bytes plus the bytes of the scalars and keys aliases copy.
  std::size_t byte_budget = 67'108'864;
};

enum class YamlError {
  // Not YAML, several documents, a repeated or non-scalar key, too deep, too many alias nodes.
  invalid,
  // What aliases would copy goes over the byte budget.
  too_large,
};

std::expected<base::Json, YamlError> parse_yaml(std::string_view text, const YamlLimits& limits = {});

}  // namespace yorl::support
