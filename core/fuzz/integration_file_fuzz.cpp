// Reads arbitrary bytes as one integration file. Whatever the reader accepts must be a
// record it can answer with: its configuration writable as JSON and its credentials kept.
// Refusals carry one of the reader's sentences.
#include "observability/integrations.h"
#include "yorl/base/json_writer.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Files are capped before they are parsed; the fuzzer keeps to the same cap.
  if (size > yorl::observability::kMaxIntegrationFileBytes) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto read = yorl::observability::read_integration(text);
  if (!read) {
    if (read.error() != yorl::observability::kInvalidIntegration &&
        read.error() != yorl::observability::kUnsupportedFormat) {
      std::abort();
    }
    return 0;
  }
  if (!*read) return 0;
  // Text that is not UTF-8 may be refused by the writer, never crash it.
  (void)yorl::base::write_json((*read)->config);
  return 0;
}
