/*
 * Hands an import to a newly made importer and answers its result as JSON, or passes on the
 * importer's error text as the rejection.
 */
#include "commands/importing.h"

#include "importing/importer.h"
#include "yorl/base/expected.h"

namespace yorl::commands::importing {

asio::awaitable<Outcome> import_collection(ImportSource source, std::string workspace_id,
                                           std::optional<ImportTarget> target, std::string import_id) {
  // An absent target compares unequal to the enumerator, so it takes the same path as the
  // workspace.
  const bool environment = target == ImportTarget::environment;
  const yorl::importing::Importer importer;
  YORL_CO_TRY_INTO(auto result, co_await importer.import(std::move(source), std::move(workspace_id), environment,
                                                         std::move(import_id)));
  co_return Answer(yorl::importing::to_json(std::move(result)));
}

}  // namespace yorl::commands::importing
