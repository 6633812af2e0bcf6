/*
 * Builds the trace registry by passing one builder through a fixed chain of registrations. Each
 * step consumes the builder by move and gives back the next one, and the first failure ends the
 * chain with a text naming the step. `core_registry_builder` is the start-up entry, which turns
 * such a text into the end of the process.
 */
#include "observability/core_registry.h"

#include "observability/jaeger/descriptor.h"
#include "observability/jaeger/provider.h"
#include "yorl/base/expected.h"

#include "yorl/shell/app.h"

namespace yorl::observability {

namespace {

// Swaps the error code for a text that names the step; on success the builder is moved on.
std::expected<RegistryBuilder, std::string> labelled(Result<RegistryBuilder> step, std::string_view label) {
  if (!step) return std::unexpected(std::string(label) + ": " + std::string(name(step.error())));
  return std::move(*step);
}

}  // namespace

std::expected<RegistryBuilder, std::string> core_registration(RegistryBuilder start) {
  auto builder = YORL_TRY(
      labelled(std::move(start).propagator(std::make_shared<StandardPropagator>(StandardPropagator::Format::W3c)),
               "unique W3C propagator"));
  builder = YORL_TRY(
      labelled(std::move(builder).propagator(std::make_shared<StandardPropagator>(StandardPropagator::Format::B3)),
               "unique B3 propagator"));
  builder = YORL_TRY(
      labelled(std::move(builder).extractor(std::make_shared<StandardCorrelation>()), "unique core extractor"));
  builder = YORL_TRY(labelled(std::move(builder).descriptor(std::make_shared<jaeger::JaegerDescriptor>()),
                              "unique Jaeger descriptor"));
  auto provider = jaeger::JaegerProvider::create();
  // Creation comes before registration, so this failure answers the bare text with no error name
  // after it.
  if (!provider) return std::unexpected(std::string("native Jaeger client"));
  // The descriptor comes first: the provider's capability needs it.
  return labelled(std::move(builder).trace_provider(std::move(*provider)), "unique Jaeger trace capability");
}

RegistryBuilder core_registry_builder() {
  auto builder = core_registration();
  // This call must not return: the next line dereferences `builder`, which holds no value here.
  if (!builder) shell::fatal_startup_error(builder.error());
  return std::move(*builder);
}

}  // namespace yorl::observability
