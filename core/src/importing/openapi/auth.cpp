/*
 * Turns OpenAPI security schemes into the program's own auth settings in two steps. `import_auth`
 * maps a scheme to a config whose credentials are empty placeholders, adding warnings for kinds it
 * cannot carry over. `auth_definition` later swaps the credential of such a config for a reference
 * to a secret and lists that secret for the caller. The field names written in the first step must
 * therefore match the table in the second.
 */
#include "importing/openapi/auth.h"

#include "importing/openapi/servers.h"
#include "importing/openapi/text.h"
#include "yorl/base/ascii.h"

#include <array>

namespace yorl::importing::openapi {

namespace {

// The placeholder for a credential, which `auth_definition` replaces with a secret reference.
Json empty_plain() {
  Json out = Json::object();
  out["kind"] = "plain";
  out["value"] = "";
  return out;
}

Json bearer() {
  Json out = Json::object();
  out["type"] = "bearer";
  out["token"] = empty_plain();
  out["prefix"] = "Bearer";
  return out;
}

// The result points into `object` and is valid only as long as that is neither destroyed nor
// changed. A value that is not an object counts as having no members.
const Json* member(const Json& object, const char* name) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(name);
  return it == object.end() ? nullptr : &*it;
}

// The fallback also covers a member of the wrong type, so a number where text belongs is treated
// as missing.
std::string text_or(const Json* value, std::string fallback) {
  return value != nullptr && value->is_string() ? value->get<std::string>() : std::move(fallback);
}

void warn(std::vector<ImportDiagnostic>& diagnostics, const std::string& name, std::string message) {
  diagnostics.push_back(
      ImportDiagnostic{"warning", "unsupported-auth", std::move(message), "#/components/securitySchemes/" + name});
}

// Gives nothing without a warning when there is no "flows" object, but warns when flows exist and
// neither supported one is among them.
std::optional<Json> oauth2(const std::string& name, const Json& scheme, std::vector<ImportDiagnostic>& diagnostics) {
  const Json* flows = member(scheme, "flows");
  if (flows == nullptr || !flows->is_object()) return std::nullopt;
  // The authorization code flow wins when both are present; the client credentials flow is looked
  // at only in its absence.
  const Json* flow = member(*flows, "authorizationCode");
  std::string grant = "authorization_code";
  if (flow == nullptr) {
    flow = member(*flows, "clientCredentials");
    grant = "client_credentials";
  }
  if (flow == nullptr) {
    warn(diagnostics, name,
         "OAuth scheme '" + name + "' has no supported authorizationCode or clientCredentials flow.");
    return std::nullopt;
  }
  // Only the scope names are kept, joined by spaces: the keys "read" and "write" give "read
  // write", and their descriptions are dropped.
  std::string scopes;
  if (const Json* listed = member(*flow, "scopes"); listed != nullptr && listed->is_object()) {
    for (auto it = listed->begin(); it != listed->end(); ++it) {
      if (it != listed->begin()) scopes.push_back(' ');
      scopes += it.key();
    }
  }
  Json out = Json::object();
  out["type"] = "oauth2";
  out["grantType"] = grant;
  out["tokenUrl"] = server_template(text_or(member(*flow, "tokenUrl"), ""));
  out["clientId"] = "";
  out["clientSecret"] = empty_plain();
  out["scopes"] = std::move(scopes);
  out["redirectUri"] = "http://127.0.0.1:8976/oauth/callback";
  out["clientAuthentication"] = "body";
  out["autoRefresh"] = true;
  if (const Json* url = member(*flow, "authorizationUrl"); url != nullptr && url->is_string())
    out["authorizationUrl"] = server_template(url->get_ref<const std::string&>());
  return out;
}

}  // namespace

// An empty result means the scheme is left out. A missing type, an unknown key placement or absent
// OAuth flows do this silently; unsupported kinds also add a warning.
std::optional<ImportAuth> import_auth(const std::string& name, const Json& scheme,
                                      std::vector<ImportDiagnostic>& diagnostics) {
  const Json* type_value = member(scheme, "type");
  if (type_value == nullptr || !type_value->is_string()) return std::nullopt;
  const auto& type = type_value->get_ref<const std::string&>();
  std::optional<Json> config;
  if (type == "http") {
    // Lower-cased so that "Bearer" and "bearer" are the same scheme. A missing one becomes empty
    // text and ends in the warning below.
    const std::string kind = base::ascii_lower(text_or(member(scheme, "scheme"), ""));
    if (kind == "basic") {
      config = Json::object();
      (*config)["type"] = "basic";
      (*config)["username"] = "";
      (*config)["password"] = empty_plain();
    } else if (kind == "bearer") {
      config = bearer();
    } else {
      warn(diagnostics, name, "HTTP authentication scheme '" + kind + "' is not supported and was omitted.");
    }
  } else if (type == "apiKey") {
    // A missing "in" is read as a header, but a placement that is given and unknown drops the
    // scheme.
    const std::string placement = text_or(member(scheme, "in"), "header");
    if (placement != "header" && placement != "query" && placement != "cookie") return std::nullopt;
    config = Json::object();
    (*config)["type"] = "api-key";
    (*config)["name"] = text_or(member(scheme, "name"), "X-API-Key");
    (*config)["placement"] = placement;
    (*config)["value"] = empty_plain();
  } else if (type == "oauth2") {
    config = oauth2(name, scheme, diagnostics);
  } else if (type == "mutualTLS") {
    warn(diagnostics, name, "Mutual TLS scheme '" + name + "' is not supported by the current request transport.");
  } else if (type == "openIdConnect") {
    warn(diagnostics, name,
         "OpenID Connect discovery for '" + name + "' is not available yet; imported as a bearer token.");
    config = bearer();
  } else {
    warn(diagnostics, name, "Authentication scheme type '" + type + "' is not supported.");
  }
  if (!config) return std::nullopt;
  return ImportAuth{name, std::move(*config)};
}

Json auth_definition(const ImportAuth& auth, std::string_view workspace_id, std::string_view profile_id,
                     std::vector<SecretEntry>& secrets) {
  // Each row holds a config type, the field with its credential, and the last part of the secret's
  // reference. A type without a row keeps its config unchanged.
  static constexpr std::array<std::array<const char*, 3>, 4> kCredentials{{
      {"basic", "password", "password"},
      {"api-key", "value", "api-key"},
      {"bearer", "token", "bearer"},
      {"oauth2", "clientSecret", "client-secret"},
  }};
  Json config = auth.config;
  const Json* type = member(config, "type");
  if (type == nullptr || !type->is_string()) return config;
  for (const auto& [kind, field, secret] : kCredentials) {
    if (type->get_ref<const std::string&>() != kind) continue;
    // Workspace "w1", profile "p1" and a bearer config give "yorl/w1/auth/p1/bearer". The same
    // identifiers give the same reference each time.
    std::string ref = "yorl/" + std::string(workspace_id) + "/auth/" + std::string(profile_id) + "/" + secret;
    // The entry takes its copy of the reference before the text is moved into the config below.
    // Its value is empty, as no credential was imported.
    secrets.push_back(SecretEntry{ref, ""});
    Json value = Json::object();
    value["kind"] = "secret";
    value["ref"] = std::move(ref);
    config[field] = std::move(value);
    // `type` points into `config`, which has just been written to, so the loop ends before reading
    // it again.
    break;
  }
  return config;
}

}  // namespace yorl::importing::openapi
