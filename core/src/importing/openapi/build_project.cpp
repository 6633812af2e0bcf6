/*
 * Turns the filled import model into the JSON records of a project. build_project makes variables,
 * folders and auth profiles first, because each request then looks up the identifiers of its
 * folder and its profile; environments and the API schema follow, and the workspace record closes
 * the result. The helpers above it each shape one part of a request, and write_indented supplies
 * the laid-out JSON for both JSON bodies and the examples in the documentation. The model is taken
 * by value, so large parts such as the document text are moved out of it rather than copied.
 */
#include "importing/openapi/build_project.h"

#include "importing/openapi/auth.h"
#include "importing/openapi/servers.h"
#include "importing/openapi/text.h"
#include "yorl/base/ascii.h"
#include "yorl/base/json_writer.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

namespace yorl::importing::openapi {

namespace {

// Writes value at the current position and leaves the line open: the caller pads before the call
// and adds the comma or line end after it. For {"a":[1]} the array opens on a level 1 line, its
// element is padded to level 2 (four spaces) and its closing bracket back to level 1.
void write_indented(const Json& value, int level, std::string& out) {
  const auto pad = [&](int n) { out.append(static_cast<std::size_t>(n) * 2, ' '); };
  if (value.is_object() && !value.empty()) {
    out += "{\n";
    bool first = true;
    for (auto it = value.begin(); it != value.end(); ++it) {
      if (!first) out += ",\n";
      first = false;
      pad(level + 1);
      // Wrapping the key in a Json string lets write_json do the quoting and escaping. If it gives
      // no text, an empty quoted key keeps the output well-formed.
      auto key = base::write_json(Json(it.key()));
      out += key ? *key : "\"\"";
      out += ": ";
      write_indented(it.value(), level + 1, out);
    }
    out += "\n";
    pad(level);
    out += "}";
  } else if (value.is_array() && !value.empty()) {
    out += "[\n";
    bool first = true;
    for (const Json& element : value) {
      if (!first) out += ",\n";
      first = false;
      pad(level + 1);
      write_indented(element, level + 1, out);
    }
    out += "\n";
    pad(level);
    out += "]";
  } else {
    // Empty containers land here along with scalars, because both branches above ask for at least
    // one member or element.
    auto text = base::write_json(value);
    out += text ? *text : "null";
  }
}

using base::ascii_lower;

// Keeps the parameters of one location, in the order of the model.
Json entries(const std::vector<ImportParameter>& parameters, std::string_view location) {
  Json out = Json::array();
  for (const auto& parameter : parameters) {
    if (parameter.location != location) continue;
    Json entry = Json::object();
    entry["name"] = parameter.name;
    entry["value"] = parameter.value;
    // Optional parameters are listed too, but switched off, so the request starts with just the
    // required ones active.
    entry["enabled"] = parameter.required;
    out.push_back(std::move(entry));
  }
  return out;
}

// The tests run in order and the first two look for a substring, so application/problem+json
// becomes json. The form and binary types need an exact match, case included, and whatever is left
// over is kept as text.
Json body_record(const ImportBody& body) {
  Json out = Json::object();
  const std::string& media = body.media_type;
  if (media.find("json") != std::string::npos) {
    out["type"] = "json";
    out["data"] = indented_json(body.example);
  } else if (media.find("xml") != std::string::npos) {
    out["type"] = "xml";
    out["data"] = scalar(&body.example);
  } else if (media == "multipart/form-data" || media == "application/x-www-form-urlencoded") {
    out["type"] = media == "multipart/form-data" ? "form-data" : "url-encoded";
    Json fields = Json::array();
    // Form fields come from the members of the example, so an example that is not an object gives
    // an empty list.
    if (body.example.is_object()) {
      for (auto it = body.example.begin(); it != body.example.end(); ++it) {
        Json field = Json::object();
        field["name"] = it.key();
        field["value"] = scalar(&it.value());
        // The names in required were read from the body schema; a field outside that set is
        // present but disabled.
        field["enabled"] = body.required.contains(it.key());
        fields.push_back(std::move(field));
      }
    }
    out["fields"] = std::move(fields);
  } else if (media == "application/octet-stream") {
    out["type"] = "binary";
    out["file"] = nullptr;
  } else {
    out["type"] = "text";
    out["data"] = scalar(&body.example);
  }
  return out;
}

// Collects Markdown sections and joins them with one blank line. Only the heading is certain to be
// there; the others are added when the operation has something to show.
std::string request_documentation(const ImportOperation& operation) {
  std::vector<std::string> sections{"# " + operation.name};
  if (operation.documentation) sections.push_back(*operation.documentation);
  if (operation.operation_id) sections.push_back("**Operation ID:** " + backticked(*operation.operation_id));
  if (!operation.parameters.empty()) {
    std::string lines = "## Parameters\n";
    for (const auto& parameter : operation.parameters) {
      lines += "\n- " + backticked(parameter.name) + " — " + parameter.location;
      if (parameter.required) lines += ", required";
    }
    sections.push_back(std::move(lines));
  }
  if (operation.body) {
    const ImportBody& body = *operation.body;
    std::string part = "## Request body\n\n**Selected content type:** " + backticked(body.media_type);
    if (!operation.content_types.empty()) {
      part += "\n\n**Available content types:** ";
      for (std::size_t i = 0; i < operation.content_types.size(); ++i) {
        if (i > 0) part += ", ";
        part += backticked(operation.content_types[i]);
      }
    }
    std::optional<std::string> example_block;
    // A null example means there is nothing to show, so the block stays unset and
    // join_documentation gets the body documentation alone.
    if (!body.example.is_null()) {
      const std::string language = body.media_type.find("json") != std::string::npos  ? "json"
                                   : body.media_type.find("xml") != std::string::npos ? "xml"
                                                                                      : "text";
      example_block = "Expected request body (" + body.media_type + ")\n\n```" + language + "\n" +
                      indented_json(body.example) + "\n```";
    }
    if (auto documentation = join_documentation(body.documentation, example_block)) part += "\n\n" + *documentation;
    sections.push_back(std::move(part));
  }
  if (!operation.responses.empty()) {
    std::string lines = "## Responses\n";
    for (const auto& response : operation.responses) {
      lines += "\n- " + backticked(response.status);
      if (response.description) lines += " — " + *response.description;
    }
    sections.push_back(std::move(lines));
  }
  std::string out;
  for (std::size_t i = 0; i < sections.size(); ++i) {
    if (i > 0) out += "\n\n";
    out += sections[i];
  }
  return out;
}

// Also serves as the body record of a request without a body, since both are just a type of none.
Json no_auth() {
  Json out = Json::object();
  out["type"] = "none";
  return out;
}

}  // namespace

std::string indented_json(const Json& value) {
  std::string out;
  write_indented(value, 0, out);
  return out;
}

NormalizedImportResult build_project(OpenApiImportModel model, std::string_view workspace_id) {
  NormalizedImportResult result;
  result.adapter = "openapi-3";
  // Needed before the schema record itself exists, because the origin of each request refers to
  // it.
  const std::string schema_id = stable_id("api-schema", workspace_id, "openapi-root");

  Json variables = Json::array();
  std::unordered_set<std::string> names;
  for (const auto& variable : model.variables) {
    Json record = variable_definition(variable, workspace_id, "workspace");
    // The first variable of a name wins; later ones with exactly the same name are dropped.
    if (names.insert(variable.name).second) variables.push_back(std::move(record));
  }

  struct Folder {
    std::string name;
    std::string id;
  };
  std::unordered_map<std::string, Folder> folders;
  for (const auto& operation : model.operations) {
    // Folders are grouped without regard to ASCII case: "Pets" and "pets" share one record and one
    // identifier, and the spelling met first becomes the name. The lower-cased key, not the name,
    // feeds the identifier.
    const std::string key = ascii_lower(operation.folder);
    if (!folders.contains(key))
      folders.emplace(key, Folder{operation.folder, stable_id("folder", workspace_id, "folder:" + key)});
  }
  // An unordered_map has no dependable order, so the folders are sorted to make the output
  // repeatable. The pointers stay valid because nothing is added to the map after this point.
  std::vector<const Folder*> sorted;
  for (const auto& [key, folder] : folders) sorted.push_back(&folder);
  std::sort(sorted.begin(), sorted.end(),
            [](const Folder* a, const Folder* b) { return a->name != b->name ? a->name < b->name : a->id < b->id; });
  for (const Folder* folder : sorted) {
    Json record = Json::object();
    record["id"] = folder->id;
    record["name"] = folder->name;
    record["kind"] = "folder";
    result.resources.push_back(std::move(record));
  }

  std::unordered_map<std::string, std::string> profiles;
  Json auth = Json::array();
  // The map yields schemes in key order, which also fixes the order in which auth_definition
  // receives result.secrets to add to.
  for (const auto& [key, scheme] : model.auth_schemes) {
    std::string id = stable_id("auth", workspace_id, key);
    profiles.emplace(key, id);
    Json profile = Json::object();
    profile["id"] = id;
    profile["name"] = scheme.name;
    profile["scope"] = "all";
    profile["enabled"] = true;
    profile["config"] = auth_definition(scheme, workspace_id, id, result.secrets);
    auth.push_back(std::move(profile));
  }

  for (const auto& operation : model.operations) {
    Json request_auth = no_auth();
    // An absent security member falls back to the document-wide list, while a present but empty
    // one means no auth, even if the document has defaults.
    const bool opted_out = operation.security && operation.security->empty();
    if (!opted_out) {
      for (const auto& name : operation.security ? *operation.security : model.security) {
        const auto found = profiles.find(name);
        // A scheme that import_auth turned down has no profile, so the search moves on. With names
        // "a" and "b" and a profile only for "b", the request takes "b".
        if (found == profiles.end()) continue;
        request_auth = Json::object();
        request_auth["type"] = "inherit";
        request_auth["profileId"] = found->second;
        break;
      }
    }
    // Profiles are written enabled and with scope all, so a request that ends up with none also
    // carries an overrides record with auth set to false. Without profiles there is nothing to
    // override.
    const bool no_fallback = request_auth["type"] == "none" && !profiles.empty();

    Json origin = Json::object();
    origin["type"] = "openapi";
    origin["schemaId"] = schema_id;
    origin["operationPath"] = operation.operation_path;
    if (operation.operation_id) origin["operationId"] = *operation.operation_id;

    Json request = Json::object();
    request["id"] = stable_id("request", workspace_id, operation.operation_path);
    request["name"] = operation.name;
    request["kind"] = "http";
    // The lookup cannot miss: the folder loop above went through the same operations with the same
    // lower-casing.
    request["folderId"] = folders.at(ascii_lower(operation.folder)).id;
    request["method"] = operation.method;
    request["url"] = "{{baseUrl}}" + operation.path;
    // These three calls pick out query, path and header. A parameter of another location, such as
    // cookie, appears only in the documentation.
    request["params"] = entries(operation.parameters, "query");
    request["pathParams"] = entries(operation.parameters, "path");
    request["headers"] = entries(operation.parameters, "header");
    request["body"] = operation.body ? body_record(*operation.body) : no_auth();
    request["auth"] = std::move(request_auth);
    request["origin"] = std::move(origin);
    request["documentation"] = request_documentation(operation);
    if (no_fallback) {
      Json overrides = Json::object();
      overrides["headers"] = true;
      overrides["auth"] = false;
      overrides["excludedHeaderIds"] = Json::array();
      overrides["cookies"] = true;
      request["overrides"] = std::move(overrides);
    }
    result.resources.push_back(std::move(request));
  }

  for (std::size_t i = 0; i < model.environments.size(); ++i) {
    ImportEnvironment& environment = model.environments[i];
    // The index keeps two servers of the same name apart. The key has to be set before the
    // variables are built, because their definitions take it as their scope.
    environment.key = stable_id("environment", workspace_id, "server:" + std::to_string(i) + ":" + environment.name);
    Json environment_variables = Json::array();
    for (const auto& variable : environment.variables)
      environment_variables.push_back(variable_definition(variable, workspace_id, environment.key));
    Json record = Json::object();
    record["id"] = environment.key;
    record["name"] = environment.name;
    record["kind"] = "environment";
    record["variables"] = std::move(environment_variables);
    if (environment.description) record["description"] = *environment.description;
    result.resources.push_back(std::move(record));
    // The first server becomes the active environment; with no environments the member keeps its
    // initial value.
    if (i == 0) result.active_environment_id = environment.key;
  }

  Json schema = Json::object();
  schema["id"] = schema_id;
  schema["name"] = model.title + " OpenAPI";
  schema["kind"] = "api-schema";
  schema["format"] = "openapi-3";
  Json source = Json::object();
  source["type"] = model.source_type;
  source["location"] = model.source_location;
  schema["source"] = std::move(source);
  // The text is not read again after this, so it can be moved; the title is copied because the
  // workspace needs it below.
  schema["document"] = std::move(model.document_text);
  result.resources.push_back(std::move(schema));

  Json workspace = Json::object();
  workspace["id"] = workspace_id;
  workspace["name"] = model.title;
  workspace["variables"] = std::move(variables);
  workspace["headers"] = Json::array();
  workspace["auth"] = std::move(auth);
  if (model.description) workspace["description"] = *model.description;
  result.workspace = std::move(workspace);
  result.diagnostics = std::move(model.diagnostics);
  return result;
}

}  // namespace yorl::importing::openapi
