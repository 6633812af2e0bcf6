/*
 * Loads an import over HTTP or HTTPS, along with the documents an OpenAPI 3 root reaches. The root
 * is fetched and parsed first; then each round scans the loaded documents for URLs not yet known
 * and fetches those, until a round finds none. Parsing goes to the blocking pool through
 * parse_owned, while the coroutine itself keeps the documents, the known URLs and the bytes used.
 * The first failure ends the whole import.
 */
#include "importing/url_source.h"

#include "importing/document.h"
#include "importing/sources.h"
#include "runtime/runtime.h"
#include "yorl/base/expected.h"

#include <set>
#include <vector>

namespace yorl::importing {

namespace {

constexpr std::string_view kInvalidUrl = "Enter a valid HTTP or HTTPS import URL.";

using Parsed = std::expected<std::pair<std::string, Json>, std::string>;

// The text moves into the job and comes back beside its document, so the caller keeps it without a
// copy. Exceptions from the job or the pool become an error text.
asio::awaitable<Parsed> parse_owned(std::string text) {
  auto job = [text = std::move(text)]() mutable -> Parsed {
    auto value = YORL_TRY(parse_document(text));
    return std::pair<std::string, Json>(std::move(text), std::move(value));
  };
  try {
    co_return co_await runtime::on_blocking_pool(std::move(job));
  } catch (...) {
    co_return std::unexpected(std::string(kParserStopped));
  }
}

std::uint64_t remaining(std::uint64_t used) { return used >= kByteBudget ? 0 : kByteBudget - used; }

}  // namespace

asio::awaitable<std::expected<LoadedSource, std::string>> load_url(ImportSource source, FetchLimits limits) {
  if (source.kind != ImportSource::Kind::url) co_return std::unexpected(std::string("Invalid URL import source."));
  auto root_url = support::parse_url(source.url);
  if (!root_url) co_return std::unexpected(std::string(kInvalidUrl));
  if (root_url->scheme != "http" && root_url->scheme != "https")
    co_return std::unexpected(std::string("Import URLs must use HTTP or HTTPS."));
  if (has_credentials(*root_url)) co_return std::unexpected(std::string(kCredentials));
  auto client = ImportClient::create(limits);
  if (!client) co_return std::unexpected(std::string("Cannot initialize the import client."));

  const std::string root_key = root_url->href();
  YORL_CO_TRY_INTO(auto text, co_await client->fetch(*root_url, kByteBudget));
  YORL_CO_TRY_INTO(auto parsed, co_await parse_owned(std::move(text)));
  std::uint64_t used = parsed.first.size();

  LoadedSource loaded;
  loaded.root_key = root_key;
  loaded.root_text = std::move(parsed.first);
  loaded.documents_by_key.insert(root_key, std::move(parsed.second));
  // Holds the URLs loaded or queued, without fragments, so several references to one document
  // cause one fetch and cycles end.
  std::set<std::string> known{root_key};

  // Only an OpenAPI 3 root follows references; anything else is used alone.
  if (is_openapi3(loaded.root())) {
    for (;;) {
      // New URLs are collected before fetching because inserting a document may move the entries
      // the loop below is walking over.
      std::vector<support::Url> pass;
      for (const auto& [key, document] : loaded.documents_by_key) {
        std::vector<std::string> references;
        collect_refs(document, references);
        auto base = support::parse_url(key);
        if (!base) co_return std::unexpected(std::string("Invalid reference base URL."));
        for (const std::string& reference : references) {
          auto target = support::parse_url(reference, &*base);
          if (!target) co_return std::unexpected(std::string("An OpenAPI reference URL is invalid."));
          target->fragment.reset();
          if (target->scheme != "http" && target->scheme != "https")
            co_return std::unexpected(
                std::string("Remote OpenAPI documents may only reference HTTP or HTTPS resources."));
          if (known.insert(target->href()).second) pass.push_back(std::move(*target));
        }
      }
      if (pass.empty()) break;
      // known includes the root and this whole round, so an oversized set is refused before the
      // round's first fetch.
      if (known.size() > kMaxDocuments)
        co_return std::unexpected(std::string("The import source contains too many referenced documents."));
      for (support::Url& url : pass) {
        if (client->out_of_time()) co_return std::unexpected(client->overall_message());
        std::string key = url.href();
        YORL_CO_TRY_INTO(auto fetched, co_await client->fetch(std::move(url), remaining(used)));
        YORL_CO_TRY_INTO(auto document, co_await parse_owned(std::move(fetched)));
        // Lowers what remaining allows the next fetch: after 60 MiB of the 64 MiB budget, 4 MiB
        // are left.
        charge_budget(used, document.first.size());
        loaded.documents_by_key.insert(std::move(key), std::move(document.second));
      }
    }
  }

  std::string last;
  // "/v1/pets.yaml" gives "pets.yaml"; a path ending in "/" leaves nothing and falls back to
  // "OpenAPI".
  if (const auto slash = root_url->path.rfind('/'); slash != std::string::npos) last = root_url->path.substr(slash + 1);
  loaded.display_name = last.empty() ? "OpenAPI" : last;
  loaded.source = std::move(source);
  co_return loaded;
}

}  // namespace yorl::importing
