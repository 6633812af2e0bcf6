/*
 * Collects the tracing parts under their ids and then answers lookups from them. Each
 * RegistryBuilder step checks its id, adds the part and moves the whole builder into its result,
 * so steps are chained and build finally moves the maps into a Registry. A descriptor has to be
 * added before the capabilities or the trace provider of its id. The finished Registry finds a
 * part by id and passes the call on, or merges what its extractors find into one list.
 */
#include "observability/registry.h"

#include "yorl/base/expected.h"

#include <algorithm>

namespace yorl::observability {

namespace {

constexpr std::size_t kMaxSourceBytes = 64;
constexpr std::size_t kMaxFormatBytes = 128;

// Has static lifetime because capabilities() returns a reference to it for ids without an entry.
const std::vector<std::string> kNoCapabilities;

template <class T>
bool add_unique(SharedMap<T>& map, std::string_view id, std::shared_ptr<const T> part) {
  if (map.find(id) != map.end()) return false;
  map.emplace(std::string(id), std::move(part));
  return true;
}

bool well_formed(const TraceReference& reference) {
  return valid_trace_id(reference.id) && !reference.source.empty() && reference.source.size() <= kMaxSourceBytes &&
         !reference.format.empty() && reference.format.size() <= kMaxFormatBytes;
}

}  // namespace

Result<std::vector<TraceReference>> Registry::references(const ExchangeInput& exchange) const {
  std::vector<TraceReference> out;
  for (const auto& extractor : extractors_) {
    auto found = YORL_TRY(extractor->references(exchange));
    for (TraceReference& reference : found) {
      // Checked before the duplicate test, so a malformed reference fails the call even if its id
      // is already kept. The references gathered so far are then dropped.
      if (!well_formed(reference)) return std::unexpected(ObservabilityError::ProviderFailed);
      // Ids are compared byte for byte: the two letter cases of the same digits differ.
      const bool seen = std::any_of(out.begin(), out.end(), [&](const auto& kept) { return kept.id == reference.id; });
      if (seen) continue;
      out.push_back(std::move(reference));
      // Returns in the middle of an extractor's list if need be; the references after this one are
      // not checked either.
      if (out.size() == kMaxTraceReferences) return out;
    }
  }
  return out;
}

Result<std::vector<std::string>> Registry::credential_keys(std::string_view provider_id, const Json& config) const {
  const auto found = descriptors_.find(provider_id);
  if (found == descriptors_.end()) return std::unexpected(ObservabilityError::Unavailable);
  return found->second->credential_keys(config);
}

Result<Json> Registry::validate_config(std::string_view provider_id, std::uint32_t version, const Json& config) const {
  const auto found = descriptors_.find(provider_id);
  if (found == descriptors_.end()) return std::unexpected(ObservabilityError::Unavailable);
  return found->second->validate_and_migrate(version, config);
}

Result<std::shared_ptr<const TraceProvider>> Registry::provider(std::string_view provider_id) const {
  const auto found = providers_.find(provider_id);
  if (found == providers_.end()) return std::unexpected(ObservabilityError::Unavailable);
  return found->second;
}

const std::vector<std::string>& Registry::capabilities(std::string_view provider_id) const {
  // The reference points into this registry or to the static empty list, so callers must not keep
  // it longer than the registry.
  const auto found = capabilities_.find(provider_id);
  return found == capabilities_.end() ? kNoCapabilities : found->second;
}

Result<RegistryBuilder> RegistryBuilder::propagator(std::shared_ptr<const TracePropagator> propagator) && {
  const std::string_view id = propagator->id();
  if (!add_unique(propagators_, id, std::move(propagator))) return std::unexpected(ObservabilityError::InvalidConfig);
  return std::move(*this);
}

Result<RegistryBuilder> RegistryBuilder::descriptor(std::shared_ptr<const IntegrationDescriptor> descriptor) && {
  const std::string_view id = descriptor->id();
  if (!add_unique(descriptors_, id, std::move(descriptor))) return std::unexpected(ObservabilityError::InvalidConfig);
  return std::move(*this);
}

Result<RegistryBuilder> RegistryBuilder::extractor(std::shared_ptr<const CorrelationExtractor> extractor) && {
  const std::string_view id = extractor->id();
  if (!add_unique(extractors_, id, std::move(extractor))) return std::unexpected(ObservabilityError::InvalidConfig);
  return std::move(*this);
}

Result<RegistryBuilder> RegistryBuilder::trace_provider(std::shared_ptr<const TraceProvider> provider) && {
  const std::string id(provider->provider_id());
  // This moves the builder's maps into `with_capability`, so the provider has to be added there
  // and not to `*this`. A second provider of the same id already fails here, because its id has
  // the "traces" capability.
  auto with_capability = YORL_TRY(std::move(*this).capability(id, kTracesCapability));
  if (!add_unique(with_capability.providers_, id, std::move(provider)))
    return std::unexpected(ObservabilityError::InvalidConfig);
  return with_capability;
}

Result<RegistryBuilder> RegistryBuilder::capability(std::string_view integration_id, std::string_view capability) && {
  if (capability.empty() || descriptors_.find(integration_id) == descriptors_.end())
    return std::unexpected(ObservabilityError::InvalidConfig);
  // Creates the entry on first use. The descriptor check comes first and a new list always
  // receives its name below, so no id is left with an empty list.
  auto& names = capabilities_[std::string(integration_id)];
  if (std::find(names.begin(), names.end(), capability) != names.end())
    return std::unexpected(ObservabilityError::InvalidConfig);
  names.emplace_back(capability);
  return std::move(*this);
}

Registry RegistryBuilder::build() && {
  Registry registry;
  // The extractor map is ordered by id, which is the order lookups consult them in.
  for (auto& [id, extractor] : extractors_) registry.extractors_.push_back(std::move(extractor));
  registry.propagation_ = PropagationRegistry(std::move(propagators_));
  registry.descriptors_ = std::move(descriptors_);
  registry.capabilities_ = std::move(capabilities_);
  registry.providers_ = std::move(providers_);
  return registry;
}

}  // namespace yorl::observability
