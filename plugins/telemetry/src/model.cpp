/*
 * Measures active time, turns sessions and consent decisions into queued events, and converts the
 * whole state to and from JSON. A session opens in start, takes its figures from a Clock in
 * checkpoint, and closes in finish, which reports what the last checkpoint stored; a checkpoint
 * must therefore come just before finish if the final stretch is to count. Durations are measured
 * between Instant values, while timestamps and the ages used by prune come from the wall clock.
 * The encoders and decoders share key names and must change together.
 */
#include "model.h"

#include "support/rfc3339.h"
#include "yorl/base/json_decode.h"

#include <algorithm>
#include <limits>

namespace yorl::telemetry::model {

namespace {

using base::RecordReader;
using base::Strictness;

// One activity keeps the time after it counting for at most this long.
constexpr auto kActivityWindow = std::chrono::seconds(60);
// A longer gap between two ticks counts as no active time at all, so the clock has to be advanced
// at least this often.
constexpr auto kLongestGap = std::chrono::seconds(5);

// floor rounds towards the past even before 1970: half a second before the epoch gives -1, where
// truncation would give 0.
std::int64_t unix_seconds(const support::Clock& wall) {
  return std::chrono::floor<std::chrono::seconds>(wall.now().time_since_epoch()).count();
}

// now - then, held at the ends of the 64-bit range.
std::int64_t saturating_age(std::int64_t now, std::int64_t then) {
  std::int64_t age = 0;
  if (__builtin_sub_overflow(now, then, &age)) {
    // Overflow needs operands of opposite sign, so the sign of then tells the direction: now at
    // the 64-bit maximum and then at -1 gives the maximum, not a wrapped negative age.
    return then < 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  }
  return age;
}

std::string uuid_text(const Uuid& id) { return support::to_string(id); }

std::expected<Uuid, std::string> decode_uuid(const Json& value) {
  if (!value.is_string()) return std::unexpected("invalid type: " + base::describe_json(value) + ", expected UUID");
  const auto parsed = support::parse_uuid(value.get_ref<const std::string&>());
  if (!parsed) return std::unexpected("invalid UUID `" + base::quoted_prefix(value.get<std::string>()) + "`");
  return *parsed;
}

// An absent key and an explicit null both mean no identifier; any other value has to be a
// well-formed UUID.
std::expected<std::optional<Uuid>, std::string> decode_optional_uuid(const Json* value) {
  if (value == nullptr || value->is_null()) return std::optional<Uuid>();
  return std::optional<Uuid>(YORL_TRY(decode_uuid(*value)));
}

std::expected<const Json*, std::string> required_member(const RecordReader& record, std::string_view key) {
  const Json* member = record.find(key);
  // Only absence is reported here; the type is left to the decoder the caller runs next.
  if (member == nullptr) return std::unexpected("missing field `" + std::string(key) + "`");
  return member;
}

// A wrong type and an unknown word give the same empty result, which decode_details turns into its
// general mismatch error.
std::optional<EndReason> end_reason_from(const Json& value) {
  if (!value.is_string()) return std::nullopt;
  const auto& text = value.get_ref<const std::string&>();
  if (text == "closed") return EndReason::closed;
  if (text == "restart") return EndReason::restart;
  if (text == "interrupted") return EndReason::interrupted;
  return std::nullopt;
}

// The details shapes are tried in the order Consent, Opened, Engagement; the first whose keys
// are all present with the right types wins and the other keys are dropped.
std::expected<Details, std::string> decode_details(const Json& rest) {
  const auto member = [&](const char* key) -> const Json* {
    const auto it = rest.find(key);
    return it == rest.end() ? nullptr : &*it;
  };
  // A key of the wrong type is not an error by itself. With "accepted" as a string, the later
  // shapes still get their turn.
  if (const Json* accepted = member("accepted"); accepted != nullptr && accepted->is_boolean()) {
    return Consent{accepted->get<bool>()};
  }
  const Json* launch = member("launch_number");
  const Json* first = member("is_first_observed_open");
  // A negative or fractional launch number, such as -3 or 3.0, does not match this shape.
  if (launch != nullptr && first != nullptr && launch->is_number_unsigned() && first->is_boolean()) {
    return Opened{launch->get<std::uint64_t>(), first->get<bool>()};
  }
  const Json* active = member("active_seconds");
  const Json* duration = member("session_duration_seconds");
  const Json* reason = member("end_reason");
  if (active != nullptr && duration != nullptr && reason != nullptr && active->is_number() && duration->is_number()) {
    if (const auto end = end_reason_from(*reason))
      return Engagement{active->get<double>(), duration->get<double>(), *end};
  }
  return std::unexpected("data did not match any variant of the event details");
}

std::expected<Properties, std::string> decode_properties(const Json& value) {
  if (!value.is_object()) {
    return std::unexpected("invalid type: " + base::describe_json(value) + ", expected the event properties");
  }
  Properties out;
  // The required members are only noted during the loop and decoded after it, so a missing one is
  // reported before a badly typed one. The session identifier and address are decoded at once, and
  // their errors come first.
  const Json* distinct_id = nullptr;
  const Json* app_version = nullptr;
  const Json* person_profile = nullptr;
  const Json* geoip = nullptr;
  // Collects the keys not recognised below, among them those of the event details, which sit
  // beside the common ones rather than in an object of their own.
  Json rest = Json::object();
  for (auto it = value.begin(); it != value.end(); ++it) {
    const std::string& key = it.key();
    if (key == "distinct_id") {
      distinct_id = &*it;
    } else if (key == "$session_id") {
      out.session_id = YORL_TRY(decode_optional_uuid(&*it));
    } else if (key == "app_version") {
      app_version = &*it;
    } else if (key == "$process_person_profile") {
      person_profile = &*it;
    } else if (key == "$geoip_disable") {
      geoip = &*it;
    } else if (key == "$ip") {
      out.ip = YORL_TRY(base::decode_json<std::optional<std::string>>(*it));
    } else {
      rest[key] = *it;
    }
  }
  if (distinct_id == nullptr) return std::unexpected("missing field `distinct_id`");
  if (app_version == nullptr) return std::unexpected("missing field `app_version`");
  if (person_profile == nullptr) return std::unexpected("missing field `$process_person_profile`");
  if (geoip == nullptr) return std::unexpected("missing field `$geoip_disable`");
  out.distinct_id = YORL_TRY(decode_uuid(*distinct_id));
  out.app_version = YORL_TRY(base::decode_json<std::string>(*app_version));
  out.process_person_profile = YORL_TRY(base::decode_json<bool>(*person_profile));
  out.geoip_disable = YORL_TRY(base::decode_json<bool>(*geoip));
  out.details = YORL_TRY(decode_details(rest));
  return out;
}

std::expected<Session, std::string> decode_session(const Json& value) {
  auto record = YORL_TRY(RecordReader::open(
      value, "struct Session",
      {"id", "summary_id", "app_version", "active_ms", "duration_ms", "updated_at", "timestamp"}, Strictness::lenient));
  Session out;
  // The pairs hold pointers into out, so one loop body fills both identifiers.
  for (auto [key, target] : {std::pair{"id", &out.id}, std::pair{"summary_id", &out.summary_id}}) {
    const Json* member = YORL_TRY(required_member(record, key));
    *target = YORL_TRY(decode_uuid(*member));
  }
  YORL_TRY(record.required("app_version", out.app_version));
  YORL_TRY(record.required("active_ms", out.active_ms));
  YORL_TRY(record.required("duration_ms", out.duration_ms));
  YORL_TRY(record.required("updated_at", out.updated_at));
  YORL_TRY(record.required("timestamp", out.timestamp));
  return out;
}

std::expected<Pending, std::string> decode_pending(const Json& value) {
  auto record = YORL_TRY(RecordReader::open(value, "struct Pending", {"recorded_at", "event"}, Strictness::lenient));
  Pending out;
  YORL_TRY(record.required("recorded_at", out.recorded_at));
  const Json* event = YORL_TRY(required_member(record, "event"));
  out.event = YORL_TRY(decode_event(*event));
  return out;
}

Json properties_json(const Properties& properties) {
  Json out = Json::object();
  out["distinct_id"] = uuid_text(properties.distinct_id);
  // A missing session identifier leaves its key out, whereas a missing address is written as null.
  if (properties.session_id) out["$session_id"] = uuid_text(*properties.session_id);
  out["app_version"] = properties.app_version;
  out["$process_person_profile"] = properties.process_person_profile;
  out["$geoip_disable"] = properties.geoip_disable;
  out["$ip"] = properties.ip ? Json(*properties.ip) : Json(nullptr);
  // The details are written flat and without a tag. decode_details recovers the kind from the keys
  // alone, so a new kind needs keys that no earlier shape would match.
  std::visit(
      [&](const auto& details) {
        using T = std::decay_t<decltype(details)>;
        if constexpr (std::is_same_v<T, Consent>) {
          out["accepted"] = details.accepted;
        } else if constexpr (std::is_same_v<T, Opened>) {
          out["launch_number"] = details.launch_number;
          out["is_first_observed_open"] = details.is_first_observed_open;
        } else {
          out["active_seconds"] = details.active_seconds;
          out["session_duration_seconds"] = details.session_duration_seconds;
          out["end_reason"] = to_string(details.end_reason);
        }
      },
      properties.details);
  return out;
}

Json session_json(const Session& session) {
  Json out = Json::object();
  out["id"] = uuid_text(session.id);
  out["summary_id"] = uuid_text(session.summary_id);
  out["app_version"] = session.app_version;
  out["active_ms"] = session.active_ms;
  out["duration_ms"] = session.duration_ms;
  out["updated_at"] = session.updated_at;
  out["timestamp"] = session.timestamp;
  return out;
}

Json pending_json(const Pending& pending) {
  Json out = Json::object();
  out["recorded_at"] = pending.recorded_at;
  out["event"] = to_json(pending.event);
  return out;
}

}  // namespace

// These words are read back by end_reason_from, so a new reason has to be added in both places.
std::string_view to_string(EndReason reason) {
  switch (reason) {
    case EndReason::closed:
      return "closed";
    case EndReason::restart:
      return "restart";
    case EndReason::interrupted:
      return "interrupted";
  }
  // Reached only by a value outside the enumerators.
  return "closed";
}

std::uint64_t elapsed_ms(Instant from, Instant to) {
  // Without this, a negative difference would turn into a huge unsigned number.
  if (to <= from) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count());
}

