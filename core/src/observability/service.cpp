#include "observability/service.h"

#include "observability/digest.h"
#include "observability/endpoint_binding.h"
#include "observability/prepared_trace.h"
#include "runtime/runtime.h"
#include "yorl/base/ascii.h"
#include "yorl/base/expected.h"
#include "yorl/base/json_decode.h"

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/redirect_error.hpp>

#include <algorithm>
#include <atomic>
#include <charconv>

namespace yorl::observability {

namespace {

using Failure = std::unexpected<ObservabilityError>;

// A page without trace: nothing resolved, nothing fetched.
TracePage untraced(CorrelationProvenance correlation) {
  TracePage page;
  page.correlation = std::move(correlation);
  return page;
}

// Only the request side: what this application sent, injected trace headers included.
ExchangeInput request_side(const ExchangeInput& exchange) {
  ExchangeInput out;
  out.request_headers = exchange.request_headers;
  return out;
}

Result<std::optional<std::string>> first_id(const Registry& registry, const ExchangeInput& exchange) {
  auto references = YORL_TRY(registry.references(exchange));
  if (references.empty()) return std::optional<std::string>();
  return std::optional<std::string>(std::move(references.front().id));
}

// "{token}:{offset}" with the offset one or more decimal digits, a single "+" allowed before.
Result<std::uint64_t> cursor_offset(const std::optional<std::string>& cursor, std::string_view token) {
  if (!cursor) return std::uint64_t{0};
  const auto colon = cursor->find(':');
  if (colon == std::string::npos || std::string_view(*cursor).substr(0, colon) != token) {
    return Failure(ObservabilityError::InvalidCursor);
  }
  std::string_view digits = std::string_view(*cursor).substr(colon + 1);
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return Failure(ObservabilityError::InvalidCursor);
  }
  std::uint64_t offset = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), offset);
  if (error != std::errc() || end != digits.data() + digits.size()) return Failure(ObservabilityError::InvalidCursor);
  return offset;
}

// The sentences of the steps that read stored data. Each code covers several causes, and the
// code's own sentence says what went wrong in general only; these say which read failed and
// what the user can do about it.
constexpr const char* kIntegrationsUnreadable =
    "The integrations of this workspace could not be read from its project folder. Check that its files can be "
    "read, then load the trace again.";
constexpr const char* kExchangeUnreadable =
    "The saved response of this execution could not be read, so its trace context is unknown. Send the request "
    "again, or enter the trace ID to look it up.";
constexpr const char* kCredentialNotNamed =
    "This integration's file does not name the credential saved for it. Open the integration's settings and save "
    "its credentials again.";
constexpr const char* kCredentialUnreadable =
    "The credential saved for this integration could not be read from this computer's secure store. Open the "
    "integration's settings and enter it again.";
constexpr const char* kCredentialMissing =
    "No credential is saved for this integration on this computer. Open the integration's settings and enter it.";

// `failure` with `sentence` when it is of the code the sentence was written for; any other
// code keeps its own.
LookupFailure worded(ObservabilityError failure, ObservabilityError code, const char* sentence) {
  if (failure == code) return LookupFailure(failure, sentence);
  return LookupFailure(failure);
}

// A secret of the secure store, a failure to read it worded as one.
asio::awaitable<LookupResult<std::optional<security::SecretText>>> read_secret(const Repository& repository,
                                                                               std::string reference) {
  auto read = co_await repository.secret(std::move(reference));
  if (!read)
    co_return std::unexpected(worded(read.error(), ObservabilityError::CredentialUnavailable, kCredentialUnreadable));
  co_return std::move(*read);
}

// What the user reads when a stored credential is not sent: the integration's file (or the
// connection the interface compiled from it) names another endpoint than those the credential
// was saved for, or the credential was saved before credentials were bound to an endpoint at
// all. Saving the integration again is what confirms the endpoint. The interface words its own
// refusal of the same case alike.
constexpr std::size_t kListedEndpoints = 4;

std::string in_quotes(std::string_view text) { return "\u201c" + support::quoted_prefix(text) + "\u201d"; }

std::string unbound_credential_sentence(const Integration& integration, const std::vector<std::string>& bound,
                                        const std::optional<std::string>& destination) {
  std::string saved;
  if (bound.empty()) saved = "no endpoint yet";
  for (std::size_t i = 0; i < bound.size() && i < kListedEndpoints; ++i)
    saved += std::string(i == 0 ? "" : ", ") + in_quotes(bound[i]);
  if (bound.size() > kListedEndpoints) saved += " and " + std::to_string(bound.size() - kListedEndpoints) + " more";
  const std::string name = integration.name.empty() ? std::string("this integration") : in_quotes(integration.name);
  const std::string now = destination ? std::string("they would now go to ") + in_quotes(*destination)
                                      : std::string("this lookup does not say where they would go now");
  return "The credentials of " + name + " were saved for " + saved + "; " + now +
         ". Nothing was sent. Save the integration again to use them" +
         (destination ? std::string(" with ") + in_quotes(*destination) : std::string()) + ".";
}

}  // namespace

