/*
 * Checks the telemetry service directly: consent, sessions, delivery, time counting and the state
 * file. A test spawns a Service with a server address and a state path, calls it, and then
 * compares two results, the batches the server received and the store saved on disk. Calls are
 * handled through a queue, so a status answer shows that the reports made before it have been
 * handled. Delivery runs beside that, so its effects are waited for or polled. A server's answer
 * and any earlier state must be in place before the Service is spawned.
 */
#include "service.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "analytics_server.h"
#include "common/temp_dir.h"
#include "yorl/base/json_decode.h"

namespace {

using namespace yorl::telemetry;
using namespace yorl::telemetry::service;
using namespace std::chrono_literals;
using yorl::telemetry::testing::AnalyticsServer;
using yorl::telemetry::testing::Posted;
using yorl::telemetry::testing::SilentServer;
using yorl::testing::TempDir;

const std::string kKey(48, 'k');

// The values go by position: host, project key, application version, enabled.
Config config_for(const std::string& host) { return Config{host, kKey, "0.2.2", true}; }

// A file that cannot be opened reads as an empty string. Binary mode keeps the bytes as they are,
// since some tests compare the whole text.
std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A state that does not decode fails the test but still returns an empty store, so the later
// checks run and report as well.
model::Store read_state(const std::filesystem::path& path) {
  auto store = model::decode_store(read_text(path));
  EXPECT_TRUE(store) << (store ? "" : store.error());
  return store.value_or(model::Store{});
}

void write_state(const std::filesystem::path& path, const model::Store& store) {
  std::filesystem::create_directories(path.parent_path());
  // The temporary stream closes at the end of the statement, so the file is complete before a
  // service can read it.
  std::ofstream(path) << model::encode_store(store);
}

// Polls the state file until `done` holds for it (at most 10 s).
template <class Done>
bool wait_for_state(const std::filesystem::path& path, Done done) {
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < deadline) {
    // A file that is missing or does not decode yet counts as not done and is read again.
    if (auto store = model::decode_store(read_text(path)); store && done(*store)) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

std::vector<std::string> names_of(const Posted& post) {
  std::vector<std::string> names;
  for (const auto& event : post.body["batch"]) names.push_back(event["event"]);
  return names;
}

unsigned mode_of(const std::filesystem::path& path) {
  struct stat status {};
  EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
  return status.st_mode & 07777;
}

// A fresh folder with the path of a state file in it; neither the file nor its parent exists yet.
// The folder must be declared first, because the path is initialised from it.
struct Fixture {
  TempDir dir;
  std::filesystem::path state = dir / "telemetry/state.json";
};

TEST(TelemetryService, NothingIsPostedBeforeConsentAndTheFirstBatchFollowsAgreement) {
  AnalyticsServer server;
  Fixture f;
  const Service service = Service::spawn(config_for(server.url("//")), f.state);

  auto before = service.status();
  ASSERT_TRUE(before) << before.error();
  EXPECT_EQ(*before, (Status{true, std::nullopt, std::nullopt}));
  EXPECT_EQ(yorl::base::write_json(to_json(*before)).value(),
            R"({"configured":true,"consent":null,"installation_id":null})");
  service.activity(true);
  // The call returns only when the service has dealt with it, so a finish that waited for a
  // delivery here would hang the test.
  service.finish(EndReason::restart);  // no session and no decision: answers at once
  // There is no event to wait for when nothing should happen, so the test allows time for a wrong
  // post to arrive.
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(server.posts().empty());
  EXPECT_FALSE(std::filesystem::exists(f.state)) << "an undecided store is not written";

  auto agreed = service.consent(true);
  ASSERT_TRUE(agreed) << agreed.error();
  ASSERT_TRUE(agreed->installation_id);
  EXPECT_EQ(agreed->consent, true);
  const auto posts = server.wait_for_posts(1);
  ASSERT_GE(posts.size(), 1u);
  const Posted& first = posts[0];
  EXPECT_EQ(first.path, "/batch/") << "trailing slashes of the host are dropped";
  EXPECT_EQ(first.content_type, "application/json");
  EXPECT_EQ(first.body["token"], kKey);
  EXPECT_EQ(names_of(first), (std::vector<std::string>{"telemetry_consent_decided", "app_opened"}));
  const auto& decided = first.body["batch"][0]["properties"];
  EXPECT_EQ(decided["accepted"], true);
  // The decision travels under a different id than the installation's, while the app_opened event
  // after it uses the installation id. The two events of one batch therefore do not share an
  // identity.
  EXPECT_NE(decided["distinct_id"], yorl::support::to_string(*agreed->installation_id));
  const auto& opened = first.body["batch"][1]["properties"];
  EXPECT_EQ(opened["distinct_id"], yorl::support::to_string(*agreed->installation_id));
  // The count starts at 1 with the agreement, not with the launches before it.
  EXPECT_EQ(opened["launch_number"], 1);
  EXPECT_EQ(opened["is_first_observed_open"], true);
  EXPECT_EQ(opened["app_version"], "0.2.2");

  // 204 is delivered: both events leave the file.
  EXPECT_TRUE(wait_for_state(f.state, [](const model::Store& s) { return s.pending.empty() && !s.consent_decision; }));
  EXPECT_EQ(mode_of(f.state), 0600u);
  EXPECT_EQ(mode_of(f.state.parent_path()), 0700u);

  // Agreeing again changes nothing and writes nothing.
  const std::string saved = read_text(f.state);
  // The text was saved after both events had left the file, so no late delivery can change it and
  // a difference must come from this call.
  auto again = service.consent(true);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->installation_id, agreed->installation_id);
  EXPECT_EQ(read_text(f.state), saved);
}

// Whether a delivery attempt removed the events from the state: only a 2xx does.
TEST(TelemetryService, OnlyASuccessfulAnswerRemovesWhatWasSent) {
  struct Case {
    int status;
    bool delivered;
  };
  // A fresh server, folder and service for each status, so nothing left over from one case can
  // reach the next.
  for (const Case test : {Case{204, true}, Case{200, true}, Case{500, false}, Case{301, false}, Case{404, false}}) {
    SCOPED_TRACE(test.status);
    AnalyticsServer server;
    // Set before the service exists, so that even the first batch gets this answer.
    server.answer(test.status);
    Fixture f;
    const Service service = Service::spawn(config_for(server.url()), f.state);
    ASSERT_TRUE(service.consent(true));
    // The finish waits for the attempt that carries the session's end, delivered or not.
    service.finish(EndReason::restart);
    const model::Store state = read_state(f.state);
    // The session is closed in the file whether or not its end was delivered; only the events wait
    // for a success.
    EXPECT_FALSE(state.current);
    if (test.delivered) {
      EXPECT_TRUE(state.pending.empty());
      EXPECT_FALSE(state.consent_decision);
    } else {
      // The two are app_opened and app_engagement in that order. The consent decision has its own
      // field in the store and is not counted here.
      ASSERT_EQ(state.pending.size(), 2u);
      EXPECT_EQ(state.pending[1].event.event, "app_engagement");
      EXPECT_EQ(std::get<model::Engagement>(state.pending[1].event.properties.details).end_reason, EndReason::restart);
      EXPECT_TRUE(state.consent_decision);
      // One post a publication at most (the finish may overtake the first), and a redirect is
      // not followed.
      EXPECT_LE(server.posts().size(), 2u);
    }
  }
}

TEST(TelemetryService, AnAnalyticsServiceSlowerThanThreeSecondsIsNotDelivered) {
  AnalyticsServer server;
  // The delay is derived from the sender's own limit, so the test still holds when that limit
  // changes.
  server.answer(204, kRequestTimeout * 2);
  Fixture f;
  const Service service = Service::spawn(config_for(server.url()), f.state);
  ASSERT_TRUE(service.consent(true));
  // Returns when the request has arrived, long before it is answered.
  ASSERT_EQ(server.wait_for_posts(1).size(), 1u);
  // The server answers 204 after twice the sender's time-out, well past it even on a busy
  // machine: what it then says is not heard, and the events stay.
  ASSERT_TRUE(server.wait_for_answers(1, 30s));
  // The late answer gets time to reach the service, and the status call after it makes sure that
  // anything queued by then has been handled before the file is read.
  std::this_thread::sleep_for(200ms);
  ASSERT_TRUE(service.status());
  const model::Store state = read_state(f.state);
  // Only app_opened is pending, as the session is still running and has no end event yet.
  EXPECT_EQ(state.pending.size(), 1u);
  EXPECT_TRUE(state.consent_decision);
}

TEST(TelemetryService, DecliningAbandonsTheRequestInFlightAndForgetsTheIdentity) {
  SilentServer server;
  Fixture f;
  const Service service = Service::spawn(config_for(server.url()), f.state);
  // Taken before the agreement and so before the request begins. The measured span is longer than
  // the request's real age, so a span under the time-out proves that the time-out did not close
  // it.
  const auto before_agreeing = std::chrono::steady_clock::now();
  ASSERT_TRUE(service.consent(true));
  // Without this the decline could overtake the request, and there would be nothing to abandon.
  ASSERT_TRUE(server.wait_for_requests(1));
  auto declined = service.consent(false);
  ASSERT_TRUE(declined) << declined.error();
  // Configured, declined, and no installation id left.
  EXPECT_EQ(*declined, (Status{true, false, std::nullopt}));
  // Before the sender's own time-out, counted from a moment after the agreement, could have
  // closed it.
  const auto closed = server.wait_for_close(0, 30s);
  ASSERT_TRUE(closed) << "the request in flight was never closed";
  EXPECT_LT(*closed - before_agreeing, kRequestTimeout) << "the request in flight was not abandoned";

  // No polling is needed: the decline has been saved by the time its answer arrives.
  const model::Store state = read_state(f.state);
  EXPECT_EQ(state.consent, false);
  EXPECT_FALSE(state.installation_id);
  EXPECT_TRUE(state.pending.empty());
  EXPECT_FALSE(state.current);
  // The first decision (agreement) still waits; declining later records none of its own.
  ASSERT_TRUE(state.consent_decision);
  // The consent in force is now false, yet the waiting event still says true, because it records
  // the first decision and not the latest.
  EXPECT_EQ(std::get<model::Consent>(state.consent_decision->event.properties.details), model::Consent{true});
}

TEST(TelemetryService, DecliningFromUndecidedPostsTheDecisionOnce) {
  AnalyticsServer server;
  Fixture f;
  {
    const Service service = Service::spawn(config_for(server.url()), f.state);
    ASSERT_TRUE(service.consent(false));
    const auto posts = server.wait_for_posts(1);
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(names_of(posts[0]), (std::vector<std::string>{"telemetry_consent_decided"}));
    EXPECT_EQ(posts[0].body["batch"][0]["properties"]["accepted"], false);
    // Declining opens no session, so the event has none to name.
    EXPECT_FALSE(posts[0].body["batch"][0]["properties"].contains("$session_id"));
    // The decision must have left the file before the agreement below, or it would be sent again
    // in the second batch.
    EXPECT_TRUE(wait_for_state(f.state, [](const model::Store& s) { return !s.consent_decision; }));
    // Agreeing after a decline records no second decision.
    ASSERT_TRUE(service.consent(true));
    const auto after = server.wait_for_posts(2);
    ASSERT_EQ(after.size(), 2u);
    // Only the opening of the new session is sent, which shows that no decision was added.
    EXPECT_EQ(names_of(after[1]), (std::vector<std::string>{"app_opened"}));
  }
}

TEST(TelemetryService, AStartFinishesTheSessionOfTheEarlierRunFirst) {
  AnalyticsServer server;
  // A refused delivery removes nothing from the store.
  server.answer(500);
  Fixture f;
  model::Store earlier;
  earlier.consent = true;
  earlier.installation_id = yorl::support::uuid_v4();
  yorl::support::SystemClock wall;
  // Opens a session as an earlier run would and queues its app_opened, which becomes the first
  // event of the batch checked below.
  earlier.start("0.2.1", wall);
  earlier.current->active_ms = 1234;
  // Copied now, because the ids are compared after the service has replaced the session in the
  // file.
  const model::Session left = *earlier.current;
  write_state(f.state, earlier);

  const Service service = Service::spawn(config_for(server.url()), f.state);
  const auto posts = server.wait_for_posts(1);
  ASSERT_EQ(posts.size(), 1u);
  // The old opening, the old session's end, then the new opening: the order in which they happened
  // is kept in the batch.
  EXPECT_EQ(names_of(posts[0]), (std::vector<std::string>{"app_opened", "app_engagement", "app_opened"}));
  const auto& ended = posts[0].body["batch"][1];
  // The end event takes its id from the stored session instead of a new one.
  EXPECT_EQ(ended["uuid"], yorl::support::to_string(left.summary_id));
  EXPECT_EQ(ended["properties"]["end_reason"], "interrupted");
  // The 1234 ms saved by the earlier run, given in seconds.
  EXPECT_EQ(ended["properties"]["active_seconds"], 1.234);
  // The version of the run that was interrupted, not the 0.2.2 that reports it.
  EXPECT_EQ(ended["properties"]["app_version"], "0.2.1");
  EXPECT_EQ(posts[0].body["batch"][2]["properties"]["launch_number"], 2);
  // Read without polling, since the new session is saved before its batch is posted.
  const model::Store state = read_state(f.state);
  ASSERT_TRUE(state.current);
  EXPECT_NE(state.current->id, left.id);
  EXPECT_EQ(state.launches, 2u);
}

TEST(TelemetryService, AnUnreadableStateStartsUndecidedAndIsLeftAlone) {
  AnalyticsServer server;
  // The first text is not JSON at all. The second is well formed but names a key twice, which must
  // be refused rather than settled by picking one of the values.
  for (const std::string& damaged :
       {std::string("{not json"), std::string(R"({"launches":1,"launches":2,"pending":[]})")}) {
    Fixture f;
    std::filesystem::create_directories(f.state.parent_path());
    std::ofstream(f.state) << damaged;
    const Service service = Service::spawn(config_for(server.url()), f.state);
    auto status = service.status();
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, (Status{true, std::nullopt, std::nullopt})) << damaged;
    // Compared byte for byte: an undecided service must not write over a file it could not read.
    EXPECT_EQ(read_text(f.state), damaged);
  }
  EXPECT_TRUE(server.posts().empty());
}

