// Importing one large OpenAPI document the way the import command does: parsing the text,
// walking every reference, reading the model and building the project records, then writing
// the answer as JSON (see openapi_import.sh, which runs `jq empty` on the same file).
//
// Output: one line, bytes=… parse_s=… convert_s=… write_s=… total_s=… resources=…
#include "importing/adapter.h"
#include "importing/document.h"
#include "yorl/base/json_writer.h"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <openapi.json>\n", argv[0]);
    return 2;
  }
  std::ifstream file(argv[1], std::ios::binary);
  std::stringstream buffer;
  buffer << file.rdbuf();
  const std::string text = buffer.str();

  const auto start = Clock::now();
  auto parsed = yorl::importing::parse_document(text);
  if (!parsed) {
    std::fprintf(stderr, "%s\n", parsed.error().c_str());
    return 1;
  }
  const double parse_s = seconds_since(start);

  yorl::importing::LoadedSource source;
  source.display_name = "large.json";
  source.root_key = "file:///bench/large.json";
  source.root_text = text;
  source.source.kind = yorl::importing::ImportSource::Kind::file;
  source.source.path = argv[1];
  source.documents_by_key.insert(source.root_key, std::move(*parsed));

  const auto convert_start = Clock::now();
  auto result = yorl::importing::OpenApi3Adapter().normalize_project(source, "bench-workspace", "bench-import");
  if (!result) {
    std::fprintf(stderr, "%s\n", result.error().c_str());
    return 1;
  }
  const double convert_s = seconds_since(convert_start);
  const std::size_t resources = result->resources.size();

  const auto write_start = Clock::now();
  auto written = yorl::base::write_json(yorl::importing::to_json(std::move(*result)));
  const double write_s = seconds_since(write_start);
  if (!written) return 1;
  std::printf("bytes=%zu parse_s=%.3f convert_s=%.3f write_s=%.3f total_s=%.3f resources=%zu answer_bytes=%zu\n",
              text.size(), parse_s, convert_s, write_s, seconds_since(start), resources, written->size());
  return 0;
}
