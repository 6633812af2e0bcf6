#pragma once

// The runtime states that the shell holds for the life of the application, one of each
// type, handed over by `core_builder` (and `ObservabilityState` by `YorlBuilder::run`).
// None holds an open file, database connection, worker thread or network connection when
// it is created: the first command that needs one opens it.
//
// These are the states' outer shapes. Each feature keeps the type's name and namespace and
// moves the definition into its own folder (core/src/<feature>/) when it lands, filling in
// the members it owns; `core_builder` and the command table only name the types.

#include "content/operations_state.h"
#include "content/worker.h"
#include "http/runtime_state.h"
#include "persistence/persistence_state.h"
#include "support/oneshot.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace yorl::oauth {

// Waiting authorisations: session id to the one-shot signal that cancels its wait.
struct OAuthCallbacks {
  std::mutex mutex;
  std::map<std::string, support::OneShotSender<bool>> sessions;
};

}  // namespace yorl::oauth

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
