#pragma once

// One trace lookup: for an execution the request history stored, find its trace id in the
// recorded headers (or take the id the user typed), fetch the trace from the integration's
// provider or from the cache, check it, and answer one page of its span tree. Pages of one
// trace are separate lookups tied together by the cursor, whose token binds the lookup key,
// the exact trace content and the query's document, start time and search text.
//
// A lookup without cursor (the first page) always fetches: a trace grows while its services
// report spans, and loading it again must show what the back end holds now, not a copy of a
// minute ago. The cache serves the further pages, which the cursor ties to the content the
// first page was cut from. A fetched trace is checked, laid out and digested once, when it is
// cached; a page then costs work in proportion to its own rows.
//
// The lookup key is a SHA-256 over the connection, the integration and its validated
// configuration, the digests of its secrets and the trace id: a trace fetched with other
// credentials or through another endpoint is another cache entry. Secrets enter it only as
// their digests.
//
// Every credential is bound to the endpoint it was saved for (endpoint_binding.h), on every
// path: a file that names another endpoint, or a connection of the interface's that goes
// elsewhere, gets `CredentialUnavailable` before the secret itself is read, and nothing is
// sent. The integration file is project content that others may share and change; the
// secret is the user's own.

#include "content/operations_state.h"
#include "observability/cache.h"
#include "observability/registry.h"
#include "observability/repository.h"
#include "support/semaphore.h"

#include <asio/awaitable.hpp>

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace yorl::observability {

inline constexpr std::size_t kPageRows = 500;
inline constexpr std::chrono::seconds kLookupLimit{15};
// How often a running lookup looks at its cancellation flag.
inline constexpr std::chrono::milliseconds kCancelPoll{10};
inline constexpr int kExchangeAttempts = 10;
inline constexpr std::chrono::milliseconds kExchangeRetry{100};

// "yorl/{workspace}/integrations/{integration}/{key}": the only reference a credential may name.
std::string credential_reference(std::string_view workspace_id, std::string_view integration_id, std::string_view key);
// Where the endpoint a credential's secret was saved for is kept.
std::string credential_endpoint_reference(std::string_view credential_reference);

class ObservabilityService {
 public:
  explicit ObservabilityService(Registry registry, TraceCache cache = {});

  const Registry& registry() const { return shared_->registry; }

  // The lookup under the time limit and the cancellation flag: `Cancelled` within about
  // 10 ms of the flag being set (also when it is set as the lookup completes),
  // `ProviderFailed` after 15 s. The loser is abandoned at once: what it still awaits ends
  // on its own and is dropped, work the provider handed to another thread is told to stop,
  // and nothing is written to the cache after that point. `permit` is held until the lookup's
  // work has really ended, which may be after the answer: an abandoned decode still holds
  // memory, and a new lookup must not start beside it.
  asio::awaitable<LookupResult<TracePage>> lookup(std::shared_ptr<const Repository> repository, TraceQuery query,
                                                  content::CancelFlag cancel,
                                                  std::optional<support::Semaphore::Permit> permit = {}) const;

  // The integration summaries of a workspace, in the order of its integration list.
  asio::awaitable<Result<std::vector<IntegrationSummary>>> list(const Repository& repository,
                                                                std::string workspace_id) const;

 private:
  struct Shared {
    Shared(Registry built, TraceCache empty) : registry(std::move(built)), cache(std::move(empty)) {}
    const Registry registry;
    std::mutex mutex;  // held for one cache call, never across a wait
    TraceCache cache;
  };
  std::shared_ptr<Shared> shared_;
};

}  // namespace yorl::observability
