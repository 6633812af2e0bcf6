// The updater on Linux: the manifest comes from the configured endpoints; the download is
// streamed into a staged file beside the installed executable and verified there against the
// configured minisign key, its signed version and platform; installing renames that very
// file over the executable. Network work runs on a thread of its own per call, so the main
// loop never waits on it, and one download runs at a time; the answer and the channel
// messages are thread-safe.

#include "command_arguments.h"
#include "executable.h"
#include "support/json_decode.h"
#include "updater/download.h"
#include "updater/fetch.h"
#include "updater/install.h"
#include "updater/manifest.h"
#include "yorl/shell/plugins.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace yorl::shell::plugins {

namespace {

constexpr const char* kCheckFailed = "Could not check for updates. Check your connection and try again.";
constexpr const char* kDownloadBusy = "An update is already downloading. Wait for it to finish.";
constexpr const char* kUpdateGone = "This update is no longer available. Check for updates again.";
constexpr const char* kInstallFailed = "Could not install the update. Try Restart again.";
constexpr const char* kInstallBeforeDownload = "Update.install called before Update.download";

constexpr std::uint64_t kMaxManifestBytes = 1 << 20;
// Progress goes to the page in steps of this size (and once at the end), not per network read.
constexpr std::uint64_t kProgressStep = 256 << 10;

struct Update {
  updater::UpdateOffer offer;
  UpdaterSettings settings;
};

// A verified download of one update, waiting in its staged file to be installed.
struct VerifiedUpdate {
  VerifiedUpdate(std::shared_ptr<const Update> update, updater::StagedFile file)
      : update(std::move(update)), file(std::move(file)) {}
  std::shared_ptr<const Update> update;
  std::mutex installing;
  updater::StagedFile file;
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

std::expected<std::optional<updater::UpdateOffer>, std::string> check_endpoints(const UpdaterSettings& settings,
                                                                                std::chrono::milliseconds timeout) {
  std::string last_failure = "no update endpoint is configured";
  for (const std::string& endpoint : settings.endpoints) {
    updater::FetchOptions options;
    options.timeout = timeout;
    options.max_bytes = kMaxManifestBytes;
    options.allow_plain_http = settings.allow_plain_http;
    auto body = updater::fetch(endpoint, options);
    if (!body) {
      last_failure = body.error().detail;
      continue;
    }
    const std::string_view text(reinterpret_cast<const char*>(body->data()), body->size());
    auto offer = updater::read_manifest(text, settings.current_version, updater::platform_key());
    if (!offer) {
      last_failure = offer.error();
      continue;
    }
    return offer;
  }
  return std::unexpected(last_failure);
}

std::expected<updater::StagedFile, std::string> download_verified(const Update& update, const Channel& channel,
                                                                  std::chrono::milliseconds timeout) {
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
  plugin.commands["check"] = [resources, source](const Invoke& invoke) {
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
      invoke.responder->reject(kCheckFailed);
      return;
    }
    const auto timeout = clamped_timeout(*given, std::chrono::seconds(30));
    off_main([resources, settings = std::move(*settings), timeout, responder = invoke.responder] {
      auto offer = check_endpoints(settings, timeout);
      if (!offer) {
        responder->reject(kCheckFailed);
        return;
      }
      if (!*offer) {
        responder->resolve(nullptr);
        return;
      }
      auto update = std::make_shared<Update>(Update{std::move(**offer), settings});
      Json answer = {{"rid", 0},
                     {"currentVersion", settings.current_version},
                     {"version", update->offer.version},
                     {"date", update->offer.date.empty() ? Json(nullptr) : Json(update->offer.date)},
                     {"body", update->offer.body},
                     {"rawJson", update->offer.raw}};
      answer["rid"] = resources->add(update);
      responder->resolve(std::move(answer));
    });
  };
  // Set while a download runs: each holds a network transfer, a thread and a staged file of
  // up to the size cap, so a second one waits for the first rather than running beside it.
  auto downloading = std::make_shared<std::atomic<bool>>(false);
  plugin.commands["download"] = [resources, downloading](const Invoke& invoke) {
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
    off_main(
        [resources, downloading, update, channel = invoke.channel(*channel_id), timeout, responder = invoke.responder] {
          auto staged = download_verified(*update, channel, timeout);
          // Free before the answer, so that a page that retries on it is not refused.
          downloading->store(false);
          if (!staged) {
            responder->reject(std::move(staged.error()));
            return;
          }
          responder->resolve(resources->add(std::make_shared<VerifiedUpdate>(update, std::move(*staged))));
        });
  };
  plugin.commands["install"] = [resources](const Invoke& invoke) {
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
    off_main([verified, responder = invoke.responder] {
      std::lock_guard lock(verified->installing);
      if (!verified->file.install()) {
        responder->reject(kInstallFailed);
        return;
      }
      responder->resolve(nullptr);
    });
  };
  return plugin;
}

}  // namespace yorl::shell::plugins
