#pragma once

// The registrations shipped with the application: the W3C and B3 propagators, the core
// correlation extractor, and the Jaeger descriptor and trace provider.

#include "observability/registry.h"

#include <expected>
#include <string>

namespace yorl::observability {

// Runs the core registration steps on `start` (an empty builder at start-up). A failed step
// answers its label, a colon, a blank and the text form of the error, for example
// "unique W3C propagator: InvalidConfig".
std::expected<RegistryBuilder, std::string> core_registration(RegistryBuilder start = {});

// The core registration for start-up: a failed step ends the process as every other
// start-up failure does, with the step's message and status 101.
RegistryBuilder core_registry_builder();

}  // namespace yorl::observability
