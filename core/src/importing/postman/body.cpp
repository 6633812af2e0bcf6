// A Postman request body as a workspace body: raw text by its language, forms as protected
// field lists, GraphQL as a separate document; what the workspace cannot hold is dropped with
// a warning and its text is not kept.

#include "importing/postman/builder.h"
#include "importing/postman/values.h"
#include "yorl/base/expected.h"

namespace yorl::importing::postman {

namespace {

Json typed(std::string_view type) {
  Json out = Json::object();
  out["type"] = std::string(type);
  return out;
}

}  // namespace

// Serves both form modes, whose name is also the member that holds the entries and a part of each
// entry's path. A missing list gives no fields, while a list or entry of the wrong type fails the
// whole conversion.
Converted<Json> Builder::form_fields(const Json& body, const std::string& mode, std::string_view path) {
  Json fields = Json::array();
  const Json* entries = member(body, mode);
  if (entries == nullptr) return fields;
  if (!entries->is_array()) return std::unexpected(expected_array(path));
  for (std::size_t i = 0; i < entries->size(); ++i) {
    const Json& entry = (*entries)[i];
    // The index is the position in the source list, so a file field left out does not shift the
    // paths of later fields. Those paths also feed the identifiers made in protect_pair.
    const std::string entry_path = std::string(path) + "/" + mode + "/" + std::to_string(i);
    if (!entry.is_object()) return std::unexpected("Invalid body field at " + entry_path + ".");
    if (string_at(entry, {"type"}) == "file") {
      warn("unsupported-feature", "Multipart file field was omitted; attach the file again in Yorl.", entry_path);
      continue;
    }
    const Json* disabled = member(entry, "disabled");
    Json field = Json::object();
    field["name"] = text(member(entry, "key"));
    field["value"] = text(member(entry, "value"));
    // Only a boolean true disables a field; the string "true" leaves it enabled.
    field["enabled"] = !(disabled != nullptr && disabled->is_boolean() && disabled->get<bool>());
    // Name and value must be set by now, because protect_pair reads both to decide whether the
    // value moves to the secrets.
    field = protect_pair(std::move(field), entry_path);
    if (const Json* content_type = member(entry, "contentType"); content_type != nullptr && content_type->is_string())
      field["contentType"] = *content_type;
    fields.push_back(std::move(field));
  }
  return fields;
}

// The result starts as the "none" body, which is what the early returns and the omitted cases
// answer. Content the workspace cannot hold gives a warning and the import goes on; a malformed
// form or a missing GraphQL member gives an error instead.
Converted<ConvertedBody> Builder::body(const Json* value, std::string_view path) {
  ConvertedBody out{typed("none"), std::nullopt};
  if (value == nullptr || value->is_null()) return out;
  const std::string base(path);
  if (const Json* disabled = member(*value, "disabled");
      disabled != nullptr && disabled->is_boolean() && disabled->get<bool>()) {
    warn("unsupported-feature", "Disabled request body was omitted.", base);
    return out;
  }
  const std::string mode = string_at(*value, {"mode"});
  if (mode.empty()) return out;

  if (mode == "raw") {
    const std::string language = string_at(*value, {"options", "raw", "language"});
    // A missing or unknown language falls back to plain text, so the data is kept whatever its
    // label.
    out.body = typed(language == "json" ? "json" : language == "xml" ? "xml" : "text");
    out.body["data"] = text(member(*value, "raw"));
  } else if (mode == "file") {
    out.body = typed("binary");
    out.body["file"] = nullptr;
    warn("unsupported-feature", "Binary body has no imported attachment; choose the file again in Yorl.", base);
  } else if (mode == "urlencoded" || mode == "formdata") {
    auto fields = YORL_TRY(form_fields(*value, mode, path));
    out.body = typed(mode == "urlencoded" ? "url-encoded" : "form-data");
    out.body["fields"] = std::move(fields);
  } else if (mode == "graphql") {
    const Json* graphql = member(*value, "graphql");
    if (graphql == nullptr) return std::unexpected("Missing GraphQL body at " + base + ".");
    Json document = Json::object();
    document["query"] = text(member(*graphql, "query"));
    document["variables"] = text(member(*graphql, "variables"));
    // The body stays "none" here; a caller has to look at the separate document to see that the
    // request is GraphQL.
    out.graphql = std::move(document);
  } else {
    warn("unsupported-feature", "Unsupported request body was omitted.", base);
  }
  return out;
}

}  // namespace yorl::importing::postman
