/*
 * Reads a loaded OpenAPI 3.x document into an OpenApiImportModel. run checks the root and its
 * version, then takes the metadata, servers, security schemes and operations in turn, filling
 * model_ and moving it out at the end. Each call to resolved gives a document key along with the
 * value, and that key must be used for references nested in the value, since they belong to the
 * document where it was found. Only a missing root, an unusable version or a lack of operations
 * stops the import; malformed members elsewhere are mostly passed over.
 */
#include "importing/openapi/normalize.h"

#include "importing/openapi/auth.h"
#include "importing/openapi/schema_example.h"
#include "importing/openapi/servers.h"
#include "importing/openapi/text.h"

#include <algorithm>
#include <array>
#include <map>

namespace yorl::importing::openapi {

namespace {

// This order is also the order of the operations within one path. Other members of a path item are
// not taken for operations.
constexpr std::array<std::string_view, 8> kMethods{"get", "put", "post", "delete", "options", "head", "patch", "trace"};
// Earlier entries win when a request body offers several media types. Each is looked up as an
// exact key.
constexpr std::array<std::string_view, 8> kPreferredMedia{"application/json",
                                                          "application/*+json",
                                                          "application/xml",
                                                          "text/xml",
                                                          "application/x-www-form-urlencoded",
                                                          "multipart/form-data",
                                                          "text/plain",
                                                          "application/octet-stream"};

// Gives null both for a missing member and for a value that is not an object, so callers can look
// into malformed input without checking first. A member that is present with a JSON null still
// gives a pointer.
const Json* member(const Json& object, std::string_view name) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(name);
  return it == object.end() ? nullptr : &*it;
}

// A string member with at least one character that is not white space, as written.
std::optional<std::string> text_member(const Json& object, std::string_view name) {
  const Json* value = member(object, name);
  // The type test has to come before get_ref, which requires the value to be a string.
  if (value == nullptr || !value->is_string() || !has_text(value->get_ref<const std::string&>())) return std::nullopt;
  return value->get<std::string>();
}

// Changes ASCII letters only, so the result does not depend on the locale.
std::string upper(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

// Holds the state of one import. The helpers append warnings to model_ while run fills it, and run
// moves it away, so an object serves for a single run.
class Normalizer {
 public:
  explicit Normalizer(References& references) : references_(references), source_(references.source()) {}

  std::expected<OpenApiImportModel, std::string> run() {
    const Json* root = source_.documents_by_key.find(source_.root_key);
    if (root == nullptr) return std::unexpected(std::string("The OpenAPI root document is missing."));
    const Json* version = member(*root, "openapi");
    if (version == nullptr || !version->is_string())
      return std::unexpected(std::string("The source does not contain OpenAPI metadata."));
    const auto& version_text = version->get_ref<const std::string&>();
    // "3.0.3" and "3.1.0" pass; "2.0" and a bare "3" are refused.
    if (version_text.size() < 2 || !version_text.starts_with("3."))
      return std::unexpected("OpenAPI version " + version_text + " is not supported. Select an OpenAPI 3.x document.");

    const Json* info = member(*root, "info");
    // A missing or blank title falls back to the display name of the source.
    model_.title = (info ? text_member(*info, "title") : std::nullopt).value_or(source_.display_name);
    model_.description = info ? text_member(*info, "description") : std::nullopt;

    const Json* servers = member(*root, "servers");
    // Without a servers member a JSON null is passed, which leaves the outcome to
    // server_variables.
    auto server = server_variables(servers ? *servers : Json());
    model_.variables = std::move(server.variables);
    model_.environments = std::move(server.environments);

    if (const Json* security = member(*root, "security"); security != nullptr && security->is_array()) {
      model_.security = security_names(*security);
      // Names are counted across all requirements, so [{"a":[]},{"b":[]}] and [{"a":[],"b":[]}]
      // both give two and both warn.
      if (model_.security.size() >= 2) {
        warn(
            "Alternative or combined OpenAPI security requirements use the first supported scheme because Yorl "
            "currently applies one auth profile per request.",
            "#/security");
      }
    }

    if (const Json* components = member(*root, "components")) {
      if (const Json* schemes = member(*components, "securitySchemes"); schemes != nullptr && schemes->is_object()) {
        for (auto it = schemes->begin(); it != schemes->end(); ++it) {
          const auto [key, scheme] = references_.resolved(source_.root_key, it.value());
          // A scheme without a result stays out of the map. build_project then finds no profile
          // for its name and tries the next one.
          if (auto auth = import_auth(it.key(), *scheme, model_.diagnostics))
            model_.auth_schemes.insert_or_assign(it.key(), std::move(*auth));
        }
      }
    }

    if (const Json* paths = member(*root, "paths"); paths != nullptr && paths->is_object()) {
      for (auto it = paths->begin(); it != paths->end(); ++it) {
        // The path item may be a reference into another document, so item_key, not the root key,
        // goes along for everything inside it.
        const auto [item_key, item] = references_.resolved(source_.root_key, it.value());
        const Json* shared = member(*item, "parameters");
        for (const auto method : kMethods) {
          const Json* operation = member(*item, method);
          // Path-level parameters are handed on only if they form an array; null tells
          // make_operation that there are none.
          if (operation == nullptr || !operation->is_object()) continue;
          model_.operations.push_back(
              make_operation(it.key(), method, *operation, item_key, shared && shared->is_array() ? shared : nullptr));
        }
      }
    }
    if (model_.operations.empty())
      return std::unexpected(std::string("The OpenAPI document does not contain importable HTTP operations."));

    // A source of kind path is recorded as "file"; other kinds keep the name from kind_name.
    model_.source_type =
        source_.source.kind == ImportSource::Kind::path ? "file" : std::string(kind_name(source_.source.kind));
    switch (source_.source.kind) {
      case ImportSource::Kind::url:
        model_.source_location = source_.source.url;
        break;
      case ImportSource::Kind::text:
        model_.source_location = source_.source.name;
        break;
      default:
        model_.source_location = source_.source.path;
        break;
    }
    model_.document_text = source_.root_text;
    // A data member is not moved implicitly on return, so without std::move the whole model would
    // be copied.
    return std::move(model_);
  }

 private:
  void warn(std::string message, std::string path) {
    model_.diagnostics.push_back(ImportDiagnostic{"warning", "unsupported-auth", std::move(message), std::move(path)});
  }

  // Adds parameters keyed by location and name, replacing an entry already there. Calling it for
  // the path item first and the operation second is what lets the operation override.
  void add_parameters(const Json& list, const std::string& item_key,
                      std::map<std::pair<std::string, std::string>, ImportParameter>& into) {
    for (const Json& element : list) {
      const auto [key, parameter] = references_.resolved(item_key, element);
      const Json* schema = nullptr;
      if (const Json* declared = member(*parameter, "schema")) schema = references_.resolved(key, *declared).second;
      const Json* name = member(*parameter, "name");
      const Json* location = member(*parameter, "in");
      // Without a string name and location there is no key to store the parameter under, so it is
      // skipped.
      if (name == nullptr || !name->is_string() || location == nullptr || !location->is_string()) continue;
      ImportParameter out;
      out.name = name->get<std::string>();
      out.location = location->get<std::string>();
      const Json* required = member(*parameter, "required");
      // Path parameters count as required whatever the document says, which makes build_project
      // write them enabled.
      out.required = (required != nullptr && required->is_boolean() && required->get<bool>()) || out.location == "path";
      // The value comes from the parameter's own example, then the schema's default, then the
      // schema's example. If none exists, scalar receives a null pointer.
      const Json* example = member(*parameter, "example");
      if (example == nullptr && schema != nullptr) example = member(*schema, "default");
      if (example == nullptr && schema != nullptr) example = member(*schema, "example");
      out.value = scalar(example);
      auto map_key = std::make_pair(out.location, out.name);
      into.insert_or_assign(std::move(map_key), std::move(out));
    }
  }

  // Leaves out.body unset when there is no usable content, and build_project then writes a body of
  // type none.
  void add_body(const Json& operation, const std::string& item_key, ImportOperation& out) {
    const Json* declared = member(operation, "requestBody");
    if (declared == nullptr) return;
    const auto [body_key, body] = references_.resolved(item_key, *declared);
    const Json* content = member(*body, "content");
    if (content == nullptr || !content->is_object() || content->empty()) return;
    for (auto it = content->begin(); it != content->end(); ++it) out.content_types.push_back(it.key());
    // Sorted for the documentation list; the choice below does not depend on this order.
    std::sort(out.content_types.begin(), out.content_types.end());
    auto chosen = content->end();
    for (const auto preferred : kPreferredMedia) {
      chosen = content->find(preferred);
      if (chosen != content->end()) break;
    }
    // With no preferred type on offer the first content entry is used. It exists because empty
    // content returned earlier.
    if (chosen == content->end()) chosen = content->begin();
    const Json& media = chosen.value();
    std::string schema_key = body_key;
    // Stands in for a missing schema, so schema is never null and member simply finds nothing in
    // it.
    static const Json kNoSchema;
    const Json* schema = &kNoSchema;
    if (const Json* declared_schema = member(media, "schema")) {
      // The schema may live in a different document from the body, so its own key replaces
      // body_key for the references that schema_example follows.
      auto [key, value] = references_.resolved(body_key, *declared_schema);
      schema_key = std::move(key);
      schema = value;
    }
    ImportBody result;
    result.media_type = chosen.key();
    result.documentation = join_documentation(text_member(*body, "description"), text_member(*schema, "description"));
    // An example given in the document beats a generated one. Presence decides, so an explicit
    // null is kept as well.
    if (const Json* example = member(media, "example")) {
      result.example = *example;
    } else {
      result.example = schema_example(references_, schema_key, *schema);
    }
    // These names later decide which form fields start enabled.
    if (const Json* required = member(*schema, "required"); required != nullptr && required->is_array()) {
      for (const Json& name : *required)
        if (name.is_string()) result.required.insert(name.get<std::string>());
    }
    out.body = std::move(result);
  }

  ImportOperation make_operation(const std::string& path, std::string_view method, const Json& operation,
                                 const std::string& item_key, const Json* shared) {
    ImportOperation out;
    // The path contains slashes itself, so it is escaped to stay a single token in the pointers
    // built below.
    const std::string escaped = escape_pointer_token(path);
    if (const Json* id = member(operation, "operationId"); id != nullptr && id->is_string())
      out.operation_id = id->get<std::string>();
    // The name is the first available of summary, operationId and method with path, such as "GET
    // /pets".
    if (auto summary = text_member(operation, "summary")) {
      out.name = std::move(*summary);
    } else if (out.operation_id) {
      out.name = *out.operation_id;
    } else {
      out.name = upper(method) + " " + path;
    }
    const Json* tags = member(operation, "tags");
    // Only the first tag is considered; if it is blank or not a string, the folder name is derived
    // from the path, even when later tags would do.
    if (tags != nullptr && tags->is_array() && !tags->empty() && tags->front().is_string() &&
        has_text(tags->front().get_ref<const std::string&>())) {
      out.folder = tags->front().get<std::string>();
    } else {
      out.folder = title_case(meaningful_folder(path));
      // A path piece of nothing but punctuation leaves no name.
      if (out.folder.empty()) out.folder = "General";
    }

    // An operation's query "limit" replaces the shared query "limit", while a shared header
    // "limit" stays, since its location differs. The map also sorts the result by location and
    // then name, so header comes before path and path before query.
    std::map<std::pair<std::string, std::string>, ImportParameter> parameters;
    if (shared != nullptr) add_parameters(*shared, item_key, parameters);
    if (const Json* own = member(operation, "parameters"); own != nullptr && own->is_array())
      add_parameters(*own, item_key, parameters);
    for (auto& [key, parameter] : parameters) out.parameters.push_back(std::move(parameter));

    add_body(operation, item_key, out);

    if (const Json* responses = member(operation, "responses"); responses != nullptr && responses->is_object()) {
      for (auto it = responses->begin(); it != responses->end(); ++it) {
        const Json* response = references_.resolved(item_key, it.value()).second;
        out.responses.push_back(ImportResponse{it.key(), text_member(*response, "description")});
      }
    }

    if (const Json* security = member(operation, "security")) {
      // Leaving security unset keeps the document-wide default in force. Once the member is
      // present the list is set, and an empty list, which a non-array value also gives, switches
      // auth off for this operation.
      out.security = security->is_array() ? security_names(*security) : std::vector<std::string>{};
      if (out.security->size() >= 2) {
        warn(
            "Alternative or combined operation security requirements use the first supported scheme because Yorl "
            "currently applies one auth profile per request.",
            "#/paths/" + escaped + "/" + std::string(method) + "/security");
      }
    }

    std::optional<std::string> link;
    if (const Json* docs = member(operation, "externalDocs"); docs != nullptr && docs->is_object()) {
      if (const Json* url = member(*docs, "url"); url != nullptr && url->is_string()) {
        link = "[" + text_member(*docs, "description").value_or("External documentation") + "](" +
               url->get<std::string>() + ")";
      }
    }
    out.documentation = join_documentation(text_member(operation, "description"), link);
    out.method = upper(method);
    out.path = colon_path(path);
    // build_project derives the request identifier from this pointer, so a change to its form
    // would give new identifiers on the next import. The method stays in lower case here, as in
    // the document.
    out.operation_path = "#/paths/" + escaped + "/" + std::string(method);
    return out;
  }

  // Both references refer to objects owned elsewhere, which must outlive the Normalizer.
  References& references_;
  const LoadedSource& source_;
  OpenApiImportModel model_;
};

}  // namespace

// Flattens the requirements into one list, which drops the difference between alternatives and
// combinations. Repeated names are kept, and an empty requirement {} adds nothing, so [{}] gives
// the same empty list as [].
std::vector<std::string> security_names(const Json& requirements) {
  std::vector<std::string> names;
  if (!requirements.is_array()) return names;
  for (const Json& requirement : requirements) {
    if (!requirement.is_object()) continue;
    for (auto it = requirement.begin(); it != requirement.end(); ++it) names.push_back(it.key());
  }
  return names;
}

// Each call uses a new Normalizer and so starts from an empty model.
std::expected<OpenApiImportModel, std::string> normalize(References& references) {
  Normalizer normalizer(references);
  return normalizer.run();
}

}  // namespace yorl::importing::openapi
