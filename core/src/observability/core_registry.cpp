#include "observability/core_registry.h"

#include "support/expected.h"

#include "yorl/shell/app.h"

namespace yorl::observability {

namespace {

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
  return labelled(std::move(builder).extractor(std::make_shared<StandardCorrelation>()), "unique core extractor");
}

RegistryBuilder core_registry_builder() {
  auto builder = core_registration();
  if (!builder) shell::fatal_startup_error(builder.error());
  return std::move(*builder);
}

}  // namespace yorl::observability
