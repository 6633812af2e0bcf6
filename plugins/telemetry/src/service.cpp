/*
 * Runs the usage-statistics actor, a thread that alone owns the store and its state file, and
 * gives callers the handle that feeds it. A request travels through the bounded queue, most kinds
 * with a one-shot reply; the actor changes the store, saves it and publishes the waiting events as
 * a new version. The sender posts that version and returns its report through the same queue,
 * where delivered events are removed. Only the queue and the publication are shared between the
 * threads, so the store needs no lock. Shutdown follows the same path: queue closed and drained,
 * publication closed, sender gone.
 */
#include "service.h"

#include "support/files.h"
#include "support/private_files.h"
#include "support/unique_fd.h"
#include "yorl/base/json_writer.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <fstream>
#include <random>
#include <sstream>
#include <thread>

namespace yorl::telemetry::service {

namespace {

using model::Instant;
using model::Store;
using Clock = std::chrono::steady_clock;

// Left-overs of a killed save are swept when the actor starts: they begin with this and
// never with the state file's own name.
constexpr std::string_view kTemporaryPrefix = ".state.";

// A file that cannot be opened gives nullopt, so a first start without a state file simply keeps
// the empty store.
std::optional<std::string> read_whole_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return std::move(text).str();
}

// Sweeps the temporary files that a killed save left in the state's folder.
void sweep_left_overs(const std::filesystem::path& path) {
  if (!path.has_parent_path()) return;
  const support::UniqueFd dir(::open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir) support::sweep_temporary_siblings(dir.get(), support::kTemporarySiblingMinAge, kTemporaryPrefix);
}

Status status_of(bool configured, const Store& store) {
  return Status{configured, store.consent, store.installation_id};
}

// All members belong to the thread inside `run`; the handlers may change them freely, but a slow
// one delays each message and tick behind it.
class Actor {
 public:
  Actor(Config config, std::optional<std::filesystem::path> path, Clocks clocks, std::shared_ptr<Queue> queue,
        std::shared_ptr<Publication> published)
      : config_(std::move(config)),
        path_(std::move(path)),
        clocks_(std::move(clocks)),
        queue_(std::move(queue)),
        published_(std::move(published)) {}

  void run() {
    start_up();
    auto next_tick = Clock::now();  // the first tick is due at once
    std::minstd_rand coin(std::random_device{}());
    for (;;) {
      // One reading serves both the test for a due tick and the wait below, so `next_tick - now`
      // is positive whenever it is used as a timeout.
      const auto now = Clock::now();
      // When a tick is due and a message waits, which goes first is left to chance, so that
      // neither can hold the other back.
      if (now >= next_tick && (queue_->size() == 0 || coin() % 2 == 0)) {
        tick();
        // Adding the period to the due time, not to the present, keeps the rhythm steady: a tick
        // due at 10.0 s that ends at 10.2 s is followed by one at 11.0 s. One that ends at 11.5 s
        // would leave the next due time in the past, so it becomes 12.5 s.
        next_tick += kTickPeriod;
        // Ticks missed while the actor was busy are skipped, not made up.
        if (next_tick <= Clock::now()) next_tick = Clock::now() + kTickPeriod;
        continue;
      }
      // With a tick due the actor must not block, so it only looks for a message; otherwise it
      // waits no longer than the time left until the tick.
      auto message = now >= next_tick ? queue_->try_receive() : queue_->receive_for(next_tick - now);
      if (!message) {
        // Both tests are needed: a closed queue may still hold messages, and their changes and
        // replies must be dealt with before the loop ends.
        if (queue_->closed() && queue_->size() == 0) break;
        continue;
      }
      std::visit([this](auto& m) { handle(m); }, *message);
    }
    // Dropping the waiters ends every waiting finish; closing the publication ends the sender.
    waiters_.clear();
    published_->close();
  }

 private:
  const support::Clock& wall() const { return *clocks_.wall; }
  Instant monotonic() const { return clocks_.monotonic(); }
  void publish() { published_->publish(store_.events()); }
  // False without a state path as well as after a failed write, so callers that depend on a save
  // treat both alike.
  bool save_store(const Store& store) const { return path_ && save(*path_, store).has_value(); }

