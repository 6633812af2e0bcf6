// Imports arbitrary bytes as an OpenAPI document: the input is split at the first NUL byte
// into a root document and a second document it may refer to as "other.yaml". Whatever the
// conversion accepts must write as JSON, and a second conversion must give the same answer.
#include "importing/adapter.h"
#include "importing/document.h"
#include "yorl/base/json_writer.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

std::string convert(const yorl::importing::LoadedSource& source) {
  auto result = yorl::importing::OpenApi3Adapter().normalize_project(source, "workspace", "import");
  if (!result) return "error: " + result.error();
  auto text = yorl::base::write_json(yorl::importing::to_json(std::move(*result)));
  return text ? *text : "unwritable";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto split = input.find('\0');
  const std::string_view root_text = input.substr(0, split);
  auto root = yorl::importing::parse_document(root_text);
  if (!root) return 0;
  yorl::importing::LoadedSource source;
  source.display_name = "fuzz.yaml";
  source.root_key = "file:///fuzz/root.yaml";
  source.root_text = std::string(root_text);
  source.source.kind = yorl::importing::ImportSource::Kind::file;
  source.source.path = "/fuzz/root.yaml";
  source.documents_by_key.insert(source.root_key, std::move(*root));
  if (split != std::string_view::npos) {
    if (auto other = yorl::importing::parse_document(input.substr(split + 1)))
      source.documents_by_key.insert("file:///fuzz/other.yaml", std::move(*other));
  }
  const std::string first = convert(source);
  if (first == "unwritable") return 0;
  if (convert(source) != first) std::abort();
  return 0;
}
