// A Postman collection (schema v2.0 or v2.1) as a workspace: its name, description, variables
// and auth profiles, a flat pre-order list of folders and requests, the secrets the interface
// stores, and a warning for everything that was left out.

#include "importing/adapter.h"
#include "importing/postman/builder.h"
#include "importing/postman/values.h"
#include "yorl/base/expected.h"

namespace yorl::importing::postman {

std::expected<NormalizedImportResult, std::string> CollectionAdapter::normalize_project(
    const LoadedSource& source, std::string_view workspace_id, std::string_view import_id) const {
  const Json& root = source.root();
  Builder builder(workspace_id, import_id, "postman-collection", text(member_at(root, {"info", "name"})));
  if (const Json* schema = member_at(root, {"info", "schema"});
      schema != nullptr && schema->is_string() &&
      schema->get_ref<const std::string&>().find("/v2.0.0/") != std::string::npos &&
      schema->get_ref<const std::string&>().find("/v2.1.0/") == std::string::npos)
    builder.accept_settings_objects();

  if (const Json* description = member_at(root, {"info", "description"})) {
    if (description->is_string()) {
      builder.workspace()["description"] = *description;
    } else if (const Json* content = member(*description, "content"); content != nullptr && content->is_string()) {
      builder.workspace()["description"] = *content;
    }
  }

  auto variables = YORL_TRY(builder.variables(member(root, "variable"), "#/variable"));
  builder.workspace()["variables"] = std::move(variables);

  YORL_TRY(builder.events(root, "#"));

  Json none = Json::object();
  none["type"] = "none";
  auto collection_auth = YORL_TRY(builder.auth(member(root, "auth"), none, "#/auth"));

  const Json* items = member(root, "item");
  if (items == nullptr) return std::unexpected(std::string("Postman collection is missing item."));
  if (!items->is_array()) return std::unexpected(expected_array("#/item"));
  YORL_TRY(builder.items(*items, std::nullopt, collection_auth, "#/item", 0));

  builder.dynamic_variables(root, "#");
  return std::move(builder).finish();
}

}  // namespace yorl::importing::postman
