// Base64: decoding any text never overruns its buffer, and the codec is canonical both ways:
// a text that decodes is the encoding of what it decodes to, and every byte string comes back.
#include "support/base64.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>

using namespace yorl::support;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto decoded = base64_decode(text)) {
    if (base64_encode(*decoded) != text) std::abort();
  }
  const std::string encoded = base64_encode(std::span<const std::uint8_t>(data, size));
  if (encoded.size() != base64_encoded_size(size)) std::abort();
  auto back = base64_decode(encoded);
  if (!back || back->size() != size || (size > 0 && !std::equal(back->begin(), back->end(), data))) std::abort();
  return 0;
}
