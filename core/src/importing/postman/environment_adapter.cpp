#include "importing/adapter.h"

namespace yorl::importing::postman {

// The Postman environment conversion lands separately; until then the format is detected and named.
std::expected<NormalizedImportResult, std::string> EnvironmentAdapter::normalize_project(const LoadedSource&,
                                                                                         std::string_view,
                                                                                         std::string_view) const {
  return std::unexpected(std::string("Postman environment import is not available yet."));
}

}  // namespace yorl::importing::postman
