/*
 * Takes an import from source to converted result: load, let each adapter inspect the loaded
 * source, require exactly one match, then convert. File and text loading and the conversion run on
 * the blocking pool, while URL loading is awaited directly. Failures come back as sentences for
 * the user.
 */
#include "importing/importer.h"

#include "importing/sources.h"
#include "runtime/runtime.h"

namespace yorl::importing {

namespace {

using Loaded = std::expected<LoadedSource, std::string>;
using Converted = std::expected<NormalizedImportResult, std::string>;

asio::awaitable<Loaded> load(ImportSource source, const FetchLimits& limits) {
  if (source.kind == ImportSource::Kind::url) co_return co_await load_url(std::move(source), limits);
  auto job = [source = std::move(source)]() -> Loaded {
    return source.kind == ImportSource::Kind::text ? load_text(source) : load_filesystem(source);
  };
  // An exception from the job or the pool becomes an ordinary error here, so it does not reach the
  // awaiting caller.
  try {
    co_return co_await runtime::on_blocking_pool(std::move(job));
  } catch (...) {
    co_return std::unexpected(std::string(kWorkerStopped));
  }
}

}  // namespace

asio::awaitable<Converted> Importer::import(ImportSource source, std::string workspace_id, bool target_is_environment,
                                            std::string import_id) const {
  if (!valid_identifier(workspace_id))
    co_return std::unexpected(std::string("Invalid destination workspace identifier."));
  if (!valid_identifier(import_id)) co_return std::unexpected(std::string("Invalid import identifier."));

  YORL_CO_TRY_INTO(auto loaded, co_await load(std::move(source), limits_));

  AdapterList candidates;
  // The factory supplies the adapters for each import, so the accepted one can be moved out and
  // owned here.
  for (auto& adapter : adapters_())
    if (adapter->can_import(loaded)) candidates.push_back(std::move(adapter));
  if (candidates.empty()) {
    co_return std::unexpected(std::string(
        "Unsupported format. Select OpenAPI 3.x, Postman Collection v2.0/v2.1, or a Postman environment export."));
  }
  if (candidates.size() > 1) co_return std::unexpected(std::string("The import source matches more than one format."));
  std::unique_ptr<ImportAdapter> chosen = std::move(candidates.front());
  // Checked before converting, so a wrong target costs no conversion and the message can say where
  // the file belongs.
  if (chosen->is_environment() != target_is_environment) {
    co_return std::unexpected(
        std::string(chosen->is_environment() ? "Import this file from Variables \u2192 Environments \u2192 Import."
                                             : "Select a Postman environment export, not a collection or API schema."));
  }

  // A `unique_ptr` capture would make the job move-only; a shared pointer does not, and it keeps
  // the adapter alive while the job runs.
  std::shared_ptr<const ImportAdapter> adapter(std::move(chosen));
  auto job = [adapter, loaded = std::move(loaded), workspace_id = std::move(workspace_id),
              import_id = std::move(import_id)]() -> Converted {
    return adapter->normalize_project(loaded, workspace_id, import_id);
  };
  try {
    co_return co_await runtime::on_blocking_pool(std::move(job));
  } catch (...) {
    co_return std::unexpected(std::string(kWorkerStopped));
  }
}

}  // namespace yorl::importing