  // Loads the store, closes what an earlier run left open and begins this run's session.
  // `configured_` stays false without a path or with the service disabled.
  void start_up() {
    if (path_) {
      sweep_left_overs(*path_);
      if (const auto text = read_whole_file(*path_)) {
        // A document that does not decode leaves `store_` as constructed, which is the empty
        // store.
        if (auto read = model::decode_store(*text)) store_ = std::move(*read);
      }
      configured_ = config_.enabled;
    }
    store_.sanitise();
    store_.prune(wall());
    // A user who has not yet been asked has neither consent nor a decision waiting, so this start
    // writes no file and publishes nothing.
    if (configured_ && (store_.consented() || store_.consent_decision)) {
      // A session still open in the file belongs to a run that never finished it. It has to be
      // closed first, because `start` does nothing while a session is open.
      store_.finish(EndReason::interrupted, wall());
      store_.start(config_.app_version, wall());
      // The save comes before `publish`, so no event leaves the machine that the state file does
      // not hold. If it fails, the service stays unconfigured for the whole run.
      if (!save_store(store_)) {
        configured_ = false;
      } else {
        // A store kept only for its undelivered decision has no session to measure and gets no
        // clock.
        if (store_.consented()) clock_.emplace(monotonic());
        publish();
      }
    }
    last_checkpoint_ = monotonic();
  }

  // Advances the clock about once a second but checkpoints only every 60 seconds. The frequent
  // advance matters because updates more than 5 seconds apart add no active time.
  void tick() {
    if (!clock_) return;
    const Instant now = monotonic();
    clock_->advance(now);
    if (now < last_checkpoint_ + kCheckpointEvery) return;
    store_.checkpoint(*clock_, now, wall());
    (void)save_store(store_);  // a failed save is written by the next one
    last_checkpoint_ = now;
  }

  void handle(message::Status& m) { m.reply.send(status_of(configured_, store_)); }

  // Prepares the answer in a copy and adopts it only once saved, so a failed acceptance leaves the
  // former state in force. Declining is the exception and takes effect in memory first. Accepting
  // needs a configured service, declining only a state path.
  void handle(message::SetConsent& m) {
    if (m.enabled) {
      if (!configured_ || !path_) {
        m.reply.send(std::unexpected(std::string(kUnavailable)));
        return;
      }
      // Accepting again is answered without a new identifier, event or save, so the running
      // session goes on undisturbed.
      if (store_.consented()) {
        m.reply.send(status_of(configured_, store_));
        return;
      }
    } else if (!path_) {
      m.reply.send(std::unexpected(std::string(kUnavailable)));
      return;
    }
    const std::optional<bool> previous = store_.consent;
    Store next = store_;
    if (m.enabled) {
      // Clearing first means that someone who declines and later accepts gets a fresh random
      // identifier with nothing carried over from the old queue. `start` comes last because it
      // requires both consent and identifier.
      next.clear();
      next.consent = true;
      next.installation_id = support::uuid_v4();
      next.start(config_.app_version, wall());
    } else {
      // Declining stops collection at once, even when the new state cannot be saved.
      next.clear();
      // The new, empty version is what makes the sender abandon a request in flight; clearing the
      // store alone would not reach it.
      published_->publish({});
      clock_.reset();
      store_.clear();
      // `clear` sets consent to false. If no answer was given before, it goes back to undecided
      // until the save succeeds, so a failed save does not pass for a recorded refusal.
      if (!previous) store_.consent.reset();
      // The published list was just withdrawn, so a waiting finish might never see its event in a
      // report; it is released here.
      for (auto& [id, reply] : waiters_) reply.send(std::monostate{});
      waiters_.clear();
    }
    // `!previous` asks whether an answer existed, not whether it was no. Undecided to true or
    // false records a decision; a later switch from true to false records none.
    if (!previous && configured_) next.record_consent_decision(m.enabled, config_.app_version, wall());
    if (!save_store(next)) {
      m.reply.send(std::unexpected(std::string(kSaveFailed)));
      return;
    }
    store_ = std::move(next);
    if (m.enabled) {
      clock_.emplace(monotonic());
    } else {
      clock_.reset();
    }
    last_checkpoint_ = monotonic();
    publish();
    m.reply.send(status_of(configured_, store_));
  }

  void handle(message::Activity& m) {
    if (clock_) clock_->activity(monotonic(), m.active);
  }

  void handle(message::Focus& m) {
    if (clock_) clock_->focus(monotonic(), m.focused);
  }

