#pragma once

// The configuration of a Jaeger integration: {"endpoint": base URL, "auth": "none" | "bearer"
// | "request"}, also written [endpoint] or [endpoint, auth], and a mode also written as an
// object of one key with the value null ({"bearer": null}). No other key is accepted.
//
// The endpoint may hold variable templates ("{{name}}"), which the interface resolves before
// a lookup; for checking, each stands for a host name, and an endpoint with one but without
// "://" is checked as http. It must be an http or https URL with a host and without user,
// password, query or fragment, at most 2,048 bytes as written. What is stored is the
// serialised URL (or, with templates, the text as written), without trailing slashes.

#include "observability/registry.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace yorl::observability::jaeger {

inline constexpr std::uint32_t kConfigVersion = 1;
inline constexpr std::size_t kMaxEndpointBytes = 2'048;

class JaegerDescriptor final : public IntegrationDescriptor {
 public:
  std::string_view id() const override;
  // ["apiToken"] for "bearer", ["auth"] for "request", none for anything else.
  Result<std::vector<std::string>> credential_keys(const Json& config) const override;
  // {"endpoint": ..., "auth": ...}, or `InvalidConfig` without further detail.
  Result<Json> validate_and_migrate(std::uint32_t version, const Json& config) const override;
};

}  // namespace yorl::observability::jaeger
