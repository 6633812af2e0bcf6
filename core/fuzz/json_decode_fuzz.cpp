// The native JSON reader: any text either parses within the depth limit or gets a message,
// and typed decoding of whatever parsed answers a value or a message, never a throw.
#include "yorl/base/json_decode.h"

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

using namespace yorl::base;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto parsed = parse_json(text, 16);
  if (!parsed) {
    if (parsed.error().empty()) std::abort();
    return 0;
  }
  const Json& value = *parsed;
  (void)describe_json(value);
  (void)decode_json<std::string>(value);
  (void)decode_json<std::int8_t>(value);
  (void)decode_json<std::uint64_t>(value);
  (void)decode_json<std::int64_t>(value);
  (void)decode_json<double>(value);
  (void)decode_json<std::optional<std::vector<std::uint32_t>>>(value);
  for (const auto strictness : {Strictness::strict, Strictness::lenient}) {
    auto record = RecordReader::open(value, "struct Sample", {"name", "size", "tags"}, strictness);
    if (!record) continue;
    std::string name;
    std::optional<std::uint16_t> size_field;
    std::vector<std::string> tags;
    (void)record->required("name", name);
    (void)record->optional("size", size_field);
    (void)record->required("tags", tags);
  }
  return 0;
}
