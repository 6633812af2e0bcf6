// Postman auth settings as workspace auth profiles. Every level with a supported setting of
// its own gets a profile and refers to it; "noauth" and unsupported settings give no auth; a
// level without settings takes its parent's value. Credentials only ever become secrets or
// lone templates.

#include "importing/postman/builder.h"
#include "importing/postman/values.h"

namespace yorl::importing::postman {

namespace {

// The text of the first setting whose "key" is exactly `name`, or "".
std::string setting(const Json& settings, std::string_view name) {
  for (const Json& entry : settings) {
    const Json* key = member(entry, "key");
    if (key != nullptr && key->is_string() && key->get_ref<const std::string&>() == name)
      return text(member(entry, "value"));
  }
  return {};
}

// A v2.0 settings object as the v2.1 list of its members, in order.
Json settings_list(const Json& object) {
  Json list = Json::array();
  for (const auto& [key, value] : object.items()) list.push_back(Json{{"key", key}, {"value", value}});
  return list;
}

Json no_auth() {
  Json out = Json::object();
  out["type"] = "none";
  return out;
}

}  // namespace

Converted<Json> Builder::auth(const Json* value, const Json& parent, std::string_view path) {
  if (value == nullptr || value->is_null()) return parent;
  const Json* type_member = member(*value, "type");
  if (type_member == nullptr || !type_member->is_string())
    return std::unexpected("Invalid auth at " + std::string(path) + ".");
  const std::string& type = type_member->get_ref<const std::string&>();
  if (type == "noauth") return no_auth();

  static const Json kNoSettings = Json::array();
  const Json* settings = member(*value, type);
  if (settings == nullptr) settings = &kNoSettings;
  Json listed;
  if (settings->is_object() && settings_objects_) {
    listed = settings_list(*settings);
    settings = &listed;
  }
  if (!settings->is_array()) return std::unexpected(expected_array(path));
  const std::string base(path);
  const auto get = [&](std::string_view name) { return setting(*settings, name); };

  Json config = Json::object();
  if (type == "basic") {
    config["type"] = "basic";
    config["username"] = get("username");
    config["password"] = credential(get("password"), base + "/password");
  } else if (type == "bearer") {
    config["type"] = "bearer";
    config["token"] = credential(get("token"), base + "/token");
    config["prefix"] = "Bearer";
  } else if (const std::string in = get("in"); type == "apikey" && (in == "header" || in == "query")) {
    config["type"] = "api-key";
    config["name"] = get("key");
    config["placement"] = in;
    config["value"] = credential(get("value"), base + "/value");
  } else if (const std::string grant = get("grant_type");
             type == "oauth2" && (grant == "client_credentials" || grant == "authorization_code") &&
             !get("accessTokenUrl").empty()) {
    // A token from the export is not carried over: the user authorizes again.
    if (!get("accessToken").empty())
      warn("unsupported-feature", "Existing OAuth tokens were omitted; authorize in Yorl to obtain a token.", base);
    config["type"] = "oauth2";
    config["grantType"] = grant;
    config["tokenUrl"] = get("accessTokenUrl");
    config["authorizationUrl"] = get("authUrl");
    config["clientId"] = get("clientId");
    config["clientSecret"] = credential(get("clientSecret"), base + "/clientSecret");
    config["scopes"] = get("scope");
    config["redirectUri"] = get("redirect_uri");
    config["clientAuthentication"] = get("client_authentication") == "header" ? "basic" : "body";
    config["autoRefresh"] = true;
  } else {
    warn("unsupported-auth",
         "This Postman authentication configuration is unsupported; configure authentication in Yorl.", base);
    return no_auth();
  }

  Json& profiles = workspace()["auth"];
  const std::string profile_id = id("auth", path);
  Json profile = Json::object();
  profile["id"] = profile_id;
  profile["name"] = "Postman auth " + std::to_string(profiles.size() + 1);
  profile["scope"] = "all";
  profile["enabled"] = true;
  profile["config"] = std::move(config);
  profiles.push_back(std::move(profile));

  Json reference = Json::object();
  reference["type"] = "inherit";
  reference["profileId"] = profile_id;
  return reference;
}

}  // namespace yorl::importing::postman
