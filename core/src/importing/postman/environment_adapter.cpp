// A Postman environment export as one environment of static variables; its sensitive values
// go to the secrets the interface stores.

#include "importing/adapter.h"
#include "importing/postman/builder.h"
#include "importing/postman/values.h"
#include "yorl/base/expected.h"

namespace yorl::importing::postman {

std::expected<NormalizedImportResult, std::string> EnvironmentAdapter::normalize_project(
    const LoadedSource& source, std::string_view workspace_id, std::string_view import_id) const {
  const Json& root = source.root();
  // Only a string scope other than "environment" is refused: "globals" stops here, while an absent
  // or non-string scope goes on to the checks below.
  if (const Json* scope = member(root, "_postman_variable_scope");
      scope != nullptr && scope->is_string() && *scope != "environment")
    return std::unexpected(std::string("Select a Postman environment export."));

  const std::string name = text(member(root, "name"));
  const Json* values = member(root, "values");
  // A name of nothing but white space counts as missing. The null test also guards the dereference
  // of `values` for the template scan at the end.
  if (trimmed(name).empty() || values == nullptr)
    return std::unexpected(std::string("Postman environment requires a name and values array."));

  Builder builder(workspace_id, import_id, "postman-environment", name);
  auto variables = YORL_TRY(builder.variables(values, "#/values"));

  Json environment = Json::object();
  environment["kind"] = "environment";
  // The environment is the whole document, so the root path "#" serves as its key.
  environment["id"] = builder.id("environment", "#");
  environment["name"] = trimmed(name);
  environment["variables"] = std::move(variables);
  builder.add_resource(std::move(environment));

  // The scan gets the same "#/values" prefix as the variable conversion, so warnings from both
  // name places in one scheme.
  builder.dynamic_variables(*values, "#/values");
  return std::move(builder).finish();
}

}  // namespace yorl::importing::postman
