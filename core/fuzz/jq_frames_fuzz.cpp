// The jq helper's record framing: whatever bytes arrive, records come off whole, in order,
// and the bytes left over are exactly what has not been taken.
#include "content/query/jq_frames.h"

#include <cstdint>
#include <cstdlib>
#include <string>

using namespace yorl::content::query;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string pending(reinterpret_cast<const char*>(data), size);
  std::string rebuilt;
  while (auto record = take_jq_record(pending)) {
    rebuilt += jq_frame_header(record->tag, record->payload.size());
    rebuilt += record->payload;
  }
  // What was taken, framed again, and what is left are the input itself.
  if (rebuilt + pending != std::string(reinterpret_cast<const char*>(data), size)) std::abort();
  return 0;
}
