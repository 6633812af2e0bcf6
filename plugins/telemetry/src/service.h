#pragma once

// The usage-statistics service while the application runs: a cloneable handle, an actor that
// owns the store and its state file and handles one message at a time, and a sender that
// posts the waiting events to the analytics service and reports every attempt back.
//
// Every change of the store goes through one bounded queue of 128 messages, so changes are
// applied strictly in the order they entered it. Callers on the shell's main thread never
// wait: activity and focus reports that find the queue full are dropped. A change is written
// to disk before it is acknowledged. Delivery needs no retry timer: the sender always posts
// the newest published list and abandons a request that a newer list overtakes; what was not
// delivered stays in the store and goes out with the next publication.
//
// The actor and the sender each run on a thread of their own: the actor does its file work
// itself, so its saves never occupy the runtime's threads or wait for them, and a command
// that waits for the actor cannot stall the saves it waits for.

#include "model.h"
#include "support/bounded_queue.h"
#include "support/oneshot.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace yorl::telemetry::service {

using model::EndReason;
using model::Event;
using model::Uuid;

inline constexpr std::size_t kQueueCapacity = 128;
inline constexpr auto kTickPeriod = std::chrono::seconds(1);
inline constexpr auto kCheckpointEvery = std::chrono::seconds(60);
inline constexpr auto kFinishBound = std::chrono::seconds(1);
inline constexpr auto kRequestTimeout = std::chrono::seconds(3);

inline constexpr std::string_view kUnavailable = "Usage statistics are unavailable.";
inline constexpr std::string_view kSaveFailed = "Could not save your preference. Please try again.";

struct Config {
  std::string host;         // base URL of the analytics service
  std::string project_key;  // sent as the batch's token
  std::string app_version;
  bool enabled = true;  // false keeps the service unconfigured and the sender silent
};

enum class ExitPhase : std::uint8_t { running = 0, finishing = 1, finished = 2 };

struct Status {
  bool configured = false;
  std::optional<bool> consent;
  std::optional<Uuid> installation_id;
  friend bool operator==(const Status&, const Status&) = default;
};
// {"configured":…,"consent":…,"installation_id":…}, missing values as null.
model::Json to_json(const Status& status);

// The body of one post: {"token":…,"batch":[…]}, compact.
std::string encode_batch(std::string_view token, const std::vector<Event>& events);

// "<host without trailing slashes>/batch/".
std::string batch_url(std::string_view host);

namespace message {
struct Status {
  support::OneShotSender<service::Status> reply;
};
struct SetConsent {
  bool enabled = false;
  support::OneShotSender<std::expected<service::Status, std::string>> reply;
};
struct Activity {
  bool active = false;
};
struct Focus {
  bool focused = false;
};
struct Finish {
  EndReason reason = EndReason::closed;
  support::OneShotSender<std::monostate> reply;
};
struct Sent {
  std::vector<Uuid> ids;
  bool delivered = false;
};
}  // namespace message

using Message = std::variant<message::Status, message::SetConsent, message::Activity, message::Focus, message::Finish,
                             message::Sent>;
using Queue = support::BoundedQueue<Message>;

// The list of events that wait for delivery, as the actor last published it. Every
// publication counts as a change, even of an equal list; changes faster than the sender reads
// merge into one. Closed when the actor has gone.
class Publication {
 public:
  struct Seen {
    std::uint64_t version = 0;
    std::shared_ptr<const std::vector<Event>> events;
    bool closed = false;
  };

  void publish(std::vector<Event> events);
  void close();
  Seen latest() const;
  // Waits for a version other than `seen`, or the close.
  Seen wait_newer(std::uint64_t seen) const;
  // Waits at most `timeout`; true when a newer version or the close arrived.
  bool changed_within(std::uint64_t seen, std::chrono::milliseconds timeout) const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::shared_ptr<const std::vector<Event>> events_ = std::make_shared<const std::vector<Event>>();
  std::uint64_t version_ = 0;
  bool closed_ = false;
};

// The clocks the actor reads; tests give their own.
struct Clocks {
  std::shared_ptr<const support::Clock> wall = std::make_shared<support::SystemClock>();
  std::function<model::Instant()> monotonic = [] { return std::chrono::steady_clock::now(); };
};

class Service {
 public:
  // Starts the sender, then the actor, and returns at once with the phase `running`.
  static Service spawn(Config config, std::optional<std::filesystem::path> state_path, Clocks clocks = {});

  // Wait for a free place in the queue and for the actor's answer; kUnavailable when the
  // service has gone or dropped the request.
  std::expected<Status, std::string> status() const;
  std::expected<Status, std::string> consent(bool enabled) const;
  // Never wait: a full queue drops the report.
  void activity(bool active) const;
  void focus(bool focused) const;
  // Ends the open session and waits, within one second in all, until the batch that carries
  // its end has been tried. Afterwards the phase is `finished`, whatever happened.
  void finish(EndReason reason) const;

  std::atomic<std::uint8_t>& phase() const { return shared_->phase; }

 private:
  struct Shared {
    std::shared_ptr<Queue> queue;
    std::atomic<std::uint8_t> phase{static_cast<std::uint8_t>(ExitPhase::running)};
    // The last handle closes the queue: the actor then drains it and stops, and the sender
    // stops after it.
    ~Shared() { queue->close(); }
  };
  explicit Service(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}

  std::shared_ptr<Shared> shared_;
};

// The state file's writing, for the actor and its tests: parent folders owner-only, then a
// random-named owner-only sibling written, synced, renamed over the file, and the folder
// synced so that the rename itself survives a crash.
std::expected<void, std::string> save(const std::filesystem::path& path, const model::Store& store);

// The sender's loop (it returns when the actor has gone or no HTTP client can be made).
void sender(Config config, std::shared_ptr<const Publication> published, std::shared_ptr<Queue> queue);

}  // namespace yorl::telemetry::service
