// The updater on Linux: the manifest comes from the configured endpoints, the download is
// verified against the configured minisign key before anything is kept, and the install step
// writes exactly the verified bytes over the installed executable. Network work runs on a
// thread of its own per call, so the main loop never waits on it; the answer and the channel
// messages are thread-safe.

#include "executable.h"
#include "updater/fetch.h"
#include "updater/install.h"
#include "updater/manifest.h"
#include "updater/minisign.h"
#include "yorl/shell/plugins.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>

namespace yorl::shell::plugins {

namespace {

constexpr const char* kCheckFailed = "Could not check for updates. Check your connection and try again.";
constexpr const char* kDownloadFailed = "Could not download or verify the update. Try downloading again.";
constexpr const char* kInstallFailed = "Could not install the update. Try Restart again.";
constexpr const char* kInstallBeforeDownload = "Update.install called before Update.download";

constexpr std::uint64_t kMaxManifestBytes = 1 << 20;
constexpr std::uint64_t kMaxDownloadBytes = std::uint64_t(512) << 20;
// Progress goes to the page in steps of this size (and once at the end), not per network read.
constexpr std::uint64_t kProgressStep = 256 << 10;

struct Update {
  updater::UpdateOffer offer;
  UpdaterSettings settings;
};

struct VerifiedBytes {
  Bytes bytes;
};

std::optional<std::uint64_t> rid_of(const Json& args, const char* name) {
  const auto it = args.find(name);
  if (it == args.end() || !it->is_number_unsigned()) return std::nullopt;
  return it->get<std::uint64_t>();
}

std::chrono::milliseconds timeout_of(const Json& args, std::chrono::milliseconds fallback) {
  const auto it = args.find("timeout");
  if (it == args.end() || !it->is_number()) return fallback;
  const double ms = it->get<double>();
  if (!(ms > 0)) return fallback;
  return std::chrono::milliseconds(static_cast<long long>(std::clamp(ms, 1'000.0, 600'000.0)));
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
      last_failure = body.error();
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

std::expected<Bytes, std::string> download_verified(const Update& update, const Channel& channel,
                                                    std::chrono::milliseconds timeout) {
  if (!updater::scheme_allowed(update.offer.url, update.settings.allow_plain_http)) {
    return std::unexpected(std::string("the download URL is not https"));
  }
  // Parse what decides trust before spending the download on it.
  const auto key = updater::parse_public_key(update.settings.public_key);
  if (!key) return std::unexpected(key.error());
  std::string signature_text = update.offer.signature;
  if (auto decoded = updater::decode_base64(signature_text)) signature_text = std::move(*decoded);
  const auto signature = updater::parse_signature(signature_text);
  if (!signature) return std::unexpected(signature.error());

  std::uint64_t pending = 0;
  updater::FetchOptions options;
  options.timeout = timeout;
  options.max_bytes = kMaxDownloadBytes;
  options.allow_plain_http = update.settings.allow_plain_http;
  options.on_started = [&](std::optional<std::uint64_t> length) {
    channel.send(Json{{"event", "Started"}, {"data", {{"contentLength", length ? Json(*length) : Json(nullptr)}}}});
  };
  options.on_chunk = [&](std::uint64_t length) {
    pending += length;
    if (pending < kProgressStep) return;
    channel.send(Json{{"event", "Progress"}, {"data", {{"chunkLength", pending}}}});
    pending = 0;
  };
  auto bytes = updater::fetch(update.offer.url, options);
  if (!bytes) return std::unexpected(bytes.error());
  if (pending > 0) channel.send(Json{{"event", "Progress"}, {"data", {{"chunkLength", pending}}}});
  channel.send(Json{{"event", "Finished"}});
  if (auto verified = updater::verify(*key, *signature, *bytes); !verified) return std::unexpected(verified.error());
  return bytes;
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
    const auto rid = rid_of(invoke.args, "rid");
    if (!rid) {
      invoke.responder->reject("invalid args `rid` for command `close`: expected a resource id");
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
    auto settings = source(invoke.app.runtime().context());
    if (!settings) {
      invoke.responder->reject(kCheckFailed);
      return;
    }
    const auto timeout = timeout_of(invoke.args, std::chrono::seconds(30));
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
  plugin.commands["download"] = [resources](const Invoke& invoke) {
    const auto rid = rid_of(invoke.args, "rid");
    const auto channel_id = channel_id_of(invoke.args.value("onEvent", Json()));
    if (!rid || !channel_id) {
      invoke.responder->reject("invalid args for command `download`: expected an update id and a channel");
      return;
    }
    auto update = resources->get<Update>(*rid);
    if (!update) {
      invoke.responder->reject(kDownloadFailed);
      return;
    }
    // Without a time-out from the page a download has none: it fails only when it stalls.
    const auto timeout = timeout_of(invoke.args, std::chrono::milliseconds(0));
    off_main([resources, update, channel = invoke.channel(*channel_id), timeout, responder = invoke.responder] {
      auto bytes = download_verified(*update, channel, timeout);
      if (!bytes) {
        responder->reject(kDownloadFailed);
        return;
      }
      responder->resolve(resources->add(std::make_shared<VerifiedBytes>(VerifiedBytes{std::move(*bytes)})));
    });
  };
  plugin.commands["install"] = [resources](const Invoke& invoke) {
    const auto update_rid = rid_of(invoke.args, "updateRid");
    const auto bytes_rid = rid_of(invoke.args, "bytesRid");
    auto update = update_rid ? resources->get<Update>(*update_rid) : nullptr;
    auto bytes = bytes_rid ? resources->get<VerifiedBytes>(*bytes_rid) : nullptr;
    if (!update || !bytes) {
      invoke.responder->reject(kInstallBeforeDownload);
      return;
    }
    off_main([update, bytes, responder = invoke.responder] {
      const auto& target = update->settings.installed_executable;
      if (target.empty() || !updater::replace_file_atomically(target, bytes->bytes)) {
        responder->reject(kInstallFailed);
        return;
      }
      responder->resolve(nullptr);
    });
  };
  return plugin;
}

}  // namespace yorl::shell::plugins
