// The updater on Linux: the manifest comes from the configured endpoints; the download is
// streamed into a staged file beside the installed executable and verified there against the
// configured minisign key, its signed version and platform; installing renames that very
// file over the executable. Network work runs off the main loop, so it never waits on it:
// one check runs at a time (later callers share its answer) and one download at a time, each
// on a thread of its own; the answer and the channel messages are thread-safe. The staged
// files of this process are listed, so that an exit removes those never installed.

#include "command_arguments.h"
#include "executable.h"
#include "updater/download.h"
#include "updater/fetch.h"
#include "updater/install.h"
#include "updater/manifest.h"
#include "yorl/base/json_decode.h"
#include "yorl/shell/plugins.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace yorl::shell::plugins {

namespace {

// Only for a check that got no answer: no connection, or none made within the time-out.
constexpr const char* kCheckFailed = "Could not check for updates. Check your connection and try again.";
constexpr const char* kCheckCutShort =
    "Could not check for updates: the update server's answer broke off. Check your connection and try again.";
constexpr const char* kCheckSilent =
    "Could not check for updates: the update server took the connection but sent nothing. Try again later.";
constexpr const char* kCheckUnconfigured = "Could not check for updates: this build names no update server or key.";
constexpr const char* kCheckAddressRefused =
    "Could not check for updates: the update server's address is not an https address Yorl can read.";
constexpr const char* kCheckRedirected =
    "Could not check for updates: the update server sent the check to another site, which Yorl does not follow.";
constexpr const char* kCheckRedirectLoop =
    "Could not check for updates: the update server redirected the check more than 5 times.";
constexpr const char* kManifestTooLarge =
    "Could not check for updates: the update server's answer is larger than an update manifest may be.";
constexpr const char* kCheckBusy = "Yorl is already checking for updates. Wait for that check to finish.";
constexpr const char* kDownloadBusy = "An update is already downloading. Wait for it to finish.";
constexpr const char* kUpdateGone = "This update is no longer available. Check for updates again.";
constexpr const char* kInstallFailed = "Could not install the update. Try Restart again.";
constexpr const char* kInstallBeforeDownload = "Update.install called before Update.download";

constexpr std::uint64_t kMaxManifestBytes = 1 << 20;
// Calls that may wait on the running check beside the one that started it; more are refused.
constexpr std::size_t kMaxCheckWaiters = 8;
// Progress goes to the page in steps of this size (and once at the end), not per network read.
constexpr std::uint64_t kProgressStep = 256 << 10;

struct Update {
  updater::UpdateOffer offer;
  UpdaterSettings settings;
};

// Within 1 s to 10 min; the caller's fallback when the page gives none.
std::chrono::milliseconds clamped_timeout(std::optional<std::uint64_t> given, std::chrono::milliseconds fallback) {
  if (!given || *given == 0) return fallback;
  return std::chrono::milliseconds(std::clamp<std::uint64_t>(*given, 1'000, 600'000));
}

template <class Work>
void off_main(Work work) {
  std::thread(std::move(work)).detach();
}

// The check under way, if any, and the calls waiting for its answer.
struct CheckSlot {
  std::mutex mutex;
  bool running = false;
  std::vector<std::shared_ptr<Responder>> waiting;
};

// The staged files of this process's downloads that were not installed yet. The process
// leaves without running destructors, so the exit removes them by name; an install and the
// exit take the same lock, so a file is either renamed into place or removed, never both.
class StagedFiles {
 public:
  void add(const std::filesystem::path& path) {
    std::lock_guard lock(mutex_);
    // Staged after the exit began: nothing will install it.
    if (closed_) {
      ::unlink(path.c_str());
      return;
    }
    paths_.insert(path);
  }
  void forget(const std::filesystem::path& path) {
    std::lock_guard lock(mutex_);
    paths_.erase(path);
  }
  bool install(updater::StagedFile& file) {
    std::lock_guard lock(mutex_);
    if (closed_ || !file.install()) return false;
    paths_.erase(file.path());
    return true;
  }
  void remove_all() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    for (const auto& path : paths_) ::unlink(path.c_str());
    paths_.clear();
  }

 private:
  std::mutex mutex_;
  bool closed_ = false;
  std::set<std::filesystem::path> paths_;
};

