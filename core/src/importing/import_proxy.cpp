/*
 * Picks the proxy for a URL from environment variables, then drops it if the bypass list names the
 * host. Numeric hosts are compared with list entries as addresses or ranges, other hosts as domain
 * names. The variables are read anew on each call.
 */
#include "importing/import_proxy.h"

#include "importing/address_rules.h"
#include "yorl/base/ascii.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <string_view>

namespace yorl::importing {

namespace {

// Whether a "no_proxy" list names the URL's host.
bool bypasses_proxy(std::string_view list, const support::Url& url) {
  // Trailing dots are dropped here and from the entries below, so "lab.test." and "lab.test"
  // match.
  std::string host = url.host.value_or("");
  while (!host.empty() && host.back() == '.') host.pop_back();
  const auto address = numeric_address(host);
  std::size_t at = 0;
  while (at < list.size()) {
    const std::size_t end = std::min(list.find_first_of(", \t", at), list.size());
    std::string_view entry = list.substr(at, end - at);
    at = end + 1;
    if (entry.empty()) continue;
    if (entry == "*") return true;
    // A numeric host is compared only with numeric entries; name matching is skipped for it.
    if (address) {
      const std::size_t slash = entry.find('/');
      // Stays -1 for an entry without a slash; an entry whose length does not parse is ignored.
      int bits = -1;
      if (slash != std::string_view::npos) {
        const std::string_view length = entry.substr(slash + 1);
        if (std::from_chars(length.data(), length.data() + length.size(), bits).ec != std::errc()) continue;
      }
      const auto network = numeric_address(entry.substr(0, slash));
      if (network && in_network(*address, *network, bits)) return true;
      continue;
    }
    std::string name = base::ascii_lower(entry);
    while (!name.empty() && name.front() == '.') name.erase(name.begin());
    while (!name.empty() && name.back() == '.') name.pop_back();
    if (name.empty()) continue;
    // The character before the suffix must be a dot: "lab.test" covers "a.lab.test" but not
    // "mylab.test".
    if (host == name ||
        (host.size() > name.size() && host.ends_with(name) && host[host.size() - name.size() - 1] == '.'))
      return true;
  }
  return false;
}

std::optional<std::string> environment_value(const char* name) {
  const char* value = std::getenv(name);
  // An empty variable counts as unset, so an empty "https_proxy" falls through to "HTTPS_PROXY"
  // and then to the general ones.
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

}  // namespace

std::optional<std::string> environment_proxy(const support::Url& url) {
  std::optional<std::string> proxy;
  // Upper-case HTTP_PROXY is left alone, as libcurl does: a CGI program gets a request's
  // "Proxy:" header under that name.
  if (url.scheme == "http") proxy = environment_value("http_proxy");
  if (url.scheme == "https") {
    proxy = environment_value("https_proxy");
    if (!proxy) proxy = environment_value("HTTPS_PROXY");
  }
  if (!proxy) proxy = environment_value("all_proxy");
  if (!proxy) proxy = environment_value("ALL_PROXY");
  if (!proxy) return std::nullopt;
  auto bypass = environment_value("no_proxy");
  if (!bypass) bypass = environment_value("NO_PROXY");
  if (bypass && bypasses_proxy(*bypass, url)) return std::nullopt;
  return proxy;
}

}  // namespace yorl::importing