std::string credential_reference(std::string_view workspace_id, std::string_view integration_id, std::string_view key) {
  return "yorl/" + std::string(workspace_id) + "/integrations/" + std::string(integration_id) + "/" + std::string(key);
}

std::string credential_endpoint_reference(std::string_view credential_reference) {
  return std::string(credential_reference) + "/endpoint";
}

ObservabilityService::ObservabilityService(Registry registry, TraceCache cache)
    : shared_(std::make_shared<Shared>(std::move(registry), std::move(cache))) {}

asio::awaitable<Result<std::vector<IntegrationSummary>>> ObservabilityService::list(const Repository& repository,
                                                                                    std::string workspace_id) const {
  YORL_CO_TRY_INTO(const auto integrations, co_await repository.integrations(std::move(workspace_id)));
  std::vector<IntegrationSummary> out;
  out.reserve(integrations.size());
  for (const Integration& integration : integrations) {
    const auto& capabilities = shared_->registry.capabilities(integration.provider);
    out.push_back(
        IntegrationSummary{integration.id, integration.name, !capabilities.empty(), integration.enabled, capabilities});
  }
  co_return out;
}

namespace {

// The lookup proper: every step in order, the first failure ends it. `abandoned` turns true
// once the lookup lost its race.
asio::awaitable<LookupResult<TracePage>> lookup_inner(const Registry& registry, std::mutex& cache_mutex,
                                                      TraceCache& cache, const Repository& repository, TraceQuery query,
                                                      StopFlag abandoned) {
  // 1. The query's own limits, before anything is read. The manual id and the connection
  // are judged later, in their own steps.
  {
    TraceQuery probe;
    probe.workspace_id = query.workspace_id;
    probe.integration_id = query.integration_id;
    probe.document_id = query.document_id;
    probe.search = query.search;
    probe.cursor = query.cursor;
    YORL_CO_TRY(check_query(probe));
  }

  // 2. to 4. The integration, its provider and its configuration.
  auto listed = co_await repository.integrations(query.workspace_id);
  if (!listed)
    co_return std::unexpected(worded(listed.error(), ObservabilityError::StorageUnavailable, kIntegrationsUnreadable));
  auto integrations = std::move(*listed);
  const auto found = std::find_if(integrations.begin(), integrations.end(),
                                  [&](const Integration& entry) { return entry.id == query.integration_id; });
  if (found == integrations.end()) co_return Failure(ObservabilityError::Unavailable);
  const Integration integration = std::move(*found);
  integrations.clear();
  if (!integration.enabled) co_return Failure(ObservabilityError::Disabled);
  YORL_CO_TRY_INTO(const auto provider, registry.provider(integration.provider));
  YORL_CO_TRY_INTO(const Json config,
                   registry.validate_config(integration.provider, integration.config_version, integration.config));

  // 5. The interface's connection.
  if (query.connection) YORL_CO_TRY(check_connection(*query.connection));

  // 6. The lookup key: connection, integration and configuration.
  Sha256 key_state;
  {
    auto connection = connection_json(query.connection);
    auto identity = support::write_json(
        Json::array({query.workspace_id, integration.id, integration.provider, integration.config_version, config}));
    if (!connection || !identity) co_return Failure(ObservabilityError::InvalidConfig);
    key_state.update(*connection);
    key_state.update(*identity);
  }

  // 7. Credentials: only the reference of this workspace, integration and key is read.
  YORL_CO_TRY_INTO(const auto keys, registry.credential_keys(integration.provider, config));
  ScopedCredentials credentials;
  for (const std::string& key : keys) {
    const std::string reference = credential_reference(query.workspace_id, integration.id, key);
    const auto entry = integration.credentials.find(key);
    if (entry == integration.credentials.end() || entry->second.kind != "secret" || entry->second.ref != reference) {
      co_return std::unexpected(LookupFailure(ObservabilityError::CredentialUnavailable, kCredentialNotNamed));
    }
    // Whoever compiled the connection, the secret goes only where it was saved for.
    YORL_CO_TRY_INTO(const auto bound, co_await read_secret(repository, credential_endpoint_reference(reference)));
    const auto endpoints = bound ? bound_endpoints(bound->view()) : std::vector<std::string>();
    if (!endpoint_binding_holds(endpoints, config, query.connection)) {
      co_return std::unexpected(LookupFailure(
          ObservabilityError::CredentialUnavailable,
          unbound_credential_sentence(integration, endpoints, binding_destination(config, query.connection))));
    }
    YORL_CO_TRY_INTO(auto secret, co_await read_secret(repository, reference));
    if (!secret)
      co_return std::unexpected(LookupFailure(ObservabilityError::CredentialUnavailable, kCredentialMissing));
    auto digest = sha256(secret->view());
    if (!digest) co_return Failure(ObservabilityError::InvalidConfig);
    key_state.update(key);
    key_state.update(*digest);
    credentials.insert(key, std::move(*secret));
  }

  // 8. and 9. The trace to fetch.
  CorrelationProvenance correlation;
  std::string trace_id;
  if (query.manual_trace_id) {
    if (!valid_trace_id(*query.manual_trace_id)) co_return Failure(ObservabilityError::InvalidQuery);
    // What this application injected, if the record is there already; no retries.
    auto recorded = co_await repository.exchange(query, false);
    if (recorded) {
      YORL_CO_TRY_INTO(correlation.injected_trace_id, first_id(registry, request_side(*recorded)));
    }
    trace_id = support::ascii_lower(*query.manual_trace_id);
    correlation.lookup_reference = TraceReference{trace_id, "manual", "trace-id"};
  } else {
    bool needs_body_prefix = false;
    for (const auto& extractor : registry.extractors()) {
      if (extractor->needs_body_prefix()) {
        needs_body_prefix = true;
        break;
      }
    }
    // The interface writes the history record after the response arrives: wait for it.
    Result<ExchangeInput> recorded = Failure(ObservabilityError::ResponsePending);
    for (int attempt = 1;; ++attempt) {
      recorded = co_await repository.exchange(query, needs_body_prefix);
      if (recorded || recorded.error() != ObservabilityError::ResponsePending) break;
      if (attempt >= kExchangeAttempts) break;
      co_await runtime::sleep_for(kExchangeRetry);
    }
    if (!recorded)
      co_return std::unexpected(worded(recorded.error(), ObservabilityError::StorageUnavailable, kExchangeUnreadable));
    if (integration.tracing) integration.tracing->apply(*recorded);
    YORL_CO_TRY_INTO(auto injected, first_id(registry, request_side(*recorded)));
    YORL_CO_TRY_INTO(auto references, registry.references(*recorded));
    if (references.empty()) co_return untraced({});
    correlation.injected_trace_id = std::move(injected);
    correlation.lookup_reference = references.front();
    trace_id = references.front().id;
  }

  // 10. and 11. The key, then the cache. The first page fetches whatever is cached, so that
  // loading a trace again shows what the back end holds now; the further pages come from the
  // copy their cursor was cut from. Each document keeps its own copy: another document loading
  // the same trace must not replace the copy a document's cursor was cut from.
  key_state.update(trace_id);
  const auto key_digest = key_state.finish();
  if (!key_digest) co_return Failure(ObservabilityError::InvalidConfig);
  const std::string lookup_key = hex(*key_digest);
  const std::string cache_key = lookup_key + ":" + query.document_id;
  TraceCache::Entry prepared;
  if (query.cursor) {
    const std::lock_guard lock(cache_mutex);
    prepared = cache.get(cache_key);
  }
  const bool cached = prepared != nullptr;

  // 12. to 14. Fetch, check, and prepare once for every page: layout, timing and digest. The
  // preparation writes, hashes and sorts up to 16 MiB, blocking work that stays off the threads
  // that drive the other lookups and transfers.
  if (!cached) {
    const ProviderRequest request{config, credentials, query.connection, abandoned};
    YORL_CO_TRY_INTO(auto fetched, co_await provider->get_trace(request, trace_id));
    if (!fetched) co_return untraced(std::move(correlation));
    auto prepare = [trace = std::move(*fetched)]() mutable { return prepare_trace(std::move(trace)); };
    YORL_CO_TRY_INTO(prepared, co_await runtime::on_blocking_pool(std::move(prepare)));
    // A lookup that lost its race writes nothing more.
    if (!abandoned->load()) {
      const std::lock_guard lock(cache_mutex);
      cache.insert(cache_key, prepared);
    }
  }
  const Trace& trace = prepared->trace;

  // 15. The page token.
  const auto token_digest = sha256(lookup_key + ":" + prepared->digest + ":" + query.document_id + ":" +
                                   std::to_string(query.started_at_ms) + ":" + query.search);
  if (!token_digest) co_return Failure(ObservabilityError::ProviderFailed);
  const std::string token = hex(*token_digest);

  // 16. to 18. The page.
  YORL_CO_TRY_INTO(const std::uint64_t offset, cursor_offset(query.cursor, token));
  YORL_CO_TRY_INTO(const auto rows, page_rows(*prepared, query.search, offset, kPageRows));

  TracePage page;
  page.timing = prepared->timing;
  page.trace_id = trace.id;
  page.spans.reserve(rows.rows.size());
  page.rows.reserve(rows.rows.size());
  for (const hierarchy::RowRef& row : rows.rows) {
    page.spans.push_back(trace.spans[row.span]);
    page.rows.push_back(hierarchy::span_row(trace.spans, row));
  }
  page.total = rows.total;
  const std::uint64_t next = offset + kPageRows;
  if (next < rows.total) page.next_cursor = token + ":" + std::to_string(next);
  page.cached = cached;
  correlation.resolved_trace_id = trace.id;
  page.correlation = std::move(correlation);
  co_return page;
}

// The meeting point of one lookup and its watcher, all on one strand.
struct Race {
  explicit Race(asio::strand<asio::io_context::executor_type> on) : strand(on), wake(on) {}
  asio::strand<asio::io_context::executor_type> strand;
  asio::steady_timer wake;
  asio::cancellation_signal stop;
  std::atomic<bool> abandoned{false};
  std::optional<LookupResult<TracePage>> result;
};

}  // namespace

