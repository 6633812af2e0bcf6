#pragma once

// A request body example made from its JSON schema when the document gives none: objects
// with every declared property, arrays of one element, a placeholder for each scalar type.

#include "importing/openapi/references.h"

#include <cstddef>
#include <string_view>

namespace yorl::importing::openapi {

// Schemas deeper than this (counting properties, items and followed references) give null.
inline constexpr int kMaxExampleDepth = 12;
// Values one synthesis makes at most; later ones are null. A schema shared by many
// properties is expanded at each place, so without this a document could grow its example
// exponentially.
inline constexpr std::size_t kMaxExampleValues = 10'000;

// `key` is the document that holds `schema`, against which its references resolve.
Json schema_example(References& references, std::string_view key, const Json& schema);

}  // namespace yorl::importing::openapi
