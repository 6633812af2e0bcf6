// Parses arbitrary bytes as a URL, alone and against a fixed base, and checks that whatever
// the parser accepts serialises to a fixed point: reading href() back gives href() again.
#include "support/url.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

void check_fixed_point(const yorl::support::Url& url) {
  const std::string href = url.href();
  auto again = yorl::support::parse_url(href);
  if (!again || again->href() != href) std::abort();
  (void)url.origin();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  if (auto url = yorl::support::parse_url(input)) check_fixed_point(*url);

  static const auto base = yorl::support::parse_url("https://user:pass@example.com:8443/a/b/c?q#f");
  if (auto url = yorl::support::parse_url(input, &*base)) check_fixed_point(*url);
  static const auto file_base = yorl::support::parse_url("file:///C:/dir/file");
  if (auto url = yorl::support::parse_url(input, &*file_base)) check_fixed_point(*url);
  return 0;
}
