/*
 * Recognises a loaded source's format from the shape of its root document and builds the list of
 * adapters that ask these questions. Each can_import passes the root to one of the free tests,
 * which look at a few members and check a member's type before reading it, so an unexpected
 * document gives false rather than an exception.
 */
#include "importing/adapter.h"
#include "importing/document.h"

namespace yorl::importing {

bool is_openapi3_root(const Json& root) { return is_openapi3(root); }

// The format is read from info.schema: a text ending in /v2.1.0/collection.json passes, while the
// same text with v1.0.0 does not.
bool is_postman_collection_root(const Json& root) {
  if (!root.is_object()) return false;
  const auto info = root.find("info");
  if (info == root.end() || !info->is_object()) return false;
  const auto schema = info->find("schema");
  if (schema == info->end() || !schema->is_string()) return false;
  const auto& text = schema->get_ref<const std::string&>();
  const bool version = text.find("/v2.0.0/") != std::string::npos || text.find("/v2.1.0/") != std::string::npos;
  return version && text.size() >= 15 && text.ends_with("collection.json");
}

// An environment scope settles the question at once. Any other scope value does not rule the
// document out; the test on its members below still decides.
bool is_postman_environment_root(const Json& root) {
  if (!root.is_object()) return false;
  const auto scope = root.find("_postman_variable_scope");
  if (scope != root.end() && scope->is_string() && scope->get_ref<const std::string&>() == "environment") return true;
  // Exports without a scope member: a named list of values that is not a collection.
  const auto values = root.find("values");
  const auto name = root.find("name");
  return values != root.end() && values->is_array() && name != root.end() && name->is_string() &&
         !root.contains("info");
}

bool OpenApi3Adapter::can_import(const LoadedSource& source) const {
  return source.documents_by_key.size() > 0 && is_openapi3_root(source.root());
}

namespace postman {

bool CollectionAdapter::can_import(const LoadedSource& source) const {
  return is_postman_collection_root(source.root());
}

bool EnvironmentAdapter::can_import(const LoadedSource& source) const {
  return is_postman_environment_root(source.root());
}

}  // namespace postman

// Every call makes new adapters, owned by the returned list.
AdapterList standard_adapters() {
  AdapterList adapters;
  adapters.push_back(std::make_unique<OpenApi3Adapter>());
  adapters.push_back(std::make_unique<postman::CollectionAdapter>());
  adapters.push_back(std::make_unique<postman::EnvironmentAdapter>());
  return adapters;
}

}  // namespace yorl::importing
