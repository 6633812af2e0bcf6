/*
 * Turns the servers list into variables in one of two shapes, chosen by its length alone. With
 * fewer than two entries the variables go straight to the workspace list, and from two on each
 * server becomes a named environment. Both shapes put baseUrl first and then add the server's
 * declared variables, and single braces in the URL are doubled so that they refer to those
 * variables.
 */
#include "importing/openapi/servers.h"

#include "importing/openapi/text.h"
#include "support/url.h"

#include <unordered_map>
#include <unordered_set>

namespace yorl::importing::openapi {

namespace {

std::string url_of(const Json& server) {
  if (!server.is_object()) return {};
  const auto it = server.find("url");
  return it != server.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// baseUrl is made from the URL, so a server variable of that name is not copied.
void append_server_variables(const Json& server, std::vector<ImportVariable>& out) {
  if (!server.is_object()) return;
  const auto variables = server.find("variables");
  if (variables == server.end() || !variables->is_object()) return;
  for (auto it = variables->begin(); it != variables->end(); ++it) {
    if (it.key() == "baseUrl") continue;
    // A variable without a default is still added; the null pointer is handed on and the text for
    // it is left to scalar.
    const Json* fallback = nullptr;
    if (it.value().is_object()) {
      const auto found = it.value().find("default");
      if (found != it.value().end()) fallback = &*found;
    }
    out.push_back(ImportVariable{it.key(), scalar(fallback)});
  }
}

// A description with visible text is preferred, then the words of the URL's host, then the
// server's position counted from 1. The URL is taken as written, before its braces are doubled.
std::string base_name(const Json& server, const std::string& url, std::size_t number) {
  if (server.is_object()) {
    const auto description = server.find("description");
    if (description != server.end() && description->is_string() &&
        has_text(description->get_ref<const std::string&>())) {
      return description->get<std::string>();
    }
  }
  if (auto parsed = support::parse_url(url); parsed && parsed->host && !parsed->host->empty()) {
    // A host of nothing but punctuation ("[::]") would give an empty name.
    if (auto name = title_case(*parsed->host); !name.empty()) return name;
  }
  return "Server " + std::to_string(number);
}

}  // namespace

ServerVariables server_variables(const Json& servers) {
  ServerVariables out;
  const std::size_t count = servers.is_array() ? servers.size() : 0;
  // A value that is not an array counts as no servers, and baseUrl is then still created with an
  // empty value.
  if (count < 2) {
    std::string url;
    if (count == 1) {
      const Json& server = servers.front();
      if (server.is_object() && server.contains("url") && server["url"].is_string())
        url = server_template(server["url"].get_ref<const std::string&>());
    }
    out.variables.push_back(ImportVariable{"baseUrl", std::move(url)});
    if (count == 1) append_server_variables(servers.front(), out.variables);
    return out;
  }
  std::unordered_set<std::string> taken;
  std::unordered_map<std::string, std::size_t> next_number;
  for (std::size_t i = 0; i < count; ++i) {
    const Json& server = servers[i];
    const std::string url = url_of(server);
    const std::string base = base_name(server, url, i + 1);
    // Names are only ever added, so the numbers already tried for a base name stay taken
    // and the search can go on where it stopped last time.
    std::string name = base;
    // Three servers described as "Prod" become "Prod", "Prod 2" and "Prod 3": the second takes 2
    // and leaves 3 for the third. If "Prod 2" is already another server's own name, the loop
    // passes over it.
    std::size_t& k = next_number.try_emplace(base, 2).first->second;
    if (taken.contains(name)) {
      do {
        name = base + " " + std::to_string(k++);
      } while (taken.contains(name));
    }
    // Must come before the move below, which gives the name away.
    taken.insert(name);
    ImportEnvironment environment;
    environment.name = std::move(name);
    environment.variables.push_back(ImportVariable{"baseUrl", server_template(url)});
    append_server_variables(server, environment.variables);
    if (server.is_object()) {
      const auto description = server.find("description");
      if (description != server.end() && description->is_string())
        environment.description = description->get<std::string>();
    }
    out.environments.push_back(std::move(environment));
  }
  return out;
}

// The scope is part of the identifier's input, so a baseUrl in each of two environments does not
// collide with the other or with the workspace's own.
Json variable_definition(const ImportVariable& variable, std::string_view workspace_id, std::string_view scope) {
  Json out = Json::object();
  out["id"] = stable_id("var", workspace_id, std::string(scope) + ":" + variable.name);
  out["name"] = variable.name;
  out["enabled"] = true;
  out["sensitive"] = false;
  out["kind"] = "static";
  out["value"] = variable.value;
  return out;
}

}  // namespace yorl::importing::openapi
