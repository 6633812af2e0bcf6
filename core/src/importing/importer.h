#pragma once

// The import driver: checks the identifiers, loads the source, picks the one format adapter
// that accepts it, checks the target and converts. It reads and converts only; nothing is
// written.

#include "importing/adapter.h"
#include "importing/records.h"
#include "importing/url_source.h"

#include <asio/awaitable.hpp>

#include <expected>
#include <functional>
#include <string>

namespace yorl::importing {

using AdapterFactory = std::function<AdapterList()>;

class Importer {
 public:
  explicit Importer(AdapterFactory adapters = standard_adapters, FetchLimits limits = {})
      : adapters_(std::move(adapters)), limits_(limits) {}

  asio::awaitable<std::expected<NormalizedImportResult, std::string>> import(ImportSource source,
                                                                             std::string workspace_id,
                                                                             bool target_is_environment,
                                                                             std::string import_id) const;

 private:
  AdapterFactory adapters_;
  FetchLimits limits_;
};

}  // namespace yorl::importing
