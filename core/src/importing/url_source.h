#pragma once

// Loading an import from an http or https address, with the documents its OpenAPI
// references reach. Fetches run one at a time on a thread of the import's own client, never
// on the blocking pool; parsing runs there.

// The address rules, the proxy choice and the client come along: the loader's callers and
// tests use them too.
#include "importing/address_rules.h"
#include "importing/import_client.h"
#include "importing/import_proxy.h"
#include "importing/records.h"

#include <asio/awaitable.hpp>

#include <expected>
#include <string>

namespace yorl::importing {

asio::awaitable<std::expected<LoadedSource, std::string>> load_url(ImportSource source, FetchLimits limits = {});

}  // namespace yorl::importing
