// The Linux updater against a loopback release server: keys are made here with OpenSSL, the
// signatures are minisign files built here, and the installed executable is a file in a
// temporary folder whose bytes show whether anything was installed.

#include <gtest/gtest.h>
#include <httplib.h>
#include <openssl/evp.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

#include "common/fake_app.h"
#include "common/temp_dir.h"
#include "updater/fetch.h"
#include "updater/install.h"
#include "updater/manifest.h"
#include "updater/minisign.h"
#include "yorl/shell/plugins.h"

namespace {

using namespace yorl::shell;
using plugins::UpdaterSettings;
using yorl::testing::CommandAnswer;
using yorl::testing::FakeApp;
using yorl::testing::TempDir;
namespace fs = std::filesystem;

constexpr const char* kDownloadFailed = "Could not download or verify the update. Try downloading again.";

std::string base64(std::string_view bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

// An Ed25519 key pair in minisign's form.
class SigningKey {
 public:
  explicit SigningKey(std::string key_id) : key_id_(std::move(key_id)) {
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
    EVP_PKEY_keygen_init(ctx);
    EVP_PKEY_keygen(ctx, &key_);
    EVP_PKEY_CTX_free(ctx);
  }
  ~SigningKey() { EVP_PKEY_free(key_); }
  SigningKey(const SigningKey&) = delete;
  SigningKey& operator=(const SigningKey&) = delete;

  // The configured form: the base64 of the whole public-key file.
  std::string configured_public_key() const {
    std::string raw(32, '\0');
    std::size_t length = raw.size();
    EVP_PKEY_get_raw_public_key(key_, reinterpret_cast<unsigned char*>(raw.data()), &length);
    return base64("untrusted comment: minisign public key\n" + base64("Ed" + key_id_ + raw) + "\n");
  }

  std::string sign(std::string_view message) const {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key_);
    std::string signature(64, '\0');
    std::size_t length = signature.size();
    EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(signature.data()), &length,
                   reinterpret_cast<const unsigned char*>(message.data()), message.size());
    EVP_MD_CTX_free(ctx);
    return signature;
  }

  // A minisign signature file over `payload`; `signed_comment` is what the global
  // signature covers, normally the trusted comment itself.
  std::string signature_file(std::string_view payload, bool prehashed = true, std::string key_id = {},
                             std::string trusted_comment = "timestamp:1 file:yorl",
                             std::optional<std::string> signed_comment = std::nullopt) const {
    std::string message(payload);
    if (prehashed) {
      std::string digest(64, '\0');
      unsigned int length = 0;
      EVP_Digest(payload.data(), payload.size(), reinterpret_cast<unsigned char*>(digest.data()), &length,
                 EVP_blake2b512(), nullptr);
      message = digest;
    }
    const std::string signature = sign(message);
    const std::string global = sign(signature + signed_comment.value_or(trusted_comment));
    return "untrusted comment: signature from minisign secret key\n" +
           base64(std::string(prehashed ? "ED" : "Ed") + (key_id.empty() ? key_id_ : key_id) + signature) +
           "\ntrusted comment: " + trusted_comment + "\n" + base64(global) + "\n";
  }

 private:
  std::string key_id_;
  EVP_PKEY* key_ = nullptr;
};

std::span<const std::uint8_t> span_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::expected<void, std::string> check(const SigningKey& key, std::string_view signature_file,
                                       std::string_view payload) {
  auto public_key = updater::parse_public_key(key.configured_public_key());
  if (!public_key) return std::unexpected(public_key.error());
  auto signature = updater::parse_signature(signature_file);
  if (!signature) return std::unexpected(signature.error());
  return updater::verify(*public_key, *signature, span_of(payload));
}

