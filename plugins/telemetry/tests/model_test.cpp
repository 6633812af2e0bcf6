/*
 * Checks the usage-statistics model by value: sessions, consent and the queue of pending events in
 * `Store`, active time in `Clock`, and the JSON form in which a store is written and read back.
 * Time is passed in as an argument, a `FixedClock` for wall time and an `Instant` for monotonic
 * time, so the expected numbers are exact and no test sleeps. Store tests follow one path: `start`
 * opens a session and queues an event, `checkpoint` copies the clock's totals into the session,
 * and `finish` queues the closing event. Document tests feed such stores, or handwritten text,
 * through `encode_store`, `decode_store`, `sanitise` and `clear`.
 */
#include "model.h"

#include <gtest/gtest.h>

#include <limits>

#include "yorl/base/json_decode.h"

namespace {

using namespace yorl::telemetry::model;
using namespace std::chrono_literals;
using yorl::support::FixedClock;

// 2026-12-16T05:45:22Z
constexpr std::int64_t kNow = 1'797'399'922;
// The cast is needed because `system_clock::duration` may be coarser than nanoseconds, and such a
// narrowing conversion is not implicit. An `extra` finer than the platform's tick is truncated, so
// the 5 ns timestamp case relies on a system clock that counts nanoseconds.
FixedClock at(std::int64_t unix_seconds, std::chrono::nanoseconds extra = 0ns) {
  return FixedClock(std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::seconds(unix_seconds) + extra)));
}

// The smallest store in which `start` opens a session: consent alone is not enough, an identifier
// must be there too. The identifier is new on each call, so comparisons between stores use copies
// of one store, not two results of this function.
Store consented_store() {
  Store store;
  store.consent = true;
  store.installation_id = yorl::support::uuid_v4();
  return store;
}

// The decision is recorded on a store with neither consent nor identifier, so the event uses its
// own uuid as `distinct_id` and cannot be tied to an installation.
TEST(TelemetryEvents, ConsentDecisionHasItsOwnIdentityAndNoSession) {
  const FixedClock wall = at(kNow, 120ms);
  Store store;
  store.record_consent_decision(true, "0.2.2", wall);
  ASSERT_TRUE(store.consent_decision);
  const Json written = to_json(store.consent_decision->event);
  const Json& properties = written["properties"];
  EXPECT_FALSE(properties.contains("$session_id"));
  // `$ip` must be present and null, which differs from being absent; both halves are checked
  // because reading a missing key of a const JSON object is not allowed.
  EXPECT_TRUE(properties.contains("$ip"));
  EXPECT_TRUE(properties["$ip"].is_null());
  EXPECT_EQ(properties["distinct_id"], written["uuid"]);
  EXPECT_EQ(written["event"], "telemetry_consent_decided");
  EXPECT_EQ(written["timestamp"], "2026-12-16T05:45:22.12Z");
  EXPECT_EQ(store.consent_decision->recorded_at, kNow);
  // Comparing the whole text pins the order of the keys as well as their values, which lookups by
  // key would not notice.
  EXPECT_EQ(yorl::base::write_json(properties).value(),
            "{\"distinct_id\":" + properties["distinct_id"].dump() +
                ",\"app_version\":\"0.2.2\",\"$process_person_profile\":false,\"$geoip_disable\":true,\"$ip\":null,"
                "\"accepted\":true}");
}

