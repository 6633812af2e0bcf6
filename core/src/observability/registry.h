#pragma once

// The parts trace observability is built from, collected once at start-up under unique ids:
// propagators (trace context for outgoing requests), correlation extractors (trace ids in a
// recorded exchange), integration descriptors (the configuration of one kind of tracing back
// end) and trace providers (fetching a trace from such a back end).
//
// `RegistryBuilder` refuses an id registered twice in the same map, and every registration
// consumes the builder: a failure discards it with everything registered so far, so no
// partly registered state is ever run with. `Registry` is immutable once built and read by
// every request and lookup without a lock; its parts are shared handles of immutable,
// thread-safe implementations.

#include "observability/correlation.h"
#include "observability/credentials.h"
#include "observability/domain.h"
#include "observability/propagation.h"

#include <asio/awaitable.hpp>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace yorl::observability {

// Knows the configuration of the integrations of one provider id.
class IntegrationDescriptor {
 public:
  virtual ~IntegrationDescriptor() = default;
  virtual std::string_view id() const = 0;
  // The credentials an integration with this configuration needs; may be empty.
  virtual Result<std::vector<std::string>> credential_keys(const Json& config) const = 0;
  // Checks a stored configuration of the given version and returns it in its current form.
  virtual Result<Json> validate_and_migrate(std::uint32_t version, const Json& config) const = 0;
};

// Turns true once the lookup has given up on its fetch (cancelled, or out of time): work
// that the fetch hands to another thread, and that dropping the fetch cannot stop, looks at
// it and ends early. Shared, so that such work may outlive the fetch that started it.
using StopFlag = std::shared_ptr<const std::atomic<bool>>;

// What one fetch borrows from its lookup; the references outlive the `get_trace` call.
struct ProviderRequest {
  const Json& config;  // as `validate_and_migrate` returned it
  const ScopedCredentials& credentials;
  const std::optional<TraceConnection>& connection;
  StopFlag stop;  // none: nothing stops the fetch but its drop
};

class TraceProvider {
 public:
  virtual ~TraceProvider() = default;
  // Equal to the id of the descriptor of the same back end.
  virtual std::string_view provider_id() const = 0;
  // One trace by a valid trace id; none when the back end does not know it. A failure of the
  // back end or its answer carries the sentence that says which.
  virtual asio::awaitable<LookupResult<std::optional<Trace>>> get_trace(const ProviderRequest& request,
                                                                        std::string trace_id) const = 0;
};

template <class T>
using SharedMap = std::map<std::string, std::shared_ptr<const T>, std::less<>>;
using CapabilityMap = std::map<std::string, std::vector<std::string>, std::less<>>;

class Registry {
 public:
  // An empty registry: no propagators, extractors, descriptors or providers.
  Registry() = default;

  // At most 8 references, every extractor in id order: the first reference of an id wins,
  // an extractor's failure ends the call with it, and an extractor's malformed reference
  // ends it with `ProviderFailed`. Nothing is consulted once 8 are gathered.
  Result<std::vector<TraceReference>> references(const ExchangeInput& exchange) const;
  // The answers of the descriptor registered under `provider_id`; `Unavailable` without one.
  Result<std::vector<std::string>> credential_keys(std::string_view provider_id, const Json& config) const;
  Result<Json> validate_config(std::string_view provider_id, std::uint32_t version, const Json& config) const;
  // A new handle of the provider, so that a lookup can keep it across its waits.
  Result<std::shared_ptr<const TraceProvider>> provider(std::string_view provider_id) const;

  // In ascending order of their ids.
  const std::vector<std::shared_ptr<const CorrelationExtractor>>& extractors() const { return extractors_; }
  const PropagationRegistry& propagation() const { return propagation_; }
  const SharedMap<IntegrationDescriptor>& descriptors() const { return descriptors_; }
  // Capability names of a provider id in registration order; empty for an id without any.
  const std::vector<std::string>& capabilities(std::string_view provider_id) const;
  const CapabilityMap& capabilities() const { return capabilities_; }
  const SharedMap<TraceProvider>& providers() const { return providers_; }

 private:
  friend class RegistryBuilder;
  std::vector<std::shared_ptr<const CorrelationExtractor>> extractors_;
  PropagationRegistry propagation_;
  SharedMap<IntegrationDescriptor> descriptors_;
  CapabilityMap capabilities_;
  SharedMap<TraceProvider> providers_;
};

class RegistryBuilder {
 public:
  RegistryBuilder() = default;

  // Each answers the builder with the addition, or `InvalidConfig` when the id is taken.
  Result<RegistryBuilder> propagator(std::shared_ptr<const TracePropagator> propagator) &&;
  Result<RegistryBuilder> descriptor(std::shared_ptr<const IntegrationDescriptor> descriptor) &&;
  Result<RegistryBuilder> extractor(std::shared_ptr<const CorrelationExtractor> extractor) &&;
  // Gives the provider's id the capability "traces" first, so its descriptor must be there.
  Result<RegistryBuilder> trace_provider(std::shared_ptr<const TraceProvider> provider) &&;
  // Appends a capability to a provider id with a registered descriptor; refuses an empty
  // name and one the id already has.
  Result<RegistryBuilder> capability(std::string_view integration_id, std::string_view capability) &&;

  Registry build() &&;

 private:
  SharedMap<TracePropagator> propagators_;
  SharedMap<IntegrationDescriptor> descriptors_;
  CapabilityMap capabilities_;
  SharedMap<TraceProvider> providers_;
  SharedMap<CorrelationExtractor> extractors_;
};

inline constexpr std::string_view kTracesCapability = "traces";

}  // namespace yorl::observability
