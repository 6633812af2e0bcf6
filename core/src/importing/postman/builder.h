#pragma once

// The conversion state of one Postman import. An adapter creates one builder, feeds it the
// parsed export piece by piece and hands its result out unchanged. The builder never stops on
// a feature it cannot import: it leaves it out with a warning. It fails, with one sentence
// naming the place, only when the document's shape is not that of a Postman export.
//
// Every place is a path rooted at "#" (member names and zero-based indexes joined by "/").
// Every identifier is stable_id(prefix, workspace id, import id + ":" + key), so the same
// document imported twice gets fresh identifiers and secret references.

#include "importing/records.h"

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

namespace yorl::importing::postman {

// Folders nested deeper than this are refused.
inline constexpr int kMaxFolderNesting = 64;

template <typename T>
using Converted = std::expected<T, std::string>;

struct ConvertedUrl {
  std::string url;  // without its query; fragment kept
  Json params = Json::array();
  Json path_params = Json::array();
};

struct ConvertedBody {
  Json body;
  std::optional<Json> graphql;  // {"query", "variables"} of a GraphQL body
};

// "Expected an array at {path}.": a member that must be a list is something else.
std::string expected_array(std::string_view path);

class Builder {
 public:
  // The workspace record starts as id, name (trimmed, or "Postman collection" when blank),
  // variables, headers, auth, each list empty.
  Builder(std::string_view workspace_id, std::string_view import_id, std::string_view adapter, std::string_view name);

  std::string id(std::string_view prefix, std::string_view key) const;
  void warn(std::string_view code, std::string_view message, std::string source_path);

  // A lone template stays a plain value; anything else (the empty text too) becomes a secret.
  Json credential(const std::string& value, std::string_view key);
  // A pair whose name marks a credential and whose value is non-empty and not a lone template
  // gets the template of a new sensitive workspace variable that holds the value as a secret.
  Json protect_pair(Json pair, std::string_view key);
  // Header, query and path-variable lists: {"key", "value", "disabled"} entries as protected
  // {"name", "value", "enabled"} pairs. Absent gives an empty list.
  Converted<Json> pairs(const Json* list, std::string_view path);
  // Collection and environment variable lists as static variable records.
  Converted<Json> variables(const Json* list, std::string_view path);

  // Scripts and transport overrides of a collection or item: warned, never kept.
  Converted<void> events(const Json& item, std::string_view path);
  // One warning for every string holding a {{$...}} template, in document order; saved
  // responses and scripts are skipped.
  void dynamic_variables(const Json& value, std::string_view path);

  Converted<ConvertedUrl> url(const Json& value, std::string_view path);
  // The auth that a level and its descendants use: an inherited reference to a new workspace
  // profile, {"type": "none"}, or a copy of the parent's when the level has none of its own.
  Converted<Json> auth(const Json* value, const Json& parent, std::string_view path);
  // Schema v2.0 writes a type's settings as an object ({"token": "..."}) where v2.1 writes a
  // list of {"key", "value"} entries; after this call the object form is read as that list,
  // its members in order.
  void accept_settings_objects() { settings_objects_ = true; }
  Converted<ConvertedBody> body(const Json* value, std::string_view path);
  Converted<void> items(const Json& list, const std::optional<std::string>& folder_id, const Json& parent_auth,
                        std::string_view path, int depth);

  Json& workspace() { return result_.workspace; }
  const std::string& workspace_id() const { return workspace_id_; }
  void add_resource(Json resource) { result_.resources.push_back(std::move(resource)); }
  NormalizedImportResult finish() && { return std::move(result_); }

 private:
  Converted<Json> variable_record(const Json& element, const std::string& element_path,
                                  std::unordered_set<std::string>& names);
  std::string secret_ref(std::string_view id) const;
  Converted<void> folder(const Json& item, const std::string& name, const Json& parent_auth,
                         const std::optional<std::string>& folder_id, const std::string& path, int depth);
  Converted<void> request(const Json& item, const std::string& name, const Json& parent_auth,
                          const std::optional<std::string>& folder_id, const std::string& path);
  Converted<Json> form_fields(const Json& body, const std::string& mode, std::string_view path);

  NormalizedImportResult result_;
  std::string workspace_id_;
  std::string import_id_;
  bool settings_objects_ = false;
};

}  // namespace yorl::importing::postman
