#pragma once

// The trace observability feature's runtime state: the registry built at start-up, shared
// by `start_http` (propagation) and the trace lookups for the life of the process.

#include "content/operations_state.h"
#include "observability/core_registry.h"
#include "observability/registry.h"

#include <utility>

namespace yorl::observability {

struct ObservabilityState {
  explicit ObservabilityState(Registry built) : registry(std::move(built)) {}
  const Registry registry;
  // Trace lookups have an operation registry of their own.
  content::ContentOperationState operations;
};

}  // namespace yorl::observability
