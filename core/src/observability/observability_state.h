#pragma once

// The trace observability feature's runtime state, one for the life of the process: the
// lookup service (with the registry built at start-up, which `start_http` reads for
// propagation, and the trace cache), the four permits of concurrent lookups and the
// lookups' own operation registry.

#include "content/operations_state.h"
#include "observability/core_registry.h"
#include "observability/registry.h"
#include "observability/service.h"
#include "support/semaphore.h"

#include <memory>
#include <utility>

namespace yorl::observability {

inline constexpr std::size_t kConcurrentLookups = 4;

struct ObservabilityState {
  explicit ObservabilityState(Registry built, TraceCache cache = {})
      : service(std::move(built), std::move(cache)), registry(service.registry()) {}
  const ObservabilityService service;
  // The service's registry.
  const Registry& registry;
  const std::shared_ptr<support::Semaphore> permits = support::Semaphore::create(kConcurrentLookups);
  // Trace lookups have an operation registry of their own.
  content::ContentOperationState operations;
};

}  // namespace yorl::observability
