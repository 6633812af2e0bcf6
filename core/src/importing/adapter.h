#pragma once

// The formats an import can read. Each is a stateless adapter asked through `ImportAdapter`:
// whether the loaded source's root document is of its format, and its conversion.

#include "importing/records.h"

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace yorl::importing {

class ImportAdapter {
 public:
  virtual ~ImportAdapter() = default;
  // Reads only the root document; never fails.
  virtual bool can_import(const LoadedSource& source) const = 0;
  virtual std::expected<NormalizedImportResult, std::string> normalize_project(const LoadedSource& source,
                                                                               std::string_view workspace_id,
                                                                               std::string_view import_id) const = 0;
  // True only for an adapter that makes an environment rather than workspace resources.
  virtual bool is_environment() const { return false; }
};

using AdapterList = std::vector<std::unique_ptr<ImportAdapter>>;

// The root-document tests of the three formats.
bool is_openapi3_root(const Json& root);
bool is_postman_collection_root(const Json& root);
bool is_postman_environment_root(const Json& root);

class OpenApi3Adapter final : public ImportAdapter {
 public:
  bool can_import(const LoadedSource& source) const override;
  std::expected<NormalizedImportResult, std::string> normalize_project(const LoadedSource& source,
                                                                       std::string_view workspace_id,
                                                                       std::string_view import_id) const override;
};

namespace postman {

class CollectionAdapter final : public ImportAdapter {
 public:
  bool can_import(const LoadedSource& source) const override;
  std::expected<NormalizedImportResult, std::string> normalize_project(const LoadedSource& source,
                                                                       std::string_view workspace_id,
                                                                       std::string_view import_id) const override;
};

class EnvironmentAdapter final : public ImportAdapter {
 public:
  bool can_import(const LoadedSource& source) const override;
  std::expected<NormalizedImportResult, std::string> normalize_project(const LoadedSource& source,
                                                                       std::string_view workspace_id,
                                                                       std::string_view import_id) const override;
  bool is_environment() const override { return true; }
};

}  // namespace postman

// OpenAPI 3, Postman collection, Postman environment: the order in which they are asked.
AdapterList standard_adapters();

}  // namespace yorl::importing
