#pragma once

// What usage statistics know, kept in one `Store`: the user's consent, the anonymous
// installation identifier, the launch count, the open session and the events that wait for
// delivery. The store belongs to the service's actor alone; nothing here locks, blocks or
// fails. Its JSON document ("telemetry/state.json") is read strictly enough that a damaged
// file is noticed (a key twice, a missing key, a wrong type) and then replaced by the empty
// store; keys it does not know are skipped.
//
// Invariants the operations keep:
//   - `current` exists only while `consent` is true and `installation_id` is present;
//   - after `prune`, `pending` holds at most 128 entries, none older than seven days, and
//     `consent_decision` is not older than seven days;
//   - a sanitised store is either consented or holds no identifier, session or pending event.

#include "support/time.h"
#include "support/uuid.h"
#include "yorl/base/json_writer.h"

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace yorl::telemetry::model {

using Json = base::Json;
using support::Uuid;
using Instant = std::chrono::steady_clock::time_point;

inline constexpr std::size_t kMaxPending = 128;
inline constexpr std::int64_t kMaxAgeSeconds = 604'800;  // seven days

inline constexpr std::string_view kAppOpened = "app_opened";
inline constexpr std::string_view kAppEngagement = "app_engagement";
inline constexpr std::string_view kConsentDecided = "telemetry_consent_decided";

enum class EndReason { closed, restart, interrupted };
std::string_view to_string(EndReason reason);

struct Consent {
  bool accepted = false;
  friend bool operator==(const Consent&, const Consent&) = default;
};
struct Opened {
  std::uint64_t launch_number = 0;
  bool is_first_observed_open = false;
  friend bool operator==(const Opened&, const Opened&) = default;
};
struct Engagement {
  double active_seconds = 0;
  double session_duration_seconds = 0;
  EndReason end_reason = EndReason::closed;
  friend bool operator==(const Engagement&, const Engagement&) = default;
};
// Written into the properties object after `$ip`, without a tag of its own.
using Details = std::variant<Consent, Opened, Engagement>;

struct Properties {
  Uuid distinct_id;
  std::optional<Uuid> session_id;  // "$session_id"; the key is left out when absent
  std::string app_version;
  bool process_person_profile = false;  // "$process_person_profile"
  bool geoip_disable = true;            // "$geoip_disable"
  std::optional<std::string> ip;        // "$ip", written as null when absent
  Details details;
  friend bool operator==(const Properties&, const Properties&) = default;
};

struct Event {
  Uuid uuid;
  std::string event;
  std::string timestamp;
  Properties properties;
  friend bool operator==(const Event&, const Event&) = default;
};

struct Pending {
  std::int64_t recorded_at = 0;  // Unix seconds at which the event was queued
  Event event;
  friend bool operator==(const Pending&, const Pending&) = default;
};

struct Session {
  Uuid id;          // version 7, the `$session_id` of its events
  Uuid summary_id;  // version 4, the `uuid` of its "app_engagement" event
  std::string app_version;
  std::uint64_t active_ms = 0;
  std::uint64_t duration_ms = 0;
  std::int64_t updated_at = 0;  // Unix seconds of the start or the last checkpoint
  std::string timestamp;        // `timestamp()` of the start or the last checkpoint
  friend bool operator==(const Session&, const Session&) = default;
};

// The session's measures between checkpoints. Never written to the document. Active time
// accrues only while the window counts as focused, for at most 60 seconds after the last
// activity mark, and only across updates at most 5 seconds apart: a suspended machine or a
// stalled task adds nothing.
struct Clock {
  Instant started;
  Instant last_tick;
  std::optional<Instant> last_activity;
  std::uint64_t active_ms = 0;
  bool focused = false;

  explicit Clock(Instant now) : started(now), last_tick(now) {}

  void advance(Instant now);
  // An activity report: `focused` = active; the mark becomes now, or goes when not active.
  void activity(Instant now, bool active);
  // A focus change: losing focus removes the mark, gaining it leaves the mark as it was.
  void focus(Instant now, bool is_focused);
};

// Milliseconds from `from` to `to`, zero when `to` is earlier.
std::uint64_t elapsed_ms(Instant from, Instant to);

// The current UTC time as RFC 3339 text; empty for a year beyond four digits.
std::string timestamp(const support::Clock& wall);

struct Store {
  std::optional<bool> consent{};
  std::optional<Uuid> installation_id{};
  std::uint64_t launches = 0;
  std::optional<Session> current{};
  std::vector<Pending> pending{};
  std::optional<Pending> consent_decision{};

  friend bool operator==(const Store&, const Store&) = default;

  bool consented() const { return consent == true && installation_id.has_value(); }

  // Opens a session and queues "app_opened", only when consented and none is open.
  void start(std::string_view app_version, const support::Clock& wall);
  // Closes the open session; when consented, queues its "app_engagement" with the measures
  // of its last checkpoint.
  void finish(EndReason reason, const support::Clock& wall);
  // A new event of `session`; needs an installation identifier (callers test for one).
  Event event(const Session& session, std::string_view name, Details details, Uuid uuid) const;
  void record_consent_decision(bool accepted, std::string_view app_version, const support::Clock& wall);
  // Forgets identity, session and queue (consent false); keeps the consent decision.
  void clear();
  void prune(const support::Clock& wall);
  void checkpoint(const Clock& clock, Instant now, const support::Clock& wall);
  // After reading: a store that is not consented keeps no identifier, session or queue, and
  // an undecided one keeps no decision either.
  void sanitise();

  // The events that wait for delivery: the decision first, then the queue oldest first.
  std::vector<Event> events() const;
};

Json to_json(const Event& event);
Json to_json(const Store& store);
// Compact JSON, keys in declaration order.
std::string encode_store(const Store& store);
// The error names the first problem; callers replace an unreadable document by the empty store.
std::expected<Store, std::string> decode_store(std::string_view text);
std::expected<Event, std::string> decode_event(const Json& value);

}  // namespace yorl::telemetry::model