TEST(TelemetryEvents, EngagementCarriesTheLastCheckpointAndTheSummaryId) {
  Store store = consented_store();
  const FixedClock started = at(kNow);
  store.start("0.2.2", started);
  ASSERT_TRUE(store.current);
  // A copy, because `finish` empties `store.current` and the identifiers are compared afterwards.
  const Session session = *store.current;
  EXPECT_EQ(session.id.version(), 7u);
  EXPECT_EQ(session.summary_id.version(), 4u);

  Clock clock(Instant{} + 1000s);
  clock.active_ms = 1234;
  const FixedClock checkpointed = at(kNow + 90);
  // The monotonic clock moves 61.5 s while the wall clock moves 90 s. The two differ on purpose in
  // the checks: the duration must come out as 61.5 from the monotonic side, and the event's time
  // as `kNow + 90` from the wall side.
  store.checkpoint(clock, Instant{} + 1000s + 61500ms, checkpointed);
  // Finishing at `kNow + 500` must leave no trace in the event: time after the last checkpoint is
  // not claimed, so the summary stays at `kNow + 90`, which is 05:46:52.
  store.finish(EndReason::closed, at(kNow + 500));

  ASSERT_EQ(store.pending.size(), 2u);
  EXPECT_FALSE(store.current);
  // Index 0 holds the event queued by `start`; the summary follows it.
  const Pending& ended = store.pending[1];
  EXPECT_EQ(ended.event.uuid, session.summary_id);
  EXPECT_EQ(ended.recorded_at, kNow + 90);
  EXPECT_EQ(ended.event.timestamp, "2026-12-16T05:46:52Z");
  const Json properties = to_json(ended.event)["properties"];
  EXPECT_EQ(properties["$session_id"], yorl::support::to_string(session.id));
  EXPECT_EQ(yorl::base::write_json(properties["active_seconds"]).value(), "1.234");
  EXPECT_EQ(yorl::base::write_json(properties["session_duration_seconds"]).value(), "61.5");
  EXPECT_EQ(properties["end_reason"], "closed");
}

