// The search pattern bound: any pattern text gets a bound or none without faults, and a
// literal's bound is never below its own length. The first byte sets the starting "i" flag.
#include "content/search/pattern_bound.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

using namespace yorl::content::search;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const bool case_insensitive = (data[0] & 1) != 0;
  const std::string_view pattern(reinterpret_cast<const char*>(data + 1), size - 1);
  (void)pattern_match_bound(pattern, case_insensitive);
  if (literal_match_bound(pattern, case_insensitive) < pattern.size() && !case_insensitive) std::abort();
  return 0;
}
