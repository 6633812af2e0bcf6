#include "importing/adapter.h"
#include "importing/openapi/build_project.h"
#include "importing/openapi/normalize.h"
#include "importing/openapi/references.h"
#include "yorl/base/expected.h"

namespace yorl::importing {

// Every identifier depends on the workspace and the document alone, so the import
// identifier is not used: re-importing a document gives the same identifiers.
std::expected<NormalizedImportResult, std::string> OpenApi3Adapter::normalize_project(const LoadedSource& source,
                                                                                      std::string_view workspace_id,
                                                                                      std::string_view) const {
  openapi::References references(source);
  YORL_TRY(references.walk());
  auto model = YORL_TRY(openapi::normalize(references));
  return openapi::build_project(std::move(model), workspace_id);
}

}  // namespace yorl::importing