TEST(TelemetryService, ActiveTimeFollowsActivityAndFocus) {
  AnalyticsServer server;
  Fixture f;
  // Atomic, because the test moves the time while the service reads it, and shared, because the
  // clock function keeps its own copy of the pointer.
  auto now = std::make_shared<std::atomic<std::int64_t>>(1'000'000);  // milliseconds
  Clocks clocks;
  clocks.monotonic = [now] { return model::Instant{} + std::chrono::milliseconds(now->load()); };
  const Service service = Service::spawn(config_for(server.url()), f.state, clocks);
  ASSERT_TRUE(service.consent(true));
  // The barrier comes before the time moves. Otherwise a report still in the queue would be
  // handled at the later time, and the interval would go to the wrong side.
  const auto step = [&](std::int64_t millis) {
    // Each report goes through the queue; a status answer means it has been handled.
    ASSERT_TRUE(service.status());
    *now += millis;
  };
  service.activity(true);
  step(2000);
  service.focus(false);  // 2 s counted, then nothing until activity again
  step(3000);
  service.focus(true);  // gaining focus alone does not count
  step(1000);
  service.activity(true);
  step(1500);
  service.activity(false);
  step(4000);
  service.finish(EndReason::restart);
  const auto posts = server.wait_for_event("app_engagement");
  ASSERT_FALSE(posts.empty());
  const auto& engagement = posts.back().body["batch"].back();
  EXPECT_EQ(engagement["event"], "app_engagement");
  // Only the 2 s and the 1.5 s after activity reports count. The 3 s without focus, the 1 s after
  // focus returned and the last 4 s are left out, but they make up the session's 11.5 s.
  EXPECT_EQ(engagement["properties"]["active_seconds"], 3.5);
  EXPECT_EQ(engagement["properties"]["session_duration_seconds"], 11.5);
  // After the finish the session stays closed: activity changes nothing.
  service.activity(true);
  ASSERT_TRUE(service.status());
  EXPECT_FALSE(read_state(f.state).current);
}

