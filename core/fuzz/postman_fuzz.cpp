// Reads arbitrary bytes as an import text and runs both Postman conversions on whatever the
// reader accepts, whether or not it looks like a Postman export; every answer must be
// writable as the import's JSON.
#include "importing/adapter.h"
#include "importing/sources.h"
#include "yorl/base/json_writer.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

void check(const std::expected<yorl::importing::NormalizedImportResult, std::string>& result) {
  if (!result) {
    if (result.error().empty()) std::abort();
    return;
  }
  if (!yorl::base::write_json(yorl::importing::to_json(*result))) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  yorl::importing::ImportSource source;
  source.kind = yorl::importing::ImportSource::Kind::text;
  source.name = "fuzz.json";
  source.content.assign(reinterpret_cast<const char*>(data), size);
  auto loaded = yorl::importing::load_text(source);
  if (!loaded) return 0;
  check(yorl::importing::postman::CollectionAdapter().normalize_project(*loaded, "ws", "import"));
  check(yorl::importing::postman::EnvironmentAdapter().normalize_project(*loaded, "ws", "import"));
  return 0;
}
