#pragma once

// The project records of one OpenAPI import: workspace variables and auth profiles, folders,
// one request an operation, one environment a server (with two or more servers) and the API
// schema. Every identifier depends only on the workspace and the document, so importing the
// same document into the same workspace again gives the same identifiers.

#include "importing/openapi/model.h"

#include <string_view>

namespace yorl::importing::openapi {

NormalizedImportResult build_project(OpenApiImportModel model, std::string_view workspace_id);

// Two spaces a level, one member or element a line; an empty object or array as {} or [].
std::string indented_json(const Json& value);

}  // namespace yorl::importing::openapi