TEST(TelemetryEvents, LaunchNumbersCountFromAgreementAndSaturate) {
  Store store = consented_store();
  const FixedClock wall = at(kNow);
  store.start("0.2.2", wall);
  store.finish(EndReason::closed, wall);
  store.start("0.2.2", wall);
  // `std::get` throws when the event at `index` holds other details, so a wrong queue order fails
  // the test too. Start, finish, start leaves openings at 0 and 2 with the closing event at 1.
  const auto opened = [&](std::size_t index) {
    return std::get<Opened>(store.pending[index].event.properties.details);
  };
  EXPECT_EQ(opened(0), (Opened{1, true}));
  EXPECT_EQ(opened(2), (Opened{2, false}));

  // A second start while a session is open changes nothing, not even the count.
  const Store before = store;
  store.start("0.2.2", wall);
  EXPECT_EQ(store, before);

  store.finish(EndReason::closed, wall);
  // At the maximum one more launch must keep the number; wrapping would give 0 and make an old
  // installation look new. The session still opens, as the queued event shows.
  store.launches = std::numeric_limits<std::uint64_t>::max();
  store.start("0.2.2", wall);
  EXPECT_EQ(store.launches, std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(std::get<Opened>(store.pending.back().event.properties.details),
            (Opened{std::numeric_limits<std::uint64_t>::max(), false}));
}

TEST(TelemetryEvents, NothingIsRecordedWithoutConsent) {
  const FixedClock wall = at(kNow);
  for (const std::optional<bool> consent : {std::optional<bool>(), std::optional<bool>(false)}) {
    Store store;
    store.consent = consent;
    store.start("0.2.2", wall);
    // Comparing with a store that has just the consent set covers the launch count as well: a
    // refused start must not count.
    EXPECT_EQ(store, Store{.consent = consent}) << "start without consent";
  }
  // Consent true without an identifier opens nothing either.
  Store no_identity;
  no_identity.consent = true;
  no_identity.start("0.2.2", wall);
  EXPECT_FALSE(no_identity.current);

  // A session of a store that has since been declined ends without an event.
  Store declined = consented_store();
  declined.start("0.2.2", wall);
  // Removes the opening event queued while consent was given, so an empty queue at the end proves
  // that `finish` added nothing.
  declined.pending.clear();
  declined.consent = false;
  declined.finish(EndReason::closed, wall);
  EXPECT_FALSE(declined.current);
  EXPECT_TRUE(declined.pending.empty());
}

TEST(TelemetryEvents, PruneKeepsSevenDaysAndTheNewest128) {
  Store store = consented_store();
  // Built in a separate store so that the one under test starts with an empty queue. The same
  // event serves for all entries, since the cases differ just in `recorded_at`.
  const Event event = [] {
    Store source = consented_store();
    source.start("0.2.2", at(kNow));
    return source.pending.front().event;
  }();
  // The age limit is inclusive: an entry exactly `kMaxAgeSeconds` old stays and one a second older
  // goes. An entry an hour in the future, as after the wall clock was set back, has a negative age
  // and stays.
  store.pending = {Pending{kNow - kMaxAgeSeconds - 1, event}, Pending{kNow - kMaxAgeSeconds, event},
                   Pending{kNow + 3600, event}};
  // The decision is held outside the queue but expires by the same age rule.
  store.consent_decision = Pending{kNow - kMaxAgeSeconds - 1, event};
  store.prune(at(kNow));
  ASSERT_EQ(store.pending.size(), 2u);
  EXPECT_EQ(store.pending[0].recorded_at, kNow - kMaxAgeSeconds);
  EXPECT_EQ(store.pending[1].recorded_at, kNow + 3600);
  EXPECT_FALSE(store.consent_decision);

  // Ages at the ends of the 64-bit range saturate instead of wrapping.
  store.pending = {Pending{std::numeric_limits<std::int64_t>::min(), event},
                   Pending{std::numeric_limits<std::int64_t>::max(), event}};
  // For the minimum, `kNow - min` exceeds the 64-bit range; it must count as the greatest age, so
  // the entry goes. The maximum gives a large negative age, so that entry stays.
  store.prune(at(kNow));
  ASSERT_EQ(store.pending.size(), 1u);
  EXPECT_EQ(store.pending[0].recorded_at, std::numeric_limits<std::int64_t>::max());

  store.pending.clear();
  // None of the 129 entries is too old, so the size limit alone decides: the entry at `kNow` is
  // dropped from the front and `kNow + 1` to `kNow + 128` remain.
  for (int i = 0; i < 129; ++i) store.pending.push_back(Pending{kNow + i, event});
  store.prune(at(kNow));
  ASSERT_EQ(store.pending.size(), kMaxPending);
  EXPECT_EQ(store.pending.front().recorded_at, kNow + 1);
  EXPECT_EQ(store.pending.back().recorded_at, kNow + 128);
}

TEST(TelemetryClock, ActiveTimeNeedsFocusRecentActivityAndShortGaps) {
  // Starts well above zero so that a step can lie before `t0`.
  const Instant t0 = Instant{} + 100s;
  struct Case {
    const char* name;
    std::function<void(Clock&)> steps;
    std::uint64_t active_ms;
  };
  const std::vector<Case> cases = {
      {"updates exactly 5 s apart count",
       [&](Clock& c) {
         c.activity(t0, true);
         c.advance(t0 + 5s);
       },
       5000},
      {"5 s and 1 ns apart clear the mark and count nothing",
       [&](Clock& c) {
         c.activity(t0, true);
         c.advance(t0 + 5s + 1ns);
         // This second update shows that the mark is gone: the gap since the previous one is under
         // a second and would count if the long gap had merely been skipped.
         c.advance(t0 + 6s);
       },
       0},
      {"ticks count up to 60 s after the last report and no further",
       [&](Clock& c) {
         c.activity(t0, true);
         // Ticks of 1 s keep the gaps short, so the 60 s limit after the report is what stops the
         // count: 60 of the 90 ticks add 1000 ms.
         for (int s = 1; s <= 90; ++s) c.advance(t0 + std::chrono::seconds(s));
       },
       60000},
      {"gaining focus alone does not start counting",
       [&](Clock& c) {
         c.focus(t0, true);
         c.advance(t0 + 3s);
       },
       0},
      {"focus regained keeps the earlier activity mark",
       [&](Clock& c) {
         c.activity(t0, true);
         c.advance(t0 + 1s);
         // Sets the field directly because `focus(..., false)` would also remove the activity
         // mark, which this case needs to keep. The seconds from 0 to 1 and from 3 to 4 count,
         // giving 2000 ms.
         c.focused = false;
         c.advance(t0 + 2s);
         c.focus(t0 + 3s, true);
         c.advance(t0 + 4s);
       },
       2000},
      {"an inactive report stops counting at once",
       [&](Clock& c) {
         c.activity(t0, true);
         // The report first settles the 2 s since the previous update, then stops the count; the 2
         // s after it add nothing.
         c.activity(t0 + 2s, false);
         c.advance(t0 + 4s);
       },
       2000},
      {"losing focus removes the mark",
       [&](Clock& c) {
         c.activity(t0, true);
         // The second up to the loss of focus is counted. The mark goes with the focus, so
         // regaining it at 2 s does not resume the count until new activity is reported.
         c.focus(t0 + 1s, false);
         c.focus(t0 + 2s, true);
         c.advance(t0 + 4s);
       },
       1000},
      {"an instant earlier than the last update adds nothing",
       [&](Clock& c) {
         c.activity(t0, true);
         c.advance(t0 - 1s);
       },
       0},
  };
  for (const Case& test : cases) {
    // A new clock for each case keeps active time and marks from carrying over.
    Clock clock(t0);
    test.steps(clock);
    EXPECT_EQ(clock.active_ms, test.active_ms) << test.name;
  }
}

TEST(TelemetryTime, TimestampsWriteTheFractionOnlyWhenThereIsOne) {
  const std::vector<std::pair<std::chrono::nanoseconds, std::string>> cases = {
      {0ns, "2026-12-16T05:45:22Z"},
      {500ms, "2026-12-16T05:45:22.5Z"},
      {120ms, "2026-12-16T05:45:22.12Z"},
      {5ns, "2026-12-16T05:45:22.000000005Z"},
  };
  // Trailing zeros are cut, so 120 ms becomes `.12`, while leading zeros stay, so 5 ns needs all
  // nine digits.
  for (const auto& [extra, text] : cases) EXPECT_EQ(timestamp(at(kNow, extra)), text);
}

TEST(TelemetryDocument, RoundTripsCompactlyInDeclarationOrder) {
  Store store = consented_store();
  store.start("0.2.2", at(kNow));
  store.record_consent_decision(true, "0.2.2", at(kNow));
  const std::string text = encode_store(store);
  // No value in this store contains a space, so any space found would come from formatting.
  EXPECT_EQ(text.find(' '), std::string::npos);
  EXPECT_TRUE(text.starts_with("{\"consent\":true,\"installation_id\":\"")) << text;
  EXPECT_NE(text.find("\"launches\":1,\"current\":{\"id\":"), std::string::npos) << text;
  auto read = decode_store(text);
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(*read, store);
}

TEST(TelemetryDocument, ReadingRefusesWhatADamagedFileShows) {
  Store store = consented_store();
  store.start("0.2.2", at(kNow));
  const Json good = to_json(store);
  const std::string event = good["pending"][0]["event"].dump();
  const std::string uuid = good["installation_id"].get<std::string>();
  // Builds an event as raw text, because a JSON object in memory cannot hold the repeated keys
  // some cases need. `extra_properties` must be empty or begin with a comma, since it is appended
  // to the four fixed properties.
  const auto event_with = [&](const std::string& extra_properties) {
    return "{\"uuid\":\"" + uuid + "\",\"event\":\"x\",\"timestamp\":\"t\",\"properties\":{\"distinct_id\":\"" + uuid +
           "\",\"app_version\":\"1\",\"$process_person_profile\":false,\"$geoip_disable\":true" + extra_properties +
           "}}";
  };
  // Cases that start with `[null,null,0,null,` use the array form, whose order is consent,
  // identifier, launches, current session, pending, decision; a pending entry is `[recorded_at,
  // event]`.
  const std::vector<std::pair<const char*, std::string>> refused = {
      {"launches twice", R"({"launches":1,"launches":2,"pending":[]})"},
      {"no pending", R"({"launches":0})"},
      {"no launches", R"({"pending":[]})"},
      {"negative launches", R"({"launches":-1,"pending":[]})"},
      {"text after the object", R"({"launches":0,"pending":[]} x)"},
      {"identifier not a UUID", R"({"installation_id":"abc","launches":0,"pending":[]})"},
      {"session without timestamp", R"({"launches":0,"pending":[],"current":{"id":")" + uuid + R"(","summary_id":")" +
                                        uuid + R"(","app_version":"1","active_ms":0,"duration_ms":0,"updated_at":0}})"},
      {"fractional launch number without other details",
       "[null,null,0,null,[[1," + event_with(",\"launch_number\":1.5") + "]],null]"},
      {"unknown end reason",
       "[null,null,0,null,[[1," +
           event_with(",\"active_seconds\":1,\"session_duration_seconds\":2,\"end_reason\":\"crashed\"") + "]],null]"},
      {"event without uuid", R"({"launches":0,"pending":[{"recorded_at":1,"event":{"event":"x"}}]})"},
      {"repeated $ip",
       "[null,null,0,null,[[1," + event_with(",\"$ip\":null,\"$ip\":null,\"accepted\":true") + "]],null]"},
  };
  for (const auto& [name, text] : refused) EXPECT_FALSE(decode_store(text)) << name;

  // Accepted forms: whitespace around the object, unknown keys, the array form of records,
  // integer seconds, and the usual UUID text forms.
  std::string upper = uuid;
  // `std::toupper` is undefined for negative values, hence the cast through `unsigned char`.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const std::vector<std::pair<const char*, std::string>> accepted = {
      {"whitespace and unknown keys", " \n{\"launches\":0,\"pending\":[],\"extra\":{\"a\":[1]}}\n "},
      {"array form", "[true,\"" + uuid + "\",3,null,[],null]"},
      {"braced upper-case identifier", "{\"installation_id\":\"{" + upper + "}\",\"launches\":0,\"pending\":[]}"},
      {"integer engagement seconds",
       "[null,null,0,null,[[1," +
           event_with(",\"active_seconds\":1,\"session_duration_seconds\":2,\"end_reason\":\"restart\"") + "]],null]"},
  };
  for (const auto& [name, text] : accepted) {
    auto read = decode_store(text);
    EXPECT_TRUE(read) << name << ": " << (read ? "" : read.error());
  }

  // Accepted and launch_number together read as a consent decision; launch_number is dropped.
  auto both =
      decode_store("[null,null,0,null,[[1," + event_with(",\"accepted\":false,\"launch_number\":3") + "]],null]");
  ASSERT_TRUE(both) << both.error();
  EXPECT_EQ(std::get<Consent>(both->pending[0].event.properties.details), Consent{false});
  // The six are the four fixed properties, `$ip` and `accepted`; a surviving `launch_number` would
  // make seven.
  EXPECT_EQ(to_json(both->pending[0].event)["properties"].size(), 6u);
}

