#pragma once

// The proxy an import's fetches go through, chosen from the environment as libcurl would.

#include "support/url.h"

#include <optional>
#include <string>

namespace yorl::importing {

// The proxy libcurl would take from the standard environment variables for this URL, or
// none: "http_proxy" for http (only in lower case, as libcurl reads it), "https_proxy" or
// "HTTPS_PROXY" for https, else "all_proxy" or "ALL_PROXY"; none when "no_proxy" (or
// "NO_PROXY") names the host: "*", a domain and its subdomains, or an address or address
// range ("10.0.0.0/8", "::1"). The import client applies this choice itself, so the
// private-address rule knows whether a connection reaches the target or a proxy.
std::optional<std::string> environment_proxy(const support::Url& url);

}  // namespace yorl::importing