// A verified download of one update, waiting in its staged file to be installed.
struct VerifiedUpdate {
  VerifiedUpdate(std::shared_ptr<const Update> update, updater::StagedFile file, std::shared_ptr<StagedFiles> staged)
      : update(std::move(update)), file(std::move(file)), staged(std::move(staged)) {}
  // Closed by the page: the file's own destructor removes it.
  ~VerifiedUpdate() { staged->forget(file.path()); }
  VerifiedUpdate(const VerifiedUpdate&) = delete;
  VerifiedUpdate& operator=(const VerifiedUpdate&) = delete;
  std::shared_ptr<const Update> update;
  std::mutex installing;
  updater::StagedFile file;
  std::shared_ptr<StagedFiles> staged;
};

// The connection worked unless nothing answered: each other failure says what happened.
std::string check_failure(const updater::FetchFailure& failure) {
  switch (failure.kind) {
    case updater::FetchFailure::Kind::status:
      return "Could not check for updates. The update server answered HTTP " + std::to_string(failure.status) + ".";
    case updater::FetchFailure::Kind::cut_short:
      return kCheckCutShort;
    case updater::FetchFailure::Kind::refused_url:
      return kCheckAddressRefused;
    case updater::FetchFailure::Kind::redirected_elsewhere:
      return kCheckRedirected;
    case updater::FetchFailure::Kind::too_many_redirects:
      return kCheckRedirectLoop;
    case updater::FetchFailure::Kind::too_large:
      return kManifestTooLarge;
    case updater::FetchFailure::Kind::silent:
      return kCheckSilent;
    // The check sets no rate floor and no cancel, and its sink takes every chunk.
    case updater::FetchFailure::Kind::transfer:
    case updater::FetchFailure::Kind::sink:
    case updater::FetchFailure::Kind::too_slow:
    case updater::FetchFailure::Kind::cancelled:
      break;
  }
  return kCheckFailed;
}

std::expected<updater::ManifestReading, std::string> check_endpoints(const UpdaterSettings& settings,
                                                                     std::chrono::milliseconds timeout) {
  std::string last_failure = kCheckFailed;
  for (const std::string& endpoint : settings.endpoints) {
    updater::FetchOptions options;
    options.timeout = timeout;
    options.max_bytes = kMaxManifestBytes;
    options.allow_plain_http = settings.allow_plain_http;
    auto body = updater::fetch(endpoint, options);
    if (!body) {
      last_failure = check_failure(body.error());
      continue;
    }
    const std::string_view text(reinterpret_cast<const char*>(body->data()), body->size());
    auto reading = updater::read_manifest(text, settings.current_version, updater::platform_key());
    if (!reading) {
      last_failure = std::move(reading.error());
      continue;
    }
    return reading;
  }
  return std::unexpected(last_failure);
}

std::expected<updater::StagedFile, std::string> download_verified(const Update& update, const Channel& channel,
                                                                  std::chrono::milliseconds timeout,
                                                                  std::function<bool()> cancelled,
                                                                  StagedFiles& staged_files) {
  updater::DownloadRequest request;
  request.url = update.offer.url;
  request.signature = update.offer.signature;
  request.public_key = update.settings.public_key;
  request.offered_version = update.offer.version;
  request.running_version = update.settings.current_version;
  request.platform = updater::platform_key();
  request.installed_executable = update.settings.installed_executable;

  std::uint64_t pending = 0;
  request.fetch.timeout = timeout;
  request.fetch.allow_plain_http = update.settings.allow_plain_http;
  request.fetch.min_bytes_per_second = update.settings.download_floor_bytes_per_second;
  request.fetch.rate_window = update.settings.download_floor_window;
  request.fetch.cancelled = std::move(cancelled);
  std::filesystem::path staged_path;
  request.on_staged = [&](const std::filesystem::path& path) {
    staged_path = path;
    staged_files.add(path);
  };
  request.fetch.on_started = [&](std::optional<std::uint64_t> length) {
    channel.send(Json{{"event", "Started"}, {"data", {{"contentLength", length ? Json(*length) : Json(nullptr)}}}});
  };
  request.fetch.on_chunk = [&](std::uint64_t length) {
    pending += length;
    if (pending < kProgressStep) return;
    channel.send(Json{{"event", "Progress"}, {"data", {{"chunkLength", pending}}}});
    pending = 0;
  };
  auto staged = updater::download_update(request);
  // A failed download's file is gone already.
  if (!staged && !staged_path.empty()) staged_files.forget(staged_path);
  if (pending > 0) channel.send(Json{{"event", "Progress"}, {"data", {{"chunkLength", pending}}}});
  if (staged) channel.send(Json{{"event", "Finished"}});
  return staged;
}

}  // namespace

