#pragma once

// The trace observability feature's registry and runtime state.

#include "content/operations_state.h"

#include <utility>

namespace yorl::observability {

// Propagators, correlation extractors, integration descriptors and trace providers,
// registered before `run` and built into the `Registry` once.
struct Registry {};

class RegistryBuilder {
 public:
  Registry build() && { return Registry{}; }
};

// The core's registrations (propagators, extractor, Jaeger descriptor and provider) arrive
// with trace observability; until then the builder is empty.
inline RegistryBuilder core_registry_builder() { return RegistryBuilder{}; }

struct ObservabilityState {
  explicit ObservabilityState(Registry built) : registry(std::move(built)) {}
  Registry registry;
  // Trace lookups have an operation registry of their own.
  content::ContentOperationState operations;
};

}  // namespace yorl::observability
