#include "observability/endpoint_binding.h"

#include "support/url.h"
#include "yorl/base/json_decode.h"

#include <algorithm>
#include <string>

namespace yorl::observability {

namespace {

const std::string* configured_endpoint(const Json& config) {
  if (!config.is_object()) return nullptr;
  const auto it = config.find("endpoint");
  return it != config.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
}

// The endpoint a connection's requests go to, in the form a configuration stores: serialised,
// without query or fragment, without trailing slashes.
std::optional<std::string> connection_base(std::string_view endpoint) {
  auto url = support::parse_url(endpoint);
  if (!url) return std::nullopt;
  url->query.reset();
  url->fragment.reset();
  std::string base = url->href();
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base;
}

}  // namespace

std::vector<std::string> bound_endpoints(std::string_view stored) {
  // An endpoint is a URL or a template of variables: neither starts with a bracket, so the
  // array form cannot be mistaken for a binding of one.
  if (!stored.starts_with('[')) return {std::string(stored)};
  const auto parsed = support::parse_json(stored, 1);
  if (!parsed || !parsed->is_array()) return {};
  std::vector<std::string> endpoints;
  endpoints.reserve(parsed->size());
  for (const Json& entry : *parsed) {
    if (!entry.is_string()) return {};
    endpoints.push_back(entry.get<std::string>());
  }
  return endpoints;
}

bool endpoint_binding_holds(const std::vector<std::string>& bound, const Json& config,
                            const std::optional<TraceConnection>& connection) {
  const std::string* endpoint = configured_endpoint(config);
  if (endpoint == nullptr) return false;
  const auto confirmed = [&](const std::string& destination) {
    return std::find(bound.begin(), bound.end(), destination) != bound.end();
  };
  if (endpoint->find("{{") != std::string::npos) {
    // Where a templated endpoint goes is what the interface resolved it to: only a connection
    // to a host the credential was saved for may carry it. A binding still holding the template
    // text (as once stored) names no host and holds for none; a resolved base never holds "{{".
    if (!connection) return false;
    const auto base = connection_base(connection->endpoint);
    return base && base->find("{{") == std::string::npos && confirmed(*base);
  }
  if (!confirmed(*endpoint)) return false;
  return !connection || connection_base(connection->endpoint) == *endpoint;
}

std::optional<std::string> binding_destination(const Json& config, const std::optional<TraceConnection>& connection) {
  if (connection) {
    if (auto base = connection_base(connection->endpoint)) return base;
    return connection->endpoint;
  }
  const std::string* endpoint = configured_endpoint(config);
  if (endpoint == nullptr || endpoint->find("{{") != std::string::npos) return std::nullopt;
  return *endpoint;
}

}  // namespace yorl::observability