UpdaterSettingsSource configured_updater_settings() {
  // Taken now, at start-up: after an install renames the new executable over the old one,
  // the system names the running file as deleted.
  const std::filesystem::path executable = current_executable();
  return [executable](const Context& context) -> std::expected<UpdaterSettings, std::string> {
    UpdaterSettings settings;
    settings.current_version = context.package.version_text;
    settings.installed_executable = executable;
    const Json& config = context.config.plugins;
    if (const auto it = config.find("updater"); it != config.end() && it->is_object()) {
      for (const Json& endpoint : it->value("endpoints", Json::array())) {
        if (endpoint.is_string()) settings.endpoints.push_back(endpoint.get<std::string>());
      }
      if (const auto key = it->find("pubkey"); key != it->end() && key->is_string()) {
        settings.public_key = key->get<std::string>();
      }
    }
#ifdef YORL_AUTOMATION
    // The test build's seam: desktop tests point the updater at their own loopback server
    // and key. The shipped executable has no such path.
    if (const char* endpoint = std::getenv("YORL_AUTOMATION_UPDATER_ENDPOINT")) {
      settings.endpoints = {endpoint};
      settings.allow_plain_http = true;
    }
    if (const char* key = std::getenv("YORL_AUTOMATION_UPDATER_PUBKEY")) settings.public_key = key;
#endif
    if (settings.endpoints.empty() || settings.public_key.empty()) {
      return std::unexpected(std::string("the updater has no endpoint or public key configured"));
    }
    return settings;
  };
}

Plugin resources(std::shared_ptr<ResourceTable> table) {
  Plugin plugin;
  plugin.name = "resources";
  plugin.commands["close"] = [table](const Invoke& invoke) {
    auto args = CommandArguments::open(invoke, "close", {"rid"});
    if (!args) {
      invoke.responder->reject(std::move(args.error()));
      return;
    }
    auto rid = args->required<std::uint64_t>("rid");
    if (!rid) {
      invoke.responder->reject(std::move(rid.error()));
      return;
    }
    table->close(*rid);
    invoke.responder->resolve(nullptr);
  };
  return plugin;
}

