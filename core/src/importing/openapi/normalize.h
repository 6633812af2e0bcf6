#pragma once

// Reading a loaded OpenAPI 3 source into the import model. Only reads: what it does not use
// is ignored, what has the wrong JSON type is skipped, and authentication that cannot be
// applied as written becomes a warning.

#include "importing/openapi/model.h"
#include "importing/openapi/references.h"

#include <expected>
#include <string>
#include <vector>

namespace yorl::importing::openapi {

std::expected<OpenApiImportModel, std::string> normalize(References& references);

// The member names of every requirement object, in order, repetitions kept.
std::vector<std::string> security_names(const Json& requirements);

}  // namespace yorl::importing::openapi