// Credits the time since the last tick, but only up to the end of the activity window. With
// activity at 0 s and ticks at 58 s and 62 s, the second tick adds 2 s, as counting ends at 60 s;
// a tick at 66 s adds nothing, because that end now lies before the last tick.
void Clock::advance(Instant now) {
  const auto gap = now > last_tick ? now - last_tick : Instant::duration::zero();
  if (gap > kLongestGap) {
    // After a long gap, counting resumes only with a new call to activity, even if the focus was
    // kept.
    last_activity.reset();
  } else if (focused && last_activity) {
    const Instant end = std::min(now, *last_activity + kActivityWindow);
    active_ms += elapsed_ms(last_tick, end);
  }
  // Moves on in every branch, so an interval that was not counted is not picked up by a later
  // tick.
  last_tick = now;
}

void Clock::activity(Instant now, bool active) {
  // Runs first so that the time already passed is judged by the old focus and the old activity,
  // not by the state set below.
  advance(now);
  focused = active;
  if (active) {
    last_activity = now;
  } else {
    last_activity.reset();
  }
}

void Clock::focus(Instant now, bool is_focused) {
  advance(now);
  focused = is_focused;
  // Gaining focus does not start the count by itself; last_activity stays empty until activity is
  // called.
  if (!is_focused) last_activity.reset();
}