Plugin updater(std::shared_ptr<ResourceTable> resources, UpdaterSettingsSource source) {
  Plugin plugin;
  plugin.name = "updater";
  auto checks = std::make_shared<CheckSlot>();
  auto staged_files = std::make_shared<StagedFiles>();
  plugin.commands["check"] = [resources, source, checks](const Invoke& invoke) {
    auto args = CommandArguments::open(invoke, "check", {"timeout"});
    if (!args) {
      invoke.responder->reject(std::move(args.error()));
      return;
    }
    auto given = args->optional<std::uint64_t>("timeout");
    if (!given) {
      invoke.responder->reject(std::move(given.error()));
      return;
    }
    auto settings = source(invoke.app.runtime().context());
    if (!settings) {
      invoke.responder->reject(kCheckUnconfigured);
      return;
    }
    {
      std::lock_guard lock(checks->mutex);
      if (checks->running) {
        if (checks->waiting.size() > kMaxCheckWaiters) {
          invoke.responder->reject(kCheckBusy);
        } else {
          checks->waiting.push_back(invoke.responder);
        }
        return;
      }
      checks->running = true;
      checks->waiting.push_back(invoke.responder);
    }
    const auto timeout = clamped_timeout(*given, std::chrono::seconds(30));
    off_main([resources, checks, settings = std::move(*settings), timeout] {
      auto reading = check_endpoints(settings, timeout);
      std::shared_ptr<Update> update;
      if (reading && reading->offer) update = std::make_shared<Update>(Update{std::move(*reading->offer), settings});
      std::vector<std::shared_ptr<Responder>> waiting;
      {
        // Whoever asks from now on starts a check of their own.
        std::lock_guard lock(checks->mutex);
        checks->running = false;
        waiting.swap(checks->waiting);
      }
      for (const auto& responder : waiting) {
        if (!reading) {
          responder->reject(reading.error());
        } else if (update) {
          // Each caller gets an id of its own, so that closing one leaves the others'.
          responder->resolve(Json{{"rid", resources->add(update)},
                                  {"currentVersion", settings.current_version},
                                  {"version", update->offer.version},
                                  {"date", update->offer.date.empty() ? Json(nullptr) : Json(update->offer.date)},
                                  {"body", update->offer.body},
                                  {"rawJson", update->offer.raw}});
        } else if (!reading->older_version.empty()) {
          responder->resolve(
              Json{{"older", true}, {"version", reading->older_version}, {"currentVersion", settings.current_version}});
        } else {
          responder->resolve(nullptr);
        }
      }
    });
  };
  // Set while a download runs: each holds a network transfer, a thread and a staged file of
  // up to the size cap, so a second one waits for the first rather than running beside it.
  auto downloading = std::make_shared<std::atomic<bool>>(false);
  plugin.commands["download"] = [resources, downloading, staged_files](const Invoke& invoke) {
    auto args = CommandArguments::open(invoke, "download", {"onEvent", "rid", "timeout"});
    if (!args) {
      invoke.responder->reject(std::move(args.error()));
      return;
    }
    auto channel_id = args->channel("onEvent");
    auto rid = args->required<std::uint64_t>("rid");
    auto given = args->optional<std::uint64_t>("timeout");
    if (!channel_id || !rid || !given) {
      invoke.responder->reject(!channel_id ? channel_id.error() : !rid ? rid.error() : given.error());
      return;
    }
    std::shared_ptr<const Update> update = resources->get<Update>(*rid);
    if (!update) {
      invoke.responder->reject(kUpdateGone);
      return;
    }
    if (downloading->exchange(true)) {
      invoke.responder->reject(kDownloadBusy);
      return;
    }
    // Without a time-out from the page a download has none: it fails only when it stalls.
    const auto timeout = clamped_timeout(*given, std::chrono::milliseconds(0));
    // The page cancels a download by closing the update's id.
    auto cancelled = [resources, rid = *rid] { return resources->get<Update>(rid) == nullptr; };
    off_main([resources, downloading, staged_files, update, channel = invoke.channel(*channel_id), timeout,
              cancelled = std::move(cancelled), responder = invoke.responder] {
      auto staged = download_verified(*update, channel, timeout, cancelled, *staged_files);
      // Free before the answer, so that a page that retries on it is not refused.
      downloading->store(false);
      if (!staged) {
        responder->reject(std::move(staged.error()));
        return;
      }
      responder->resolve(resources->add(std::make_shared<VerifiedUpdate>(update, std::move(*staged), staged_files)));
    });
  };
  plugin.commands["install"] = [resources, staged_files](const Invoke& invoke) {
    auto args = CommandArguments::open(invoke, "install", {"updateRid", "bytesRid"});
    if (!args) {
      invoke.responder->reject(std::move(args.error()));
      return;
    }
    auto update_rid = args->required<std::uint64_t>("updateRid");
    // The page passes null for the bytes of an update it has not downloaded.
    auto bytes_rid = args->optional<std::uint64_t>("bytesRid");
    if (!update_rid || !bytes_rid) {
      invoke.responder->reject(!update_rid ? update_rid.error() : bytes_rid.error());
      return;
    }
    auto update = resources->get<Update>(*update_rid);
    auto verified = *bytes_rid ? resources->get<VerifiedUpdate>(**bytes_rid) : nullptr;
    // Only the bytes downloaded for this very update are installed for it.
    if (!update || !verified || verified->update != update) {
      invoke.responder->reject(kInstallBeforeDownload);
      return;
    }
    off_main([verified, staged_files, responder = invoke.responder] {
      std::lock_guard lock(verified->installing);
      if (!staged_files->install(verified->file)) {
        responder->reject(kInstallFailed);
        return;
      }
      responder->resolve(nullptr);
    });
  };
  // A download that was never installed is of no use to the next start; exiting (the last
  // window closed, or "process" `exit`) removes it, and a download under way with it.
  plugin.on_exit_requested = [staged_files](AppHandle, int) {
    staged_files->remove_all();
    return false;
  };
  return plugin;
}

}  // namespace yorl::shell::plugins