TEST(Minisign, AcceptsOnlyTheKeysOwnSignatureOverTheExactBytesAndComment) {
  const SigningKey key("KEYID001");
  const SigningKey other("KEYID001");  // the same id, another key
  const std::string payload = "#!/bin/sh\necho new version\n";
  struct Case {
    const char* name;
    std::string signature_file;
    std::string payload;
    bool accepted;
  };
  const Case cases[] = {
      {"prehashed signature", key.signature_file(payload), payload, true},
      {"signature over the bytes themselves", key.signature_file(payload, false), payload, true},
      {"tampered payload", key.signature_file(payload), payload + " ", false},
      {"tampered payload, not prehashed", key.signature_file(payload, false), "X" + payload.substr(1), false},
      {"wrong key id", key.signature_file(payload, true, "KEYID002"), payload, false},
      {"another key with the same id", other.signature_file(payload), payload, false},
      {"trusted comment changed after signing",
       key.signature_file(payload, true, {}, "timestamp:2 file:yorl", "timestamp:1 file:yorl"), payload, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(check(key, c.signature_file, c.payload).has_value(), c.accepted) << c.name;
  }
}

TEST(Minisign, RefusesMalformedKeysAndSignatureFiles) {
  const SigningKey key("KEYID001");
  EXPECT_FALSE(updater::parse_public_key("not base64!"));
  EXPECT_FALSE(updater::parse_public_key(base64("untrusted comment: x\n" + base64("Ed12345678short") + "\n")));
  EXPECT_FALSE(updater::parse_public_key(base64(std::string("Xx") + std::string(40, 'a'))));
  const std::string good = key.signature_file("payload");
  EXPECT_TRUE(updater::parse_signature(good));
  EXPECT_FALSE(updater::parse_signature(good.substr(0, good.find("trusted comment"))));
  EXPECT_FALSE(updater::parse_signature("untrusted comment: x\n" + base64("Zz12345678" + std::string(64, 's')) +
                                        "\ntrusted comment: t\n" + base64(std::string(64, 'g')) + "\n"));
}

TEST(UpdateManifest, OffersOnlyANewerVersionForThisPlatform) {
  const std::string manifest = R"({"version":"0.3.0","notes":"### Fixed","pub_date":"2026-11-01T00:00:00Z",
    "platforms":{"linux-test":{"url":"https://example.invalid/yorl","signature":"c2ln"}}})";
  auto offered = updater::read_manifest(manifest, "0.2.2", "linux-test");
  ASSERT_TRUE(offered && *offered);
  EXPECT_EQ((*offered)->version, "0.3.0");
  EXPECT_EQ((*offered)->body, "### Fixed");
  EXPECT_EQ((*offered)->date, "2026-11-01T00:00:00Z");
  EXPECT_EQ((*offered)->url, "https://example.invalid/yorl");
  for (const char* running : {"0.3.0", "0.3.1", "1.0.0"}) {
    auto none = updater::read_manifest(manifest, running, "linux-test");
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none) << running;
  }
  auto other_platform = updater::read_manifest(manifest, "0.2.2", "linux-other");
  ASSERT_TRUE(other_platform);
  EXPECT_FALSE(*other_platform);
  EXPECT_FALSE(updater::read_manifest("[1,2]", "0.2.2", "linux-test"));
  EXPECT_FALSE(updater::read_manifest(R"({"version":"soon"})", "0.2.2", "linux-test"));
  EXPECT_FALSE(updater::read_manifest(std::string(100, '[') + std::string(100, ']'), "0.2.2", "linux-test"));
}

TEST(UpdateManifest, ComparesVersionsByPrecedence) {
  const std::pair<const char*, const char*> ascending[] = {
      {"0.2.2", "0.2.10"},
      {"0.9.9", "1.0.0"},
      {"1.0.0-alpha", "1.0.0"},
      {"1.0.0-alpha", "1.0.0-alpha.1"},
      {"1.0.0-alpha.2", "1.0.0-alpha.10"},
      {"1.0.0-2", "1.0.0-alpha"},
  };
  for (const auto& [lower, higher] : ascending) {
    const auto a = parse_semantic_version(lower);
    const auto b = parse_semantic_version(higher);
    ASSERT_TRUE(a && b);
    EXPECT_LT(updater::compare_versions(*a, *b), 0) << lower << " < " << higher;
    EXPECT_GT(updater::compare_versions(*b, *a), 0) << higher << " > " << lower;
  }
  EXPECT_EQ(updater::compare_versions(*parse_semantic_version("1.2.3+a"), *parse_semantic_version("1.2.3+b")), 0);
}

