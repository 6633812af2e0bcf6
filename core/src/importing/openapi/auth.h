#pragma once

// Security schemes as workspace auth profiles. Credentials never come from the document: each
// profile's credential member becomes a secret reference with an empty secret to fill in.

#include "importing/openapi/model.h"

#include <optional>
#include <string_view>
#include <vector>

namespace yorl::importing::openapi {

// The profile configuration of one scheme (its value after reference resolution), or none,
// with a warning for schemes that cannot be applied as written.
std::optional<ImportAuth> import_auth(const std::string& name, const Json& scheme,
                                      std::vector<ImportDiagnostic>& diagnostics);

// A copy of the configuration whose credential member refers to a new, empty secret.
Json auth_definition(const ImportAuth& auth, std::string_view workspace_id, std::string_view profile_id,
                     std::vector<SecretEntry>& secrets);

}  // namespace yorl::importing::openapi
