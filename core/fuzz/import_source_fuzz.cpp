// Reads arbitrary bytes as a pasted import source and asks every format whether it accepts
// the result: nothing may crash, hang or recurse without bound, whatever the text holds.
#include "importing/adapter.h"
#include "importing/document.h"
#include "importing/sources.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  yorl::importing::ImportSource source;
  source.kind = yorl::importing::ImportSource::Kind::text;
  source.name = "fuzz.yaml";
  source.content.assign(reinterpret_cast<const char*>(data), size);
  auto loaded = yorl::importing::load_text(source);
  if (!loaded) return 0;
  for (const auto& adapter : yorl::importing::standard_adapters()) (void)adapter->can_import(*loaded);
  std::vector<std::string> references;
  yorl::importing::collect_refs(loaded->root(), references);
  for (const std::string& reference : references)
    (void)yorl::importing::resolve_reference(*loaded, loaded->root_key, reference);
  return 0;
}