TEST(UpdateInstall, ReplacesTheFileWholeAndKeepsItsPermissions) {
  TempDir dir;
  const fs::path target = dir / "yorl";
  std::ofstream(target) << "old";
  fs::permissions(target, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  ASSERT_TRUE(updater::replace_file_atomically(target, span_of("new program")));
  std::ifstream in(target);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "new program");
  EXPECT_EQ(fs::status(target).permissions(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  // Nothing but the installed file is left in the folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);

  EXPECT_FALSE(updater::replace_file_atomically(dir / "missing-folder" / "yorl", span_of("x")));
}

// A release server on 127.0.0.1 serving one manifest and one payload.
class ReleaseServer {
 public:
  ReleaseServer() {
    port_ = server_.bind_to_any_port("127.0.0.1");
    server_.Get("/latest.json", [this](const httplib::Request&, httplib::Response& response) {
      std::lock_guard lock(mutex_);
      response.set_content(manifest_, "application/json");
    });
    server_.Get("/yorl-next", [this](const httplib::Request&, httplib::Response& response) {
      std::lock_guard lock(mutex_);
      response.set_content(payload_, "application/octet-stream");
    });
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~ReleaseServer() {
    server_.stop();
    thread_.join();
  }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  void publish(const std::string& version, const std::string& payload, const std::string& signature_file) {
    std::lock_guard lock(mutex_);
    payload_ = payload;
    manifest_ = Json{{"version", version},
                     {"notes", "### Improved\n- Faster"},
                     {"pub_date", "2026-11-01T00:00:00Z"},
                     {"platforms",
                      {{updater::platform_key(), {{"url", url("/yorl-next")}, {"signature", base64(signature_file)}}}}}}
                    .dump();
  }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::string manifest_ = "{}";
  std::string payload_;
};

// A download has no total time-out: it may take as long as it needs while bytes keep coming,
// and fails only once they stop for the stall limit.
TEST(UpdateFetch, FailsOnlyWhenTheTransferStalls) {
  std::atomic<bool> stopping{false};
  httplib::Server server;
  auto trickle = [&](int chunks, std::chrono::milliseconds gap, bool then_stall) {
    return [&stopping, chunks, gap, then_stall](const httplib::Request&, httplib::Response& response) {
      response.set_chunked_content_provider(
          "application/octet-stream",
          [&stopping, chunks, gap, then_stall, sent = 0](std::size_t, httplib::DataSink& sink) mutable {
            if (sent < chunks) {
              if (sent > 0) std::this_thread::sleep_for(gap);
              ++sent;
              return sink.write("x", 1);
            }
            while (then_stall && !stopping) {
              std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            sink.done();
            return true;
          });
    };
  };
  server.Get("/moving", trickle(8, std::chrono::milliseconds(300), false));
  server.Get("/stalled", trickle(2, std::chrono::milliseconds(0), true));
  const int port = server.bind_to_any_port("127.0.0.1");
  std::thread serving([&] { server.listen_after_bind(); });
  const std::string base = "http://127.0.0.1:" + std::to_string(port);

  updater::FetchOptions options;
  options.timeout = std::chrono::milliseconds(0);
  options.stall = std::chrono::seconds(1);
  options.max_bytes = 1024;
  options.allow_plain_http = true;
  // Eight bytes over about two seconds: longer than the stall limit, never idle that long.
  const auto moving = updater::fetch(base + "/moving", options);
  ASSERT_TRUE(moving.has_value()) << moving.error();
  EXPECT_EQ(moving->size(), 8U);

  const auto started = std::chrono::steady_clock::now();
  const auto stalled = updater::fetch(base + "/stalled", options);
  EXPECT_FALSE(stalled.has_value());
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(15));

  stopping = true;
  server.stop();
  serving.join();
}

class UpdaterPlugin : public ::testing::Test {
 protected:
  UpdaterPlugin() {
    std::ofstream(installed_) << "installed program 0.2.2";
    fs::permissions(installed_, fs::perms::owner_all);
  }

  Plugin plugin_with(UpdaterSettings settings) {
    return plugins::updater(
        resources_, [settings](const Context&) -> std::expected<UpdaterSettings, std::string> { return settings; });
  }
  UpdaterSettings settings() const {
    return UpdaterSettings{{server_.url("/latest.json")}, key_.configured_public_key(), "0.2.2", installed_, true};
  }

  std::pair<bool, Json> call(const Plugin& plugin, const std::string& command, Json args) {
    auto answer = std::make_shared<CommandAnswer>();
    Invoke invoke;
    invoke.command = command;
    invoke.window_label = "main";
    invoke.args = std::move(args);
    invoke.app = AppHandle(app_);
    invoke.responder = answer;
    plugin.commands.at(command)(invoke);
    auto settled = answer->wait(std::chrono::seconds(30));
    EXPECT_TRUE(settled) << command << " did not answer";
    return settled.value_or(CommandAnswer::Settled{false, "no answer"});
  }

  std::string installed_text() const {
    std::ifstream in(installed_);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  TempDir dir_;
  fs::path installed_ = dir_ / "yorl";
  std::shared_ptr<FakeApp> app_ = std::make_shared<FakeApp>();
  std::shared_ptr<ResourceTable> resources_ = std::make_shared<ResourceTable>();
  ReleaseServer server_;
  SigningKey key_{"RELEASE1"};
};

TEST_F(UpdaterPlugin, FindsDownloadsVerifiesAndInstallsANewerVersion) {
  // Larger than one progress step, so that progress arrives in several messages.
  const std::string payload = "#!/bin/sh\n# 0.3.0\n" + std::string(700 * 1024, 'x');
  server_.publish("0.3.0", payload, key_.signature_file(payload));
  const Plugin updater = plugin_with(settings());

  auto [found, offer] = call(updater, "check", {{"timeout", 30000}});
  ASSERT_TRUE(found) << offer;
  EXPECT_EQ(offer["version"], "0.3.0");
  EXPECT_EQ(offer["currentVersion"], "0.2.2");
  EXPECT_EQ(offer["body"], "### Improved\n- Faster");
  EXPECT_EQ(offer["date"], "2026-11-01T00:00:00Z");
  EXPECT_EQ(offer["rawJson"]["version"], "0.3.0");

  auto [installed_early, refusal] = call(updater, "install", {{"updateRid", offer["rid"]}, {"bytesRid", 999}});
  EXPECT_FALSE(installed_early);
  EXPECT_EQ(refusal, "Update.install called before Update.download");

  auto [downloaded, bytes_rid] =
      call(updater, "download", {{"onEvent", {{"$yorlChannel", 7}}}, {"rid", offer["rid"]}, {"timeout", 120000}});
  ASSERT_TRUE(downloaded) << bytes_rid;
  const auto events = app_->channel(7);
  ASSERT_GE(events.size(), 4u);
  EXPECT_EQ(events.front().message["event"], "Started");
  EXPECT_EQ(events.front().message["data"]["contentLength"], payload.size());
  EXPECT_EQ(events.back().message["event"], "Finished");
  std::uint64_t received = 0;
  for (std::size_t i = 1; i + 1 < events.size(); ++i) {
    EXPECT_EQ(events[i].message["event"], "Progress");
    received += events[i].message["data"]["chunkLength"].get<std::uint64_t>();
  }
  EXPECT_EQ(received, payload.size());
  EXPECT_EQ(installed_text(), "installed program 0.2.2") << "downloading installs nothing";

  auto [installed, nothing] = call(updater, "install", {{"updateRid", offer["rid"]}, {"bytesRid", bytes_rid}});
  ASSERT_TRUE(installed) << nothing;
  EXPECT_EQ(installed_text(), payload);
  EXPECT_EQ(fs::status(installed_).permissions(), fs::perms::owner_all);

  // Closed resources are gone: installing again needs a new download.
  const Plugin resources = plugins::resources(resources_);
  EXPECT_TRUE(call(resources, "close", {{"rid", bytes_rid}}).first);
  EXPECT_EQ(call(updater, "install", {{"updateRid", offer["rid"]}, {"bytesRid", bytes_rid}}).second,
            "Update.install called before Update.download");
}

TEST_F(UpdaterPlugin, RefusesAnUpdateWhoseSignatureDoesNotHoldAndInstallsNothing) {
  const std::string payload = "#!/bin/sh\n# 0.3.0\n";
  const SigningKey stranger("RELEASE1");
  struct Case {
    const char* name;
    std::string served;
    std::string signature_file;
  };
  const Case cases[] = {
      {"tampered payload", payload + "rm -rf ~\n", key_.signature_file(payload)},
      {"wrong key id", payload, key_.signature_file(payload, true, "RELEASE2")},
      {"bad trusted comment signature", payload,
       key_.signature_file(payload, true, {}, "timestamp:9 file:yorl", "timestamp:1 file:yorl")},
      {"another key under the right id", payload, stranger.signature_file(payload)},
  };
  const Plugin updater = plugin_with(settings());
  for (const Case& c : cases) {
    server_.publish("0.3.0", c.served, c.signature_file);
    auto [found, offer] = call(updater, "check", Json::object());
    ASSERT_TRUE(found) << c.name << ": " << offer;
    auto [downloaded, refusal] = call(updater, "download", {{"onEvent", {{"$yorlChannel", 1}}}, {"rid", offer["rid"]}});
    EXPECT_FALSE(downloaded) << c.name;
    EXPECT_EQ(refusal, kDownloadFailed) << c.name;
    EXPECT_EQ(installed_text(), "installed program 0.2.2") << c.name;
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_.path()), fs::directory_iterator()), 1) << c.name;
  }
}

TEST_F(UpdaterPlugin, AnswersNullWhenNothingNewerAndRefusesPlainHttpOutsideTheTestSeam) {
  server_.publish("0.2.2", "same", key_.signature_file("same"));
  const Plugin current = plugin_with(settings());
  auto [checked, none] = call(current, "check", Json::object());
  ASSERT_TRUE(checked) << none;
  EXPECT_TRUE(none.is_null());

  server_.publish("0.3.0", "next", key_.signature_file("next"));
  UpdaterSettings shipped = settings();
  shipped.allow_plain_http = false;
  auto [allowed, refusal] = call(plugin_with(shipped), "check", Json::object());
  EXPECT_FALSE(allowed);
  EXPECT_EQ(refusal, "Could not check for updates. Check your connection and try again.");
}

}  // namespace