std::string timestamp(const support::Clock& wall) { return support::format_rfc3339_utc(wall.now()); }

void Store::start(std::string_view app_version, const support::Clock& wall) {
  // An undecided consent stops here just like a refusal. A running session also stops the call, so
  // a repeated start neither counts a launch nor queues a second event.
  if (consent != true || !installation_id || current) return;
  // Holds at the maximum; wrapping to 0 would let a later launch pass for the first one.
  if (launches != std::numeric_limits<std::uint64_t>::max()) ++launches;
  Session session;
  session.id = support::uuid_v7(wall.now());
  // Chosen now and stored with the session; finish uses it as the identifier of the engagement
  // event.
  session.summary_id = support::uuid_v4();
  session.app_version = std::string(app_version);
  session.updated_at = unix_seconds(wall);
  session.timestamp = timestamp(wall);
  // Built before session is moved into current below. launches already includes this launch, so
  // the first one gives 1 and true.
  Event opened = event(session, kAppOpened, Opened{launches, launches == 1}, support::uuid_v4());
  pending.push_back(Pending{unix_seconds(wall), std::move(opened)});
  current = std::move(session);
  // Comes after the push so that the new entry counts towards the limit.
  prune(wall);
}

void Store::finish(EndReason reason, const support::Clock& wall) {
  if (!current) return;
  Session session = std::move(*current);
  // The session is closed before consent is checked, so without consent it is dropped and nothing
  // is queued.
  current.reset();
  if (consent != true || !installation_id) return;
  // Milliseconds become fractional seconds: 1500 gives 1.5.
  Engagement engagement{static_cast<double>(session.active_ms) / 1000.0,
                        static_cast<double>(session.duration_ms) / 1000.0, reason};
  Event ended = event(session, kAppEngagement, engagement, session.summary_id);
  // Dated by the last checkpoint, not by this call. A session finished long afterwards may already
  // be too old, and the prune below then removes its event.
  pending.push_back(Pending{session.updated_at, std::move(ended)});
  prune(wall);
}

