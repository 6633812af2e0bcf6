#include "importing/adapter.h"

namespace yorl::importing::postman {

// The Postman collection conversion lands separately; until then the format is detected and named.
std::expected<NormalizedImportResult, std::string> CollectionAdapter::normalize_project(const LoadedSource&,
                                                                                        std::string_view,
                                                                                        std::string_view) const {
  return std::unexpected(std::string("Postman collection import is not available yet."));
}

}  // namespace yorl::importing::postman