TEST(TelemetryService, TheRunningSessionIsCheckpointedOnceAMinute) {
  AnalyticsServer server;
  Fixture f;
  auto now = std::make_shared<std::atomic<std::int64_t>>(1'000'000);  // milliseconds
  Clocks clocks;
  clocks.monotonic = [now] { return model::Instant{} + std::chrono::milliseconds(now->load()); };
  const Service service = Service::spawn(config_for(server.url()), f.state, clocks);
  ASSERT_TRUE(service.consent(true));
  // 59.9 s after the last checkpoint a tick only advances the clock...
  *now += 59'900;
  // Real time has to pass here: the service's ticks run on their own, and only the time they read
  // is controlled by the test.
  std::this_thread::sleep_for(1500ms);
  ASSERT_TRUE(service.status());
  // The file still holds the 0 from the session's start, although the service has already seen
  // 59,900 ms. The next 100 ms complete the 60,000 that bring the checkpoint.
  EXPECT_EQ(read_state(f.state).current.value().duration_ms, 0u);
  // ...the first tick at 60 s or later writes the session's measures.
  *now += 100;
  EXPECT_TRUE(
      wait_for_state(f.state, [](const model::Store& s) { return s.current && s.current->duration_ms == 60'000; }));
}

TEST(TelemetryService, AFailedSaveOfAConsentChangeIsReportedAndLeavesTheStore) {
  AnalyticsServer server;
  TempDir dir;
  // The state's folder cannot be made: a file stands where it would be.
  std::ofstream(dir / "telemetry") << "";
  const Service service = Service::spawn(config_for(server.url()), dir / "telemetry/state.json");
  auto agreed = service.consent(true);
  ASSERT_FALSE(agreed);
  EXPECT_EQ(agreed.error(), kSaveFailed);
  // The change is not kept in memory either: the service is still undecided and has no
  // installation id, in step with what is on disk.
  EXPECT_EQ(service.status().value(), (Status{true, std::nullopt, std::nullopt}));
  // A decline has to be saved as much as an agreement, so it fails in the same way.
  auto declined = service.consent(false);
  ASSERT_FALSE(declined);
  EXPECT_EQ(declined.error(), kSaveFailed);
  std::this_thread::sleep_for(200ms);
  EXPECT_TRUE(server.posts().empty());
}

TEST(TelemetryService, WithoutAStateFileAgreeingIsUnavailable) {
  AnalyticsServer server;
  const Service service = Service::spawn(config_for(server.url()), std::nullopt);
  // Without a path the service reports itself as not configured, even with a valid host and key.
  EXPECT_EQ(service.status().value(), (Status{false, std::nullopt, std::nullopt}));
  // Both directions are refused, since neither decision could be remembered for the next start.
  for (const bool enabled : {true, false}) {
    auto changed = service.consent(enabled);
    ASSERT_FALSE(changed);
    EXPECT_EQ(changed.error(), kUnavailable);
  }
}

TEST(TelemetryStateFile, SavesReplaceAWiderStaleFileAndLeaveNoTemporaryBehind) {
  TempDir dir;
  const auto folder = dir / "telemetry";
  // Modes are set with chmod below rather than left to creation, where the umask would decide
  // them.
  std::filesystem::create_directories(folder);
  ::chmod(folder.c_str(), 0755);
  std::ofstream(folder / "state.json") << "stale";
  ::chmod((folder / "state.json").c_str(), 0644);
  // A fixed-name temporary of an older release, readable by others, is never reused.
  std::ofstream(folder / "state.tmp") << "stale";
  ::chmod((folder / "state.tmp").c_str(), 0644);

  model::Store store;
  store.consent = false;
  ASSERT_TRUE(save(folder / "state.json", store));
  // The old file was 0644 and its folder 0755, so the save has to narrow both and not just create
  // new ones correctly.
  EXPECT_EQ(mode_of(folder / "state.json"), 0600u);
  EXPECT_EQ(mode_of(folder), 0700u);
  EXPECT_EQ(read_text(folder / "state.json"), model::encode_store(store));
  // The content is untouched, so the save went through a temporary of another name or none at all.
  EXPECT_EQ(read_text(folder / "state.tmp"), "stale");
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
  // Directory iteration has no fixed order, so the names are sorted before the comparison.
  std::sort(names.begin(), names.end());
  // An exact list, so a temporary left behind under whatever name would fail the test.
  EXPECT_EQ(names, (std::vector<std::string>{"state.json", "state.tmp"}));
}

TEST(TelemetryBatch, UrlAndBodyFollowTheHostAndKey) {
  // With no slash, one or two at the end, the result has exactly one before "batch".
  for (const char* host : {"https://a.example", "https://a.example/", "https://a.example//"}) {
    EXPECT_EQ(batch_url(host), "https://a.example/batch/") << host;
  }
  // An empty list still gives a complete body with an empty array, and the token comes first.
  EXPECT_EQ(encode_batch("key", {}), R"({"token":"key","batch":[]})");
}

}  // namespace