  // Ends the session and holds the reply back until the sender reports an attempt that includes
  // the summary event. With no session open but a decision undelivered, it publishes again and
  // waits for that decision instead.
  void handle(message::Finish& m) {
    std::optional<model::Clock> clock = std::move(clock_);
    // A moved-from optional still counts as holding a value, so the reset is what marks the
    // session as ended and keeps a second finish from closing it again.
    clock_.reset();
    if (clock) {
      const Instant now = monotonic();
      clock->advance(now);
      // The checkpoint must precede `finish`, which takes its measures from the last checkpoint;
      // otherwise up to a minute of the session would be missing.
      store_.checkpoint(*clock, now, wall());
      // Read before `finish` closes the session and takes this identifier out of reach.
      const std::optional<Uuid> summary = store_.current ? std::optional(store_.current->summary_id) : std::nullopt;
      store_.finish(m.reason, wall());
      if (path_) (void)save_store(store_);
      publish();
      if (summary) {
        waiters_.emplace_back(*summary, std::move(m.reply));
      } else {
        m.reply.send(std::monostate{});
      }
      return;
    }
    if (store_.consent_decision && configured_) {
      publish();
      waiters_.emplace_back(store_.consent_decision->event.uuid, std::move(m.reply));
      return;
    }
    m.reply.send(std::monostate{});
  }

  // Matches by event identifier, not by position, since the store may have changed after the list
  // was published. If A and B were posted and C was queued since, a delivered report removes A and
  // B and leaves C.
  void handle(message::Sent& m) {
    const auto listed = [&](const Uuid& id) { return std::find(m.ids.begin(), m.ids.end(), id) != m.ids.end(); };
    if (m.delivered && configured_) {
      std::erase_if(store_.pending, [&](const model::Pending& entry) { return listed(entry.event.uuid); });
      if (store_.consent_decision && listed(store_.consent_decision->event.uuid)) store_.consent_decision.reset();
      if (path_) (void)save_store(store_);
    }
    // Waiting finishes learn of the attempt whether it was delivered or not.
    std::vector<std::pair<Uuid, support::OneShotSender<std::monostate>>> kept;
    for (auto& [id, reply] : waiters_) {
      if (listed(id)) {
        reply.send(std::monostate{});
      } else {
        kept.emplace_back(id, std::move(reply));
      }
    }
    waiters_ = std::move(kept);
  }

  Config config_;
  std::optional<std::filesystem::path> path_;
  Clocks clocks_;
  std::shared_ptr<Queue> queue_;
  std::shared_ptr<Publication> published_;
  Store store_;
  // Settled in `start_up` and not changed afterwards; true implies that `path_` is set.
  bool configured_ = false;
  // Present only while a consented session is being measured; activity, focus and ticks are
  // ignored without it.
  std::optional<model::Clock> clock_;
  Instant last_checkpoint_{};
  // Pairs the identifier of the awaited event with the reply to send once a report lists it.
  std::vector<std::pair<Uuid, support::OneShotSender<std::monostate>>> waiters_;
};

}  // namespace

model::Json to_json(const Status& status) {
  model::Json out = model::Json::object();
  out["configured"] = status.configured;
  out["consent"] = status.consent ? model::Json(*status.consent) : model::Json(nullptr);
  out["installation_id"] =
      status.installation_id ? model::Json(support::to_string(*status.installation_id)) : model::Json(nullptr);
  return out;
}

std::string encode_batch(std::string_view token, const std::vector<Event>& events) {
  model::Json body = model::Json::object();
  body["token"] = std::string(token);
  model::Json batch = model::Json::array();
  for (const Event& event : events) batch.push_back(model::to_json(event));
  body["batch"] = std::move(batch);
  // The token comes from the application's configuration; a key that is not UTF-8 sends an
  // empty body, which the analytics service refuses like any bad key.
  return base::write_json(body).value_or(std::string());
}

// Trims only its own view, so "host//" gives "host/batch/" while the caller's text stays as it
// was.
std::string batch_url(std::string_view host) {
  while (!host.empty() && host.back() == '/') host.remove_suffix(1);
  return std::string(host) + "/batch/";
}

void Publication::publish(std::vector<Event> events) {
  // The list is built before the lock is taken and is const from then on, so a reader can go on
  // using its copy of the pointer after a newer list replaces it.
  auto shared = std::make_shared<const std::vector<Event>>(std::move(events));
  std::lock_guard lock(mutex_);
  events_ = std::move(shared);
  ++version_;
  changed_.notify_all();
}

void Publication::close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  changed_.notify_all();
}

Publication::Seen Publication::latest() const {
  std::lock_guard lock(mutex_);
  return Seen{version_, events_, closed_};
}

