#include "observability/endpoint_binding.h"

#include "support/url.h"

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

bool endpoint_binding_holds(std::string_view bound, const Json& config,
                            const std::optional<TraceConnection>& connection) {
  const std::string* endpoint = configured_endpoint(config);
  if (endpoint == nullptr) return false;
  if (endpoint->find("{{") != std::string::npos) {
    // Where a templated endpoint goes is what the interface resolved it to: only a connection
    // to the host the credential was saved for may carry it. A binding still holding the
    // template text (as once stored) names no host and holds for none.
    if (!connection || bound.find("{{") != std::string_view::npos) return false;
    return connection_base(connection->endpoint) == bound;
  }
  if (*endpoint != bound) return false;
  return !connection || connection_base(connection->endpoint) == bound;
}

std::optional<std::string> binding_destination(const Json& config, const std::optional<TraceConnection>& connection) {
  const std::string* endpoint = configured_endpoint(config);
  if (endpoint == nullptr) return std::nullopt;
  if (endpoint->find("{{") == std::string::npos) return *endpoint;
  if (!connection) return std::nullopt;
  return connection_base(connection->endpoint);
}

}  // namespace yorl::observability
