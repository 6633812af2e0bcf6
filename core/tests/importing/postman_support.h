#pragma once

// Running the Postman adapters on a document the way an import does: through the text loader,
// so the document is parsed by the import's own reader.

#include "importing/adapter.h"
#include "importing/sources.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace yorl::importing::testing {

inline LoadedSource loaded(const std::string& content) {
  ImportSource source;
  source.kind = ImportSource::Kind::text;
  source.name = "export.json";
  source.content = content;
  auto result = load_text(source);
  EXPECT_TRUE(result.has_value()) << (result ? "" : result.error());
  return result ? std::move(*result) : LoadedSource{};
}

inline std::expected<NormalizedImportResult, std::string> import_collection(const Json& document,
                                                                            std::string_view import_id = "import-1") {
  return postman::CollectionAdapter().normalize_project(loaded(document.dump()), "ws-1", import_id);
}

inline std::expected<NormalizedImportResult, std::string> import_environment(const Json& document,
                                                                             std::string_view import_id = "import-1") {
  return postman::EnvironmentAdapter().normalize_project(loaded(document.dump()), "ws-1", import_id);
}

// A v2.1 collection around the given items.
inline Json collection(Json items) {
  return Json{
      {"info", {{"name", "Demo"}, {"schema", "https://schema.getpostman.com/json/collection/v2.1.0/collection.json"}}},
      {"item", std::move(items)}};
}

// (code, sourcePath) of every diagnostic, in order.
inline std::vector<std::pair<std::string, std::string>> warnings(const NormalizedImportResult& result) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const ImportDiagnostic& d : result.diagnostics) {
    EXPECT_EQ(d.severity, "warning");
    out.emplace_back(d.code, d.source_path.value_or(""));
  }
  return out;
}

// The 24 hexadecimal digits of an identifier or reference that ends in one.
inline std::string digits(std::string_view id) { return std::string(id.substr(id.size() - 24)); }

}  // namespace yorl::importing::testing