asio::awaitable<LookupResult<TracePage>> ObservabilityService::lookup(
    std::shared_ptr<const Repository> repository, TraceQuery query, content::CancelFlag cancel,
    std::optional<support::Semaphore::Permit> permit) const {
  auto strand = asio::make_strand(runtime::executor());
  auto race = std::make_shared<Race>(strand);
  auto shared = shared_;
  auto watch = [](std::shared_ptr<Race> race, std::shared_ptr<Shared> shared,
                  std::shared_ptr<const Repository> repository, TraceQuery query, content::CancelFlag cancel,
                  std::optional<support::Semaphore::Permit> permit) -> asio::awaitable<LookupResult<TracePage>> {
    const auto deadline = std::chrono::steady_clock::now() + kLookupLimit;
    if (cancel->load()) co_return Failure(ObservabilityError::Cancelled);
    // The lookup runs apart from its watcher, so that losing never waits for what the lookup
    // awaits (a blocking read, a provider that ignores cancellation): it is told to stop and
    // left to end on its own, keeping what it borrows alive, the permit included.
    auto work = [](std::shared_ptr<Shared> shared, std::shared_ptr<const Repository> repository, TraceQuery query,
                   std::shared_ptr<Race> race) -> asio::awaitable<LookupResult<TracePage>> {
      co_return co_await lookup_inner(shared->registry, shared->mutex, shared->cache, *repository, std::move(query),
                                      StopFlag(race, &race->abandoned));
    };
    asio::co_spawn(race->strand, work(shared, repository, std::move(query), race),
                   asio::bind_cancellation_slot(
                       race->stop.slot(), [race, permit = std::move(permit)](std::exception_ptr error,
                                                                             LookupResult<TracePage> result) mutable {
                         // Given back before the answer is known, so that a lookup answered after
                         // its work never finds the permit still taken.
                         permit.reset();
                         if (error) {
                           race->result = Failure(ObservabilityError::ProviderFailed);
                         } else {
                           race->result = std::move(result);
                         }
                         race->wake.cancel();
                       }));
    const auto lose = [&](LookupFailure failure) -> LookupResult<TracePage> {
      race->abandoned.store(true);
      race->stop.emit(asio::cancellation_type::terminal);
      return std::unexpected(std::move(failure));
    };
    for (;;) {
      if (cancel->load()) co_return lose(ObservabilityError::Cancelled);
      if (race->result) co_return std::move(*race->result);
      const auto now = std::chrono::steady_clock::now();
      if (now >= deadline) {
        co_return lose(
            LookupFailure(ObservabilityError::ProviderFailed, "The trace lookup did not finish within 15 seconds."));
      }
      race->wake.expires_at(std::min(deadline, now + kCancelPoll));
      std::error_code ignored;
      co_await race->wake.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
    }
  };
  co_return co_await asio::co_spawn(
      strand, watch(race, shared, std::move(repository), std::move(query), cancel, std::move(permit)),
      asio::use_awaitable);
}

}  // namespace yorl::observability