Publication::Seen Publication::wait_newer(std::uint64_t seen) const {
  std::unique_lock lock(mutex_);
  // The condition is tested before sleeping, so a version published between two calls is noticed
  // at once and not lost.
  changed_.wait(lock, [&] { return closed_ || version_ != seen; });
  return Seen{version_, events_, closed_};
}

bool Publication::changed_within(std::uint64_t seen, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return closed_ || version_ != seen; });
}

Service Service::spawn(Config config, std::optional<std::filesystem::path> state_path, Clocks clocks) {
  auto queue = std::make_shared<Queue>(kQueueCapacity);
  auto published = std::make_shared<Publication>();
  // The lambda copies `config` here, before the next statement moves it into the actor. Both
  // threads are detached and share ownership of the queue and publication, which therefore outlive
  // the handle.
  std::thread([config, published, queue] { sender(config, published, queue); }).detach();
  auto actor = std::make_shared<Actor>(std::move(config), std::move(state_path), std::move(clocks), queue, published);
  std::thread([actor] { actor->run(); }).detach();
  auto shared = std::make_shared<Shared>();
  shared->queue = std::move(queue);
  return Service(std::move(shared));
}

std::expected<Status, std::string> Service::status() const {
  auto [reply, answer] = support::oneshot<Status>();
  if (!shared_->queue->send(message::Status{std::move(reply)})) return std::unexpected(std::string(kUnavailable));
  // An empty answer means the actor dropped the reply without sending one.
  auto status = answer.wait();
  if (!status) return std::unexpected(std::string(kUnavailable));
  return *status;
}

std::expected<Status, std::string> Service::consent(bool enabled) const {
  auto [reply, answer] = support::oneshot<std::expected<Status, std::string>>();
  if (!shared_->queue->send(message::SetConsent{enabled, std::move(reply)})) {
    return std::unexpected(std::string(kUnavailable));
  }
  auto result = answer.wait();
  if (!result) return std::unexpected(std::string(kUnavailable));
  return *result;
}

void Service::activity(bool active) const { (void)shared_->queue->try_send(message::Activity{active}); }

void Service::focus(bool focused) const { (void)shared_->queue->try_send(message::Focus{focused}); }

void Service::finish(EndReason reason) const {
  // One deadline covers both waits: if entering the queue takes 400 ms, 600 ms remain for the
  // answer.
  const auto deadline = Clock::now() + kFinishBound;
  auto [reply, answer] = support::oneshot<std::monostate>();
  if (shared_->queue->send_until(message::Finish{reason, std::move(reply)}, deadline) == support::SendResult::sent) {
    (void)answer.wait_until({}, deadline);
  }
  shared_->phase.exchange(static_cast<std::uint8_t>(ExitPhase::finished));
}

std::expected<void, std::string> save(const std::filesystem::path& path, const Store& store) {
  // A bare file name has no parent, so the current folder is used and none is created.
  const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  if (path.has_parent_path()) {
    if (const auto error = support::create_private_folder(folder)) {
      return std::unexpected("cannot create the usage-statistics folder");
    }
  }
  const support::UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) return std::unexpected("cannot open the usage-statistics folder");
  // A random name made with O_EXCL: no earlier, wider file of a fixed name is ever reused.
  auto temporary = support::TemporarySibling::create(dir.get(), kTemporaryPrefix);
  if (!temporary) return std::unexpected("cannot create the usage-statistics file");
  (void)::fchmod(temporary->fd(), 0600);
  // Content is flushed before the rename; otherwise a crash could leave the final name on a file
  // whose data never reached the disk.
  if (!support::write_all(temporary->fd(), model::encode_store(store)) || !support::flush_file(temporary->fd()) ||
      !temporary->close()) {
    return std::unexpected("cannot write the usage-statistics file");
  }
  const std::string name = path.filename().string();
  // Both names are relative to the same open folder, and the rename replaces the old file in one
  // step, so a reader finds either the old document or the new one.
  if (::renameat(dir.get(), temporary->name().c_str(), dir.get(), name.c_str()) != 0) {
    return std::unexpected("cannot replace the usage-statistics file");
  }
  temporary->placed();
  // The rename lives in the folder: without its sync a crash could bring the old state back.
  if (!support::flush_file(dir.get())) return std::unexpected("cannot flush the usage-statistics folder");
  return {};
}

}  // namespace yorl::telemetry::service