Event Store::event(const Session& session, std::string_view name, Details details, Uuid uuid) const {
  Event out;
  out.uuid = uuid;
  out.event = std::string(name);
  out.timestamp = session.timestamp;
  // start and finish both check for an installation identifier before they call this, so the
  // fallback does not arise from them.
  out.properties.distinct_id = installation_id.value_or(Uuid{});
  out.properties.session_id = session.id;
  out.properties.app_version = session.app_version;
  out.properties.details = std::move(details);
  return out;
}

// Holds a single decision, replacing any earlier one. It neither changes consent nor prunes the
// queue; both are up to the caller.
void Store::record_consent_decision(bool accepted, std::string_view app_version, const support::Clock& wall) {
  const Uuid id = support::uuid_v4();
  Event decided;
  decided.uuid = id;
  decided.event = std::string(kConsentDecided);
  decided.timestamp = timestamp(wall);
  // A one-off identity: the decision is not tied to the installation identifier.
  decided.properties.distinct_id = id;
  decided.properties.app_version = std::string(app_version);
  decided.properties.details = Consent{accepted};
  consent_decision = Pending{unix_seconds(wall), std::move(decided)};
}

// Leaves consent as an explicit refusal rather than undecided, and keeps consent_decision, so that
// event is still listed by events.
void Store::clear() {
  pending.clear();
  current.reset();
  launches = 0;
  installation_id.reset();
  consent = false;
}

void Store::prune(const support::Clock& wall) {
  // An entry exactly at the age limit stays, and so does one dated in the future, whose age is
  // negative.
  if (consent_decision && saturating_age(unix_seconds(wall), consent_decision->recorded_at) > kMaxAgeSeconds) {
    consent_decision.reset();
  }
  std::erase_if(pending, [&](const Pending& entry) {
    return saturating_age(unix_seconds(wall), entry.recorded_at) > kMaxAgeSeconds;
  });
  if (pending.size() > kMaxPending) {
    // New entries are appended, so the surplus is taken from the front: three over the limit drops
    // the three queued first.
    pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(pending.size() - kMaxPending));
  }
}

// Overwrites the figures instead of adding to them, so it can be repeated at will. The clock has
// to cover this session alone, since its totals are taken whole.
void Store::checkpoint(const Clock& clock, Instant now, const support::Clock& wall) {
  if (!current) return;
  current->active_ms = clock.active_ms;
  current->duration_ms = elapsed_ms(clock.started, now);
  current->updated_at = unix_seconds(wall);
  current->timestamp = timestamp(wall);
}

