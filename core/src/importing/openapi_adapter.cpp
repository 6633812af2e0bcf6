#include "importing/adapter.h"

namespace yorl::importing {

// The OpenAPI 3 conversion lands separately; until then the format is detected and named.
std::expected<NormalizedImportResult, std::string> OpenApi3Adapter::normalize_project(const LoadedSource&,
                                                                                      std::string_view,
                                                                                      std::string_view) const {
  return std::unexpected(std::string("OpenAPI 3 import is not available yet."));
}

}  // namespace yorl::importing
