// Trace lookups through the command layer over the real stores: paging and cursors, the
// scope of credentials, the permits, the time limit and cancellation.

#include "observability/lookup_fixture.h"
#include "observability/native_repository.h"

#include <future>
#include <thread>

namespace yorl::observability::test {
namespace {

using Clock = std::chrono::steady_clock;

class LookupTest : public LookupFixture {
 protected:
  // Sends a command whose only argument is the operation id and keeps just whether it succeeded.
  // The cancellation tests use it where the answer's body does not matter.
  bool call_ok(const std::string& command, const std::string& id) {
    return call(command, Json{{"operationId", id}}).first;
  }
};

// The served trace comes out as 1001 rows, s0 to s1000. With 500 rows to a page the pages start at
// 0, 500 and 1000, and the last one holds a single row and no cursor.
TEST_F(LookupTest, AThousandAndOneRowsComeInThreePages) {
  save_integration("traces");
  record_execution(1, traceparent());
  serve(flat_trace(kTraceId, 1000));

  auto first = trace(query(1));
  ASSERT_TRUE(first.first) << first.second.dump();
  const Json& page = first.second;
  EXPECT_EQ(page["traceId"], kTraceId);
  EXPECT_EQ(page["total"], 1001);
  EXPECT_EQ(page["cached"], false);
  ASSERT_EQ(page["rows"].size(), 500u);
  EXPECT_EQ(page["rows"][0]["spanId"], "s0");
  // The page carries its spans and its rows as two lists in step: the same index names the same
  // span in both, checked here at the last place of a full page.
  EXPECT_EQ(page["spans"][499]["id"], page["rows"][499]["spanId"]);
  EXPECT_EQ(page["timing"], (Json{{"startedAtUs", 1'000'000}, {"durationUs", 5'000}}));
  EXPECT_EQ(page["correlation"]["injectedTraceId"], kTraceId);
  EXPECT_EQ(page["correlation"]["lookupReference"]["source"], "request");
  const std::string cursor = page["nextCursor"];
  // A cursor is a token, a colon and the offset of the next row. The token stays the same from
  // page to page of one copy of the trace, so the later cursors in this test can be put together
  // from it.
  const std::string token = cursor.substr(0, cursor.find(':'));
  EXPECT_EQ(token.size(), 64u);
  EXPECT_EQ(cursor, token + ":500");

  Json second_query = query(1);
  second_query["cursor"] = cursor;
  auto second = trace(second_query);
  ASSERT_TRUE(second.first) << second.second.dump();
  EXPECT_EQ(second.second["cached"], true);
  ASSERT_EQ(second.second["rows"].size(), 500u);
  EXPECT_EQ(second.second["rows"][0]["spanId"], "s500");
  EXPECT_EQ(second.second["nextCursor"], token + ":1000");

  Json third_query = query(1);
  // Written by hand rather than taken from the second answer; the check just above has shown that
  // the two are equal.
  third_query["cursor"] = token + ":1000";
  auto third = trace(third_query);
  ASSERT_TRUE(third.first) << third.second.dump();
  ASSERT_EQ(third.second["rows"].size(), 1u);
  EXPECT_EQ(third.second["rows"][0]["spanId"], "s1000");
  EXPECT_TRUE(third.second["nextCursor"].is_null());
  EXPECT_EQ(asked().size(), 1u) << "later pages come from the cache";

  // The first page again asks the provider again; the same content gives the same cursor.
  auto again = trace(query(1));
  ASSERT_TRUE(again.first);
  EXPECT_EQ(again.second["cached"], false);
  EXPECT_EQ(again.second["nextCursor"], cursor);
  EXPECT_EQ(asked().size(), 2u);

  // Folds both kinds of answer into one string, "rows N" for a page and the code for a refusal, so
  // that one table can hold them side by side. The query is taken by value, which leaves the
  // case's own copy without the cursor.
  const auto with_cursor = [&](Json q, const std::string& text) {
    q["cursor"] = text;
    auto answer = trace(q);
    return answer.first ? std::string("rows ") + std::to_string(answer.second["rows"].size())
                        : answer.second.get<std::string>();
  };
  // Changes one character of the token and keeps its length: an 'a' becomes 'b' and anything else
  // becomes 'a', so the result differs whatever the token was. The refusal must then come from the
  // token's content, not its shape.
  std::string changed = token;
  changed[5] = changed[5] == 'a' ? 'b' : 'a';
  Json other_search = query(1);
  other_search["search"] = "step";
  // The offset is read as a number, so "+500" and "000500" both mean 500. An offset equal to the
  // total, 1001, gives an empty page, while 1002 lies beyond the end and is refused. A cursor also
  // belongs to its search: the same token and offset under another search do not fit.
  const struct {
    std::string cursor;
    Json q;
    std::string expected;
  } cases[] = {
      {token + ":1001", query(1), "rows 0"},          {token + ":+500", query(1), "rows 500"},
      {token + ":000500", query(1), "rows 500"},      {token + ":1002", query(1), "invalid_cursor"},
      {token + ":", query(1), "invalid_cursor"},      {token + ":-1", query(1), "invalid_cursor"},
      {token + ":5x", query(1), "invalid_cursor"},    {token, query(1), "invalid_cursor"},
      {changed + ":500", query(1), "invalid_cursor"}, {token + ":500", other_search, "invalid_cursor"},
  };
  for (const auto& c : cases) EXPECT_EQ(with_cursor(c.q, c.cursor), c.expected) << c.cursor;
}

TEST_F(LookupTest, AnExchangeWithoutTraceHeadersOrAnUnknownTraceHasNoTrace) {
  save_integration("traces");
  // The only header is one that carries no trace context, so the lookup has no id to ask for. That
  // is a successful answer with null ids and no timing, not an error.
  record_execution(1, Json::array({Json::array({"accept", "*/*"})}));
  auto none = trace(query(1));
  ASSERT_TRUE(none.first) << none.second.dump();
  EXPECT_FALSE(none.second.contains("timing"));
  EXPECT_TRUE(none.second["traceId"].is_null());
  EXPECT_EQ(none.second["correlation"],
            (Json{{"injectedTraceId", nullptr}, {"lookupReference", nullptr}, {"resolvedTraceId", nullptr}}));

  // This exchange does carry a trace id, but no trace has been served, so the provider knows
  // nothing of it. The injected id is still reported while the resolved trace stays null. The list
  // of ids asked for holds one entry, which shows that the first lookup never reached the
  // provider.
  record_execution(2, traceparent());
  auto unknown = trace(query(2));
  ASSERT_TRUE(unknown.first) << unknown.second.dump();
  EXPECT_TRUE(unknown.second["traceId"].is_null());
  EXPECT_EQ(unknown.second["correlation"]["injectedTraceId"], kTraceId);
  EXPECT_EQ(asked(), std::vector<std::string>{kTraceId});
}

TEST_F(LookupTest, FailuresAnswerTheirCodes) {
  save_integration("traces");
  // The configuration is a number where the other tests write a mapping. The expected answer is
  // still "disabled", so the enabled flag has to be judged before the configuration is read.
  save_integration("off", "enabled: false\nconfig: 7\n");
  // The third argument names a provider that is not registered. The lookup answers "unavailable"
  // for it, the same code as for an integration that does not exist.
  save_integration("elsewhere", "", "nobody");
  record_execution(1, traceparent());
  Json long_search = query(1);
  long_search["search"] = std::string(129, 's');
  Json slash = query(1);
  slash["documentId"] = "a/b";
  Json manual_zero = query(1);
  manual_zero["manualTraceId"] = std::string(16, '0');
  Json ftp = query(1);
  // The connection travels in the query itself here, in place of the one in the integration's
  // file, and its scheme is checked all the same.
  ftp["connection"] = Json{{"endpoint", "ftp://127.0.0.1/"}, {"headers", Json::array()}};
  const struct {
    const char* label;
    Json q;
    const char* expected;
  } cases[] = {
      {"search of 129 bytes", long_search, "invalid_query"},
      {"a slash in an id", slash, "invalid_query"},
      {"no such integration", query(1, "missing"), "unavailable"},
      {"disabled, even with a bad configuration", query(1, "off"), "disabled"},
      {"provider not registered", query(1, "elsewhere"), "unavailable"},
      {"manual id of zeros", manual_zero, "invalid_query"},
      {"ftp endpoint", ftp, "invalid_config"},
  };
  for (const auto& c : cases) {
    auto answer = trace(c.q);
    EXPECT_FALSE(answer.first) << c.label;
    EXPECT_EQ(answer.second, c.expected) << c.label;
  }
}

// Counts what the lookup asks the real repository for.
class CountingRepository final : public Repository {
 public:
  explicit CountingRepository(shell::AppHandle app) : inner_(std::move(app)) {}
  asio::awaitable<Result<std::vector<Integration>>> integrations(std::string workspace_id) const override {
    return inner_.integrations(std::move(workspace_id));
  }
  // A plain function that hands back the inner awaitable, not a coroutine, so the reference is
  // noted as soon as the lookup calls it. The record therefore shows what was asked for, whether
  // or not the read then finds anything.
  asio::awaitable<Result<std::optional<security::SecretText>>> secret(std::string reference) const override {
    {
      // The inner block ends the lock before the real read is started. The lookup runs on a
      // runtime thread while the test reads the list from its own, hence the mutex.
      std::lock_guard lock(mutex_);
      secrets_read_.push_back(reference);
    }
    return inner_.secret(std::move(reference));
  }
  asio::awaitable<Result<ExchangeInput>> exchange(TraceQuery query, bool needs_body_prefix) const override {
    ++exchanges_;
    return inner_.exchange(std::move(query), needs_body_prefix);
  }
  std::vector<std::string> secrets_read() const {
    std::lock_guard lock(mutex_);
    return secrets_read_;
  }
  int exchanges() const { return exchanges_; }

 private:
  NativeRepository inner_;
  // The repository's methods are const, so what they record has to be mutable.
  mutable std::mutex mutex_;
  mutable std::vector<std::string> secrets_read_;
  mutable std::atomic<int> exchanges_{0};
};

class CredentialScopeTest : public LookupFixture {
 protected:
  // Calls the service directly instead of going through the command, because only so can the test
  // hand in its own repository. The coroutine runs on the runtime and passes its result through
  // the promise. The promise is captured by reference, so this function must wait for the result
  // before it returns.
  std::pair<LookupResult<TracePage>, std::shared_ptr<CountingRepository>> look_up(Json q) {
    auto repository = std::make_shared<CountingRepository>(handle_);
    auto decoded = base::decode_json<TraceQuery>(q);
    EXPECT_TRUE(decoded) << decoded.error();
    std::promise<LookupResult<TracePage>> done;
    runtime::spawn([&, repository, query = std::move(*decoded)]() -> asio::awaitable<void> {
      // The last argument is the flag that cancels a lookup. Nothing else holds this one, so it
      // stays false and the lookup runs to its own end.
      done.set_value(co_await state_->service.lookup(repository, query, std::make_shared<std::atomic<bool>>(false)));
    });
    return {done.get_future().get(), repository};
  }
  static std::string outcome(const LookupResult<TracePage>& page) {
    return page ? "page" : std::string(code(page.error()));
  }
};

// The path of a reference names its workspace and its integration. Both foreign references really
// have a secret stored under them, so a refusal cannot be explained by an empty store; the empty
// list of reads shows that the scope is judged before the store is touched.
TEST_F(CredentialScopeTest, AReferenceOfAnotherIntegrationOrWorkspaceIsNeverRead) {
  const std::string own = "yorl/ws/integrations/traces/apiToken";
  store_secret("yorl/ws/integrations/other/apiToken", "theirs");
  store_secret("yorl/elsewhere/integrations/traces/apiToken", "theirs");
  store_secret(own, "mine");
  // The address a secret was saved for is stored beside it under "/endpoint". The query below
  // writes the same address with a trailing slash, and the last lookup still gets its page.
  store_secret(own + "/endpoint", "http://127.0.0.1:9");
  record_execution(1, traceparent());
  serve(flat_trace(kTraceId, 1));
  Json q = query(1);
  q["connection"] = Json{{"endpoint", "http://127.0.0.1:9/"}, {"headers", Json::array()}};
  const std::string config = "config: {auth: bearer, endpoint: 'http://127.0.0.1:9'}\n";
  for (const std::string foreign :
       {"yorl/ws/integrations/other/apiToken", "yorl/elsewhere/integrations/traces/apiToken"}) {
    save_integration("traces", config + "credentials: {apiToken: {kind: secret, ref: " + foreign + "}}\n");
    auto [page, repository] = look_up(q);
    EXPECT_EQ(outcome(page), "credential_unavailable") << foreign;
    EXPECT_TRUE(repository->secrets_read().empty()) << foreign;
  }
  // The reference is the right one, but the credential is written as a list beginning with "plain"
  // instead of a mapping of kind "secret". A correct path alone is not enough.
  save_integration("traces", config + "credentials: {apiToken: [plain, " + own + "]}\n");
  EXPECT_EQ(outcome(look_up(q).first), "credential_unavailable") << "a credential of another kind";

  save_integration("traces", config + "credentials: {apiToken: {kind: secret, ref: " + own + "}}\n");
  auto [page, repository] = look_up(q);
  EXPECT_EQ(outcome(page), "page");
  // The order matters: the address is read first, and the secret itself only after it has matched.
  EXPECT_EQ(repository->secrets_read(), (std::vector<std::string>{own + "/endpoint", own}));
}

// The same secret and reference go through three states: no address stored, the stored address
// equal to the configured one, and the file pointing elsewhere. Only the middle one may send the
// token.
TEST_F(CredentialScopeTest, ASecretSentToTheConfiguredEndpointGoesOnlyWhereItWasSavedFor) {
  const std::string own = "yorl/ws/integrations/traces/apiToken";
  // Rewrites the integration's file with another endpoint and leaves the credential reference as
  // it was, so that the endpoint is the only thing that changes between the steps.
  const auto configure = [&](const std::string& endpoint) {
    save_integration("traces", "config: {auth: bearer, endpoint: '" + endpoint +
                                   "'}\ncredentials: {apiToken: {kind: secret, ref: " + own + "}}\n");
  };
  store_secret(own, "mine");
  record_execution(1, traceparent());
  serve(flat_trace(kTraceId, 1));

  // Saved before the binding existed: nothing says where the token may go.
  configure("http://127.0.0.1:16686");
  auto [unbound, unbound_reads] = look_up(query(1));
  EXPECT_EQ(outcome(unbound), "credential_unavailable");
  // Only the address was looked for. The secret is not even read when there is nothing to compare
  // the endpoint with.
  EXPECT_EQ(unbound_reads->secrets_read(), std::vector<std::string>{own + "/endpoint"});

  store_secret(own + "/endpoint", "http://127.0.0.1:16686");
  auto [bound, bound_reads] = look_up(query(1));
  EXPECT_EQ(outcome(bound), "page");
  EXPECT_EQ(bound_reads->secrets_read(), (std::vector<std::string>{own + "/endpoint", own}));
  EXPECT_EQ(tokens(), std::vector<std::string>{"mine"});

  // A shared file that now names another back end gets no token.
  configure("http://collector.example:16686");
  auto [moved, moved_reads] = look_up(query(1));
  EXPECT_EQ(outcome(moved), "credential_unavailable");
  EXPECT_EQ(moved_reads->secrets_read(), std::vector<std::string>{own + "/endpoint"});
  // One request in total, the one of the bound lookup: the moved endpoint was turned down before
  // the provider was asked.
  EXPECT_EQ(asked().size(), 1u);
}

// The real repository with one kind of read failing, as an unreadable project folder, secure
// store or history record fails it.
class FailingRepository final : public Repository {
 public:
  enum class Read { Integrations, Secret, Exchange };
  // An empty option makes no read fail: comparing it with any kind of read is false, so each call
  // goes on to the real repository.
  FailingRepository(shell::AppHandle app, std::optional<Read> failing) : inner_(std::move(app)), failing_(failing) {}
  asio::awaitable<Result<std::vector<Integration>>> integrations(std::string workspace_id) const override {
    // These methods are coroutines, so the choice is made when the lookup awaits the read. The
    // error is returned in place of the inner call, which is never started.
    if (failing_ == Read::Integrations) co_return std::unexpected(ObservabilityError::StorageUnavailable);
    co_return co_await inner_.integrations(std::move(workspace_id));
  }
  asio::awaitable<Result<std::optional<security::SecretText>>> secret(std::string reference) const override {
    if (failing_ == Read::Secret) co_return std::unexpected(ObservabilityError::CredentialUnavailable);
    co_return co_await inner_.secret(std::move(reference));
  }
  asio::awaitable<Result<ExchangeInput>> exchange(TraceQuery query, bool needs_body_prefix) const override {
    if (failing_ == Read::Exchange) co_return std::unexpected(ObservabilityError::StorageUnavailable);
    co_return co_await inner_.exchange(std::move(query), needs_body_prefix);
  }

 private:
  NativeRepository inner_;
  std::optional<Read> failing_;
};

TEST_F(CredentialScopeTest, EachStoredReadThatFailsSaysWhichOneAndWhatToDo) {
  using Read = FailingRepository::Read;
  const std::string own = "yorl/ws/integrations/traces/apiToken";
  const std::string config = "config: {auth: bearer, endpoint: 'http://127.0.0.1:9'}\n";
  const std::string named = config + "credentials: {apiToken: {kind: secret, ref: " + own + "}}\n";
  // The address is stored once for the whole table, so a case without a secret fails for the
  // missing secret and not for a missing address.
  store_secret(own + "/endpoint", "http://127.0.0.1:9");
  record_execution(1, traceparent());
  serve(flat_trace(kTraceId, 1));
  struct Case {
    const char* name;
    std::string file;
    bool stored;  // the secret itself is in the secure store
    std::optional<Read> failing;
    std::string answer;
  };
  // The order of the cases counts. A secret stored by one case stays there for the ones after it,
  // so the two cases that need it absent must come first.
  const std::vector<Case> cases = {
      {"a file that names no credential", config, false, std::nullopt,
       "credential_unavailable: This integration's file does not name the credential saved for it. Open the "
       "integration's settings and save its credentials again."},
      {"nothing stored under the credential", named, false, std::nullopt,
       "credential_unavailable: No credential is saved for this integration on this computer. Open the "
       "integration's settings and enter it."},
      {"a secure store that cannot be read", named, true, Read::Secret,
       "credential_unavailable: The credential saved for this integration could not be read from this computer's "
       "secure store. Open the integration's settings and enter it again."},
      {"a project folder whose integrations cannot be read", named, true, Read::Integrations,
       "storage_unavailable: The integrations of this workspace could not be read from its project folder. Check "
       "that its files can be read, then load the trace again."},
      {"a history record that cannot be read", named, true, Read::Exchange,
       "storage_unavailable: The saved response of this execution could not be read, so its trace context is "
       "unknown. Send the request again, or enter the trace ID to look it up."},
      {"every read working", named, true, std::nullopt, "page"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    save_integration("traces", c.file);
    if (c.stored) store_secret(own, "mine");
    auto repository = std::make_shared<FailingRepository>(handle_, c.failing);
    auto decoded = base::decode_json<TraceQuery>(query(1));
    ASSERT_TRUE(decoded) << decoded.error();
    std::promise<LookupResult<TracePage>> done;
    runtime::spawn([&, repository, query = std::move(*decoded)]() -> asio::awaitable<void> {
      done.set_value(co_await state_->service.lookup(repository, query, std::make_shared<std::atomic<bool>>(false)));
    });
    const auto page = done.get_future().get();
    // The whole text is compared, code and sentence, because several cases share a code and differ
    // only in what they tell the user to do.
    EXPECT_EQ(page ? std::string("page") : rejection_text(page.error()), c.answer);
  }
}

// The four running lookups are held until the fifth has its answer: no permit can come free
// for it to wait for.
TEST_F(LookupTest, AFifthConcurrentLookupIsBusyAtOnce) {
  save_integration("traces");
  record_execution(1, traceparent());
  serve(flat_trace(kTraceId, 1));
  gate_fetches();
  std::vector<std::shared_ptr<yorl::testing::CommandCall>> running;
  for (int i = 0; i < 4; ++i) {
    running.push_back(
        start("observability_trace", Json{{"operationId", "op" + std::to_string(i)}, {"query", query(1)}}));
  }
  // Waits until the four lookups have reached the provider and so hold their permits. Without this
  // the fifth could be started first and take a permit of its own.
  ASSERT_TRUE(asked_at_least(4));
  auto fifth = trace(query(1), "op-fifth");
  EXPECT_FALSE(fifth.first);
  EXPECT_EQ(fifth.second, "busy");
  auto same_id = trace(query(1), "op0");
  EXPECT_EQ(same_id.second, "busy") << "an id that is already active";
  // Still unanswered, so both refusals above were given while the four permits were taken.
  for (auto& call : running) EXPECT_FALSE(call->answered());
  open_gate();
  for (auto& call : running) EXPECT_TRUE(call->wait().first);
  EXPECT_TRUE(trace(query(1), "op-after").first) << "a permit is free again";
  EXPECT_EQ(state_->permits->available(), kConcurrentLookups);
}

TEST_F(LookupTest, LoadingTheFirstPageAgainShowsWhatTheBackEndHoldsNow) {
  save_integration("traces");
  record_execution(1, traceparent());
  // This gives 600 rows, more than one page, so the first answer carries a cursor that can be
  // tried again after the trace has grown.
  serve(flat_trace(kTraceId, 599));
  auto first = trace(query(1));
  ASSERT_TRUE(first.first) << first.second.dump();
  EXPECT_EQ(first.second["total"], 600);
  const std::string old_cursor = first.second["nextCursor"];

  // More spans arrive: the next load fetches and shows them at once.
  serve(flat_trace(kTraceId, 699));
  auto grown = trace(query(1));
  ASSERT_TRUE(grown.first) << grown.second.dump();
  EXPECT_EQ(grown.second["total"], 700);
  EXPECT_EQ(grown.second["cached"], false);
  EXPECT_EQ(asked().size(), 2u);
  // Its further pages come from the copy it was cut from; a cursor of the earlier copy no longer fits.
  Json next = query(1);
  next["cursor"] = grown.second["nextCursor"];
  auto second = trace(next);
  ASSERT_TRUE(second.first) << second.second.dump();
  EXPECT_EQ(second.second["cached"], true);
  // The grown copy has 700 rows, of which the first page took 500.
  EXPECT_EQ(second.second["rows"].size(), 200u);
  next["cursor"] = old_cursor;
  // The token follows the content of the copy, so the one for 600 rows is not the one for 700. The
  // count below shows that neither of the two further requests went to the provider.
  EXPECT_EQ(trace(next).second, "invalid_cursor");
  EXPECT_EQ(asked().size(), 2u);
}

TEST_F(LookupTest, AnotherDocumentLoadingTheSameTraceLeavesThisDocumentsPagesAlone) {
  save_integration("traces");
  record_execution(1, traceparent());
  serve(flat_trace(kTraceId, 599));
  auto first = trace(query(1));
  ASSERT_TRUE(first.first) << first.second.dump();
  EXPECT_EQ(first.second["total"], 600);

  // The trace grows, and another document looks it up by hand.
  serve(flat_trace(kTraceId, 699));
  Json other = query(1);
  // The document id is what keeps the two copies apart: both queries reach the same trace through
  // the same integration, the second by an id entered by hand.
  other["documentId"] = "other-document";
  other["manualTraceId"] = kTraceId;
  auto grown = trace(other);
  ASSERT_TRUE(grown.first) << grown.second.dump();
  EXPECT_EQ(grown.second["total"], 700);

  // This document's next page still comes from the copy its cursor was cut from.
  Json next = query(1);
  next["cursor"] = first.second["nextCursor"];
  auto second = trace(next);
  ASSERT_TRUE(second.first) << second.second.dump();
  EXPECT_EQ(second.second["cached"], true);
  // A total of 600 and not 700 shows which copy the page was cut from. The provider was asked
  // twice, once for each document's first page.
  EXPECT_EQ(second.second["total"], 600);
  EXPECT_EQ(asked().size(), 2u);
}

TEST_F(LookupTest, AnAbandonedLookupStopsItsWorkAndHoldsItsPermitUntilItEnds) {
  save_integration("traces");
  record_execution(1, traceparent());
  hold_fetches();
  auto call = start("observability_trace", Json{{"operationId", "op-held"}, {"query", query(1)}});
  while (asked().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  // Sent only once the provider has been asked, so the cancel meets a fetch that is already
  // running and not a lookup that has yet to start.
  EXPECT_TRUE(call_ok("cancel_observability", "op-held"));
  EXPECT_EQ(call->wait().second, "cancelled");
  EXPECT_TRUE(held_fetch_stopped()) << "the work on the blocking pool was told to stop";
  // Until that work has ended, its permit stays taken: an abandoned decode still holds its memory.
  EXPECT_EQ(state_->permits->available(), kConcurrentLookups - 1);
  release_fetches();
  EXPECT_TRUE(permits_all_free());
}

TEST_F(LookupTest, AProviderThatTakesTwentySecondsIsAbandonedAtTheLimit) {
  save_integration("traces");
  record_execution(1, traceparent());
  hold_fetches();
  const auto started = Clock::now();
  auto answer = trace(query(1));
  const auto took = Clock::now() - started;
  EXPECT_EQ(answer.second, "provider_failed: The trace lookup did not finish within 15 seconds.");
  // The limit is 15 seconds; one second of slack is left below it. An earlier answer would mean
  // that something other than the limit had ended the lookup.
  EXPECT_GE(took, std::chrono::seconds(14));
  // Before the held fetch, which works for 30 seconds unless it is stopped, could have ended.
  EXPECT_LT(took, std::chrono::seconds(30));
  EXPECT_TRUE(held_fetch_stopped()) << "the lookup's time limit stops the provider's work too";
  EXPECT_EQ(state_->permits->available(), kConcurrentLookups - 1);
  release_fetches();
  EXPECT_TRUE(permits_all_free());
}

// A lookup answers "cancelled" whenever it ends after its cancel, so what shows that the cancel
// ended it is the time: the answer comes before the lookup could have ended by itself. (How
// soon it comes is measured by bench/trace_lookup.sh.)
TEST_F(LookupTest, ACancellationEndsTheLookupWhereverItWaits) {
  save_integration("traces");
  serve(flat_trace(kTraceId, 1));
  // While the history record is not written yet and the lookup waits between attempts: by
  // itself it would answer only after nine waits of 100 ms.
  const auto started = Clock::now();
  auto pending = start("observability_trace", Json{{"operationId", "op-pending"}, {"query", query(1)}});
  // Long enough for the lookup to have made its first attempt and be waiting for a record that
  // does not exist.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_TRUE(call_ok("cancel_observability", "op-pending"));
  EXPECT_EQ(pending->wait().second, "cancelled");
  EXPECT_LT(pending->answered_at() - started, std::chrono::milliseconds(900));

  // While the provider is asked, which answers 5 seconds after it was.
  record_execution(1, traceparent());
  const auto delay_of_provider = std::chrono::seconds(5);
  delay(delay_of_provider);
  auto asking = start("observability_trace", Json{{"operationId", "op-provider"}, {"query", query(1)}});
  // The lookup before this one was cancelled without reaching the provider, so the first request
  // seen must be that of "op-provider".
  ASSERT_TRUE(asked_at_least(1));
  const auto cancelled_at = Clock::now();
  EXPECT_TRUE(call_ok("cancel_observability", "op-provider"));
  EXPECT_EQ(asking->wait().second, "cancelled");
  // Half of the provider's five seconds: an answer within 2.5 seconds cannot have waited for the
  // provider.
  EXPECT_LT(asking->answered_at() - cancelled_at, delay_of_provider / 2);

  // A cancellation that comes first: the lookup answers at once and reads nothing; the id
  // can be used again afterwards.
  delay(std::chrono::milliseconds(0));
  // No lookup of this id is running yet. The cancel is remembered for the id and used up by the
  // next lookup that carries it, which is why the second one below succeeds.
  EXPECT_TRUE(call_ok("cancel_observability", "op-early"));
  EXPECT_EQ(trace(query(1), "op-early").second, "cancelled");
  EXPECT_EQ(asked().size(), 1u);
  EXPECT_TRUE(trace(query(1), "op-early").first);
  // Ids the registry refuses.
  for (const std::string& id : {std::string(), std::string(129, 'a')}) {
    // An empty id and one of 129 bytes get different codes: the lookup reports them as "busy", the
    // cancel as an invalid query.
    EXPECT_EQ(trace(query(1), id).second, "busy");
    EXPECT_EQ(call("cancel_observability", Json{{"operationId", id}}).second, "invalid_query");
  }
}

TEST_F(LookupTest, AHistoryRecordThatNeverComesIsResponsePendingAfterTenAttempts) {
  save_integration("traces");
  const auto started = Clock::now();
  EXPECT_EQ(trace(query(1)).second, "response_pending");
  // Ten attempts have nine waits of 100 ms between them, which makes at least 900 ms. An earlier
  // answer would mean that some attempts had been left out.
  EXPECT_GE(Clock::now() - started, std::chrono::milliseconds(900));
  // Once the record is there, the same query is answered.
  record_execution(1, traceparent());
  serve(flat_trace(kTraceId, 1));
  EXPECT_TRUE(trace(query(1)).first);
}

}  // namespace
}  // namespace yorl::observability::test