void Store::sanitise() {
  if (consented()) return;
  // A yes that consented() does not confirm goes back to undecided, while an explicit no is kept.
  if (consent == true) consent.reset();
  installation_id.reset();
  pending.clear();
  current.reset();
  // Tests whether an answer exists, not whether it is no: a refusal keeps its decision event, an
  // undecided state loses it.
  if (!consent) consent_decision.reset();
}

// Returns copies, with the consent decision first and the rest in queue order; the store itself is
// left unchanged.
std::vector<Event> Store::events() const {
  std::vector<Event> out;
  out.reserve(pending.size() + 1);
  if (consent_decision) out.push_back(consent_decision->event);
  for (const Pending& entry : pending) out.push_back(entry.event);
  return out;
}

Json to_json(const Event& event) {
  Json out = Json::object();
  out["uuid"] = uuid_text(event.uuid);
  out["event"] = event.event;
  out["timestamp"] = event.timestamp;
  out["properties"] = properties_json(event.properties);
  return out;
}

// Empty optionals are written as null, which decode_store reads the same way as an absent key.
Json to_json(const Store& store) {
  Json out = Json::object();
  out["consent"] = store.consent ? Json(*store.consent) : Json(nullptr);
  out["installation_id"] = store.installation_id ? Json(uuid_text(*store.installation_id)) : Json(nullptr);
  out["launches"] = store.launches;
  out["current"] = store.current ? session_json(*store.current) : Json(nullptr);
  Json pending = Json::array();
  for (const Pending& entry : store.pending) pending.push_back(pending_json(entry));
  out["pending"] = std::move(pending);
  out["consent_decision"] = store.consent_decision ? pending_json(*store.consent_decision) : Json(nullptr);
  return out;
}

// If writing fails, the result is an empty string and the error is lost to the caller.
std::string encode_store(const Store& store) {
  // Every text in the store is ours (identifiers, versions, timestamps), so it is valid UTF-8.
  return base::write_json(to_json(store)).value_or(std::string());
}

std::expected<Event, std::string> decode_event(const Json& value) {
  auto record = YORL_TRY(
      RecordReader::open(value, "struct Event", {"uuid", "event", "timestamp", "properties"}, Strictness::lenient));
  Event out;
  const Json* uuid = YORL_TRY(required_member(record, "uuid"));
  out.uuid = YORL_TRY(decode_uuid(*uuid));
  YORL_TRY(record.required("event", out.event));
  YORL_TRY(record.required("timestamp", out.timestamp));
  const Json* properties = YORL_TRY(required_member(record, "properties"));
  out.properties = YORL_TRY(decode_properties(*properties));
  return out;
}

// The first error anywhere, even in one pending entry, fails the whole decode, so no partial store
// is returned. The result is exactly what was read: neither sanitise nor prune is run here.
std::expected<Store, std::string> decode_store(std::string_view text) {
  auto root = YORL_TRY(base::parse_json(text));
  if (!root.is_object() && !root.is_array()) {
    return std::unexpected("invalid type: " + base::describe_json(root) + ", expected struct Store");
  }
  auto record = YORL_TRY(RecordReader::open(
      root, "struct Store", {"consent", "installation_id", "launches", "current", "pending", "consent_decision"},
      Strictness::lenient));
  Store out;
  YORL_TRY(record.optional("consent", out.consent));
  out.installation_id = YORL_TRY(decode_optional_uuid(record.find("installation_id")));
  // The launch count and the pending list must be present; the other members may be missing.
  YORL_TRY(record.required("launches", out.launches));
  if (const Json* current = record.find("current"); current != nullptr && !current->is_null()) {
    out.current = YORL_TRY(decode_session(*current));
  }
  const Json* pending = YORL_TRY(required_member(record, "pending"));
  if (!pending->is_array()) {
    return std::unexpected("invalid type: " + base::describe_json(*pending) + ", expected a sequence");
  }
  // Keeps the stored order, on which prune relies when it drops entries from the front.
  for (const Json& entry : *pending) {
    out.pending.push_back(YORL_TRY(decode_pending(entry)));
  }
  if (const Json* decision = record.find("consent_decision"); decision != nullptr && !decision->is_null()) {
    out.consent_decision = YORL_TRY(decode_pending(*decision));
  }
  return out;
}

}  // namespace yorl::telemetry::model