TEST(TelemetryDocument, SanitisingKeepsOnlyConsistentConsentStates) {
  Store source = consented_store();
  source.start("0.2.2", at(kNow));
  source.record_consent_decision(false, "0.2.2", at(kNow));

  Store no_identity = source;
  no_identity.installation_id.reset();
  no_identity.sanitise();
  // The launch count is not tied to consent, so it survives the reset to undecided.
  EXPECT_EQ(no_identity, Store{.launches = 1}) << "undecided: no identifier, session, queue or decision";

  Store declined = source;
  declined.consent = false;
  declined.sanitise();
  // A declined store keeps its decision so that the refusal can still be sent, but loses the
  // identifier, session and queue.
  EXPECT_EQ(declined, (Store{.consent = false, .launches = 1, .consent_decision = source.consent_decision}));

  Store kept = source;
  kept.sanitise();
  EXPECT_EQ(kept, source);
}

TEST(TelemetryDocument, ClearForgetsIdentityButKeepsTheDecision) {
  Store store = consented_store();
  store.start("0.2.2", at(kNow));
  store.record_consent_decision(true, "0.2.2", at(kNow));
  const auto decision = store.consent_decision;
  store.clear();
  // Unlike `sanitise`, `clear` also resets the launch count, so numbering starts again from 1
  // after a new agreement.
  EXPECT_EQ(store, (Store{.consent = false, .consent_decision = decision}));
  // The queue is empty by now, so the single event is the decision: `events` includes it along
  // with the pending ones.
  EXPECT_EQ(store.events().size(), 1u);
}

}  // namespace
