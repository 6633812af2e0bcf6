// The Linux updater against a loopback release server: keys are made here with OpenSSL, the
// signatures are minisign files built here, and the installed executable is a file in a
// temporary folder whose bytes show whether anything was installed.

#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <thread>

#include "common/fake_app.h"
#include "common/temp_dir.h"
#include "updater/download.h"
#include "updater/fetch.h"
#include "updater/install.h"
#include "updater/manifest.h"
#include "updater/minisign.h"
#include "updater/signed_release.h"
#include "yorl/base/expected.h"
#include "yorl/shell/plugins.h"

#if defined(__SANITIZE_ADDRESS__)
#define YORL_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define YORL_UNDER_ASAN 1
#endif
#endif

namespace {

using namespace yorl::shell;
using plugins::UpdaterSettings;
using yorl::testing::CommandAnswer;
using yorl::testing::FakeApp;
using yorl::testing::TempDir;
namespace fs = std::filesystem;

constexpr const char* kSignatureFailed = "The downloaded update failed its signature check and was not installed.";
constexpr const char* kOfferSignatureFailed =
    "The offered update failed its signature check, so it was not downloaded.";
constexpr const char* kCheckFailed = "Could not check for updates. Check your connection and try again.";

// The trusted comment a release is signed with: minisign's own fields and ours.
std::string release_comment(const std::string& version, const std::string& platform = updater::platform_key()) {
  return "timestamp:1\tfile:yorl\tversion:" + version + "\tplatform:" + platform;
}

// The staged files of downloads in `folder`.
std::vector<fs::path> staged_files(const fs::path& folder) {
  std::vector<fs::path> found;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.path().filename().string().starts_with(".yorl.update-")) found.push_back(entry.path());
  }
  return found;
}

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
  const auto public_key = YORL_TRY(updater::parse_public_key(key.configured_public_key()));
  const auto signature = YORL_TRY(updater::parse_signature(signature_file));
  return updater::verify(public_key, signature, span_of(payload));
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
  ASSERT_TRUE(offered && offered->offer);
  EXPECT_EQ(offered->offer->version, "0.3.0");
  EXPECT_EQ(offered->offer->body, "### Fixed");
  EXPECT_EQ(offered->offer->date, "2026-11-01T00:00:00Z");
  EXPECT_EQ(offered->offer->url, "https://example.invalid/yorl");
  EXPECT_EQ(offered->older_version, "");
  // The same version is no news; an older one is named, so that the user hears the server
  // went back rather than that all is current.
  const std::pair<const char*, const char*> not_newer[] = {{"0.3.0", ""}, {"0.3.1", "0.3.0"}, {"1.0.0", "0.3.0"}};
  for (const auto& [running, older] : not_newer) {
    auto none = updater::read_manifest(manifest, running, "linux-test");
    ASSERT_TRUE(none);
    EXPECT_FALSE(none->offer) << running;
    EXPECT_EQ(none->older_version, older) << running;
  }
  auto other_platform = updater::read_manifest(manifest, "0.2.2", "linux-other");
  ASSERT_TRUE(other_platform);
  EXPECT_FALSE(other_platform->offer);
  EXPECT_EQ(updater::read_manifest("[1,2]", "0.2.2", "linux-test").error(), updater::kManifestUnreadable);
  EXPECT_FALSE(updater::read_manifest(R"({"version":"soon"})", "0.2.2", "linux-test"));
  EXPECT_FALSE(updater::read_manifest(std::string(100, '[') + std::string(100, ']'), "0.2.2", "linux-test"));
}

// Which of two versions or URLs would count depends on the reader; the manifest is refused.
TEST(UpdateManifest, RefusesARepeatedKey) {
  const char* repeated[] = {
      R"({"version":"0.1.0","version":"9.9.9","platforms":{"linux-test":{"url":"https://a.invalid/y","signature":"c2ln"}}})",
      R"({"version":"0.3.0","platforms":{"linux-test":{"url":"https://a.invalid/y","url":"https://b.invalid/y","signature":"c2ln"}}})",
      R"({"version":"0.3.0","platforms":{"linux-test":{"url":"https://a.invalid/y","signature":"c2ln"},"linux-test":{}}})",
  };
  for (const char* manifest : repeated) {
    const auto read = updater::read_manifest(manifest, "0.2.2", "linux-test");
    ASSERT_FALSE(read) << manifest;
    EXPECT_EQ(read.error(), updater::kManifestRepeatsKey);
  }
}

TEST(SignedRelease, ReadsExactlyOneVersionAndPlatformFromTheTrustedComment) {
  struct Case {
    const char* comment;
    const char* version;  // null when refused
    const char* platform;
  };
  const Case cases[] = {
      {"timestamp:1762000000\tfile:yorl\tversion:0.3.0\tplatform:linux-x86_64", "0.3.0", "linux-x86_64"},
      {"timestamp:1 file:yorl hashed platform:linux-aarch64 version:1.0.0-rc.1", "1.0.0-rc.1", "linux-aarch64"},
      {"  version:0.3.0   platform:linux-x86_64  ", "0.3.0", "linux-x86_64"},
      {"timestamp:1762000000\tfile:yorl", nullptr, nullptr},
      {"version:0.3.0", nullptr, nullptr},
      {"platform:linux-x86_64", nullptr, nullptr},
      {"version: platform:linux-x86_64", nullptr, nullptr},
      {"version:0.3.0 version:9.9.9 platform:linux-x86_64", nullptr, nullptr},
      {"version:0.3.0 platform:linux-x86_64 platform:linux-aarch64", nullptr, nullptr},
      // A field whose name only begins like ours is another field.
      {"versions:9.9.9 version:0.3.0 platform:linux-x86_64", "0.3.0", "linux-x86_64"},
  };
  for (const Case& c : cases) {
    const auto read = updater::read_signed_release(c.comment);
    if (c.version == nullptr) {
      EXPECT_FALSE(read) << c.comment;
      continue;
    }
    ASSERT_TRUE(read) << c.comment << ": " << read.error();
    EXPECT_EQ(read->version, c.version) << c.comment;
    EXPECT_EQ(read->platform, c.platform) << c.comment;
  }
}

TEST(SignedRelease, InstallsOnlyTheOfferedVersionNewerThanTheRunningOneForThisPlatform) {
  struct Case {
    const char* name;
    updater::SignedRelease signed_as;
    const char* offered;
    const char* running;
    const char* refusal;  // null when accepted
  };
  const Case cases[] = {
      {"the offered release", {"0.3.0", "linux-x86_64"}, "0.3.0", "0.2.2", nullptr},
      {"a leading v on either side", {"v0.3.0", "linux-x86_64"}, "0.3.0", "0.2.2", nullptr},
      {"an older build offered as a newer one",
       {"0.1.0", "linux-x86_64"},
       "9.9.9",
       "0.2.2",
       "The offered update is signed as version 0.1.0, not as the offered 9.9.9, so it was not downloaded."},
      {"another build of the offered version",
       {"0.3.0+2", "linux-x86_64"},
       "0.3.0+1",
       "0.2.2",
       "The offered update is signed as version 0.3.0+2, not as the offered 0.3.0+1, so it was not downloaded."},
      {"a signed version that is no version",
       {"soon", "linux-x86_64"},
       "0.3.0",
       "0.2.2",
       "The offered update is signed as version soon, not as the offered 0.3.0, so it was not downloaded."},
      {"a downgrade",
       {"0.1.0", "linux-x86_64"},
       "0.1.0",
       "0.2.2",
       "The offered update is signed as version 0.1.0, which is not newer than the running 0.2.2, so it was not "
       "downloaded."},
      {"the running version again",
       {"0.2.2", "linux-x86_64"},
       "0.2.2",
       "0.2.2",
       "The offered update is signed as version 0.2.2, which is not newer than the running 0.2.2, so it was not "
       "downloaded."},
      {"another platform",
       {"0.3.0", "linux-aarch64"},
       "0.3.0",
       "0.2.2",
       "The offered update is built for another machine (linux-aarch64, not this linux-x86_64), so it was not "
       "downloaded."},
  };
  for (const Case& c : cases) {
    const auto checked = updater::check_signed_release(c.signed_as, c.offered, c.running, "linux-x86_64");
    if (c.refusal == nullptr) {
      EXPECT_TRUE(checked) << c.name << ": " << checked.error();
    } else {
      ASSERT_FALSE(checked) << c.name;
      EXPECT_EQ(checked.error(), c.refusal) << c.name;
    }
  }
  // What the sentence quotes of the signed text stays short.
  const auto long_version =
      updater::check_signed_release({std::string(500, '9'), "linux-x86_64"}, "0.3.0", "0.2.2", "linux-x86_64");
  ASSERT_FALSE(long_version);
  EXPECT_LT(long_version.error().size(), 200U);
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

std::string read_text(const fs::path& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(UpdateInstall, ReplacesTheFileWholeAndKeepsItsPermissions) {
  TempDir dir;
  const fs::path target = dir / "yorl";
  std::ofstream(target) << "old";
  fs::permissions(target, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  auto created = updater::StagedFile::create(target);
  ASSERT_TRUE(created);
  auto staged = std::make_optional(std::move(*created));
  // Only its owner may read or change it while it is written and checked.
  EXPECT_EQ(fs::status(staged->path()).permissions(), fs::perms::owner_read | fs::perms::owner_write);
  ASSERT_TRUE(staged->append(span_of("new ")));
  ASSERT_TRUE(staged->append(span_of("program")));
  ASSERT_TRUE(staged->finish());
  EXPECT_EQ(read_text(target), "old") << "nothing is installed before the install step";
  ASSERT_TRUE(staged->install());
  EXPECT_EQ(read_text(target), "new program");
  EXPECT_EQ(fs::status(target).permissions(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  // Nothing but the installed file is left in the folder, also once the staged file is gone.
  staged.reset();
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
  EXPECT_EQ(read_text(target), "new program");

  EXPECT_FALSE(updater::StagedFile::create(dir / "missing-folder" / "yorl"));
}

// A download the process left behind (it ended without running destructors) is removed by
// the next one; a download still under way, here or in another process, is not.
TEST(UpdateInstall, TheNextDownloadRemovesOnlyAbandonedStagedFiles) {
  TempDir dir;
  const fs::path target = dir / "yorl";
  std::ofstream(target) << "old";
  auto live = updater::StagedFile::create(target);
  ASSERT_TRUE(live);
  const fs::path abandoned = dir / ".yorl.update-Ab12Cd";
  std::ofstream(abandoned) << "left behind";
  const fs::path held = dir / ".yorl.update-Ef34Gh";
  std::ofstream(held) << "another process";
  const int held_fd = ::open(held.c_str(), O_RDONLY);
  ASSERT_GE(held_fd, 0);
  ASSERT_EQ(::flock(held_fd, LOCK_EX | LOCK_NB), 0);
  const fs::path unrelated = dir / ".yorl.update-notes.txt";
  std::ofstream(unrelated) << "not ours";

  updater::remove_abandoned_staged_files(target);
  EXPECT_FALSE(fs::exists(abandoned));
  EXPECT_TRUE(fs::exists(live->path()));
  EXPECT_TRUE(fs::exists(held));
  EXPECT_TRUE(fs::exists(unrelated));
  EXPECT_TRUE(fs::exists(target));
  ::close(held_fd);
}

// A release server on 127.0.0.1 serving one manifest and one payload. Paths under /r/ redirect
// where the test says, /status/<code> answers that status, /cut/latest.json breaks its answer
// off; the payload can be held back after its first bytes until released, cut off after a
// number of its bytes, or made by a generator instead of held in memory; every request is
// counted.
class ReleaseServer {
 public:
  // Writes the payload's bytes from `offset`, at most `length` of them, into `out`.
  using Generator = std::function<void(std::uint64_t offset, std::size_t length, std::string& out)>;

  ReleaseServer() {
    port_ = server_.bind_to_any_port("127.0.0.1");
    server_.set_pre_routing_handler([this](const httplib::Request&, httplib::Response&) {
      ++requests_;
      return httplib::Server::HandlerResponse::Unhandled;
    });
    server_.Get("/latest.json", [this](const httplib::Request&, httplib::Response& response) {
      std::unique_lock lock(mutex_);
      ++manifest_asked_;
      asked_.notify_all();
      released_.wait(lock, [this] { return !manifest_held_ || stopping_; });
      response.set_content(manifest_, "application/json");
    });
    server_.Get(R"(/status/(\d+))", [](const httplib::Request& request, httplib::Response& response) {
      response.status = std::stoi(request.matches[1]);
    });
    // Announces a manifest of 1000 bytes and closes after 10 of them.
    server_.Get("/cut/latest.json", [](const httplib::Request&, httplib::Response& response) {
      response.set_content_provider(1000, "application/json",
                                    [](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                      if (offset > 0) return false;
                                      return sink.write("{\"version\":", 10);
                                    });
    });
    // One byte every 100 ms, for as long as the client listens.
    server_.Get("/trickle", [this](const httplib::Request&, httplib::Response& response) {
      response.set_chunked_content_provider("application/octet-stream", [this](std::size_t, httplib::DataSink& sink) {
        std::unique_lock lock(mutex_);
        released_.wait_for(lock, std::chrono::milliseconds(100), [this] { return stopping_; });
        if (stopping_) return false;
        return sink.write("x", 1);
      });
    });
    server_.Get("/yorl-next", [this](const httplib::Request&, httplib::Response& response) {
      std::lock_guard lock(mutex_);
      const std::uint64_t size = generator_ ? generated_size_ : payload_.size();
      auto provide = [this, payload = payload_, generator = generator_, cut = cut_after_](
                         std::size_t offset, std::size_t length, httplib::DataSink& sink) {
        if (offset > 0) {
          std::unique_lock held(mutex_);
          released_.wait(held, [this] { return !holding_ || stopping_; });
        }
        // The connection closes here, the announced length not reached.
        if (cut && offset >= *cut) return false;
        // A short first chunk, so that a held payload has started but not finished.
        std::size_t step = offset == 0 ? std::min<std::size_t>(length, 16) : std::min<std::size_t>(length, 64 << 10);
        if (cut) step = std::min<std::size_t>(step, *cut - offset);
        std::string chunk;
        if (generator) {
          generator(offset, step, chunk);
        } else {
          chunk = payload.substr(offset, step);
        }
        return sink.write(chunk.data(), chunk.size());
      };
      response.set_content_provider(size, "application/octet-stream", std::move(provide));
    });
    server_.Get(R"(/r/.*)", [this](const httplib::Request& request, httplib::Response& response) {
      std::lock_guard lock(mutex_);
      const auto it = redirects_.find(request.path);
      if (it == redirects_.end()) {
        response.status = 404;
        return;
      }
      response.set_redirect(it->second, 302);
    });
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~ReleaseServer() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    released_.notify_all();
    server_.stop();
    thread_.join();
  }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  void publish(const std::string& version, const std::string& payload, const std::string& signature_file,
               std::optional<std::string> package_url = std::nullopt) {
    std::lock_guard lock(mutex_);
    payload_ = payload;
    generator_ = nullptr;
    cut_after_.reset();
    manifest_ = manifest_text(version, signature_file, package_url.value_or(url("/yorl-next")));
  }
  // From now on the payload's connection closes after its first `bytes` bytes.
  void cut_after(std::uint64_t bytes) {
    std::lock_guard lock(mutex_);
    cut_after_ = bytes;
  }
  void publish_generated(const std::string& version, std::uint64_t size, Generator generator,
                         const std::string& signature_file) {
    std::lock_guard lock(mutex_);
    generator_ = std::move(generator);
    generated_size_ = size;
    manifest_ = manifest_text(version, signature_file, url("/yorl-next"));
  }
  // The manifest served as it stands, keys given twice and all.
  void serve_manifest(const std::string& text) {
    std::lock_guard lock(mutex_);
    manifest_ = text;
  }
  // While held, the manifest is not answered.
  void hold_manifest(bool held) {
    {
      std::lock_guard lock(mutex_);
      manifest_held_ = held;
    }
    released_.notify_all();
  }
  // Waits until the manifest was asked for `count` times in all.
  void wait_for_manifest_requests(int count) {
    std::unique_lock lock(mutex_);
    asked_.wait(lock, [&] { return manifest_asked_ >= count; });
  }
  int manifest_requests() {
    std::lock_guard lock(mutex_);
    return manifest_asked_;
  }
  void redirect(const std::string& path, const std::string& to) {
    std::lock_guard lock(mutex_);
    redirects_[path] = to;
  }
  // While held, the payload stops after its first bytes.
  void hold(bool held) {
    {
      std::lock_guard lock(mutex_);
      holding_ = held;
    }
    released_.notify_all();
  }
  int requests() const { return requests_; }

 private:
  std::string manifest_text(const std::string& version, const std::string& signature_file,
                            const std::string& package_url) const {
    return Json{
        {"version", version},
        {"notes", "### Improved\n- Faster"},
        {"pub_date", "2026-11-01T00:00:00Z"},
        {"platforms", {{updater::platform_key(), {{"url", package_url}, {"signature", base64(signature_file)}}}}}}
        .dump();
  }

  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::atomic<int> requests_{0};
  std::mutex mutex_;
  std::condition_variable released_;
  std::condition_variable asked_;
  bool holding_ = false;
  bool manifest_held_ = false;
  int manifest_asked_ = 0;
  bool stopping_ = false;
  std::string manifest_ = "{}";
  std::string payload_;
  Generator generator_;
  std::uint64_t generated_size_ = 0;
  std::optional<std::uint64_t> cut_after_;
  std::map<std::string, std::string> redirects_;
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
  server.Get("/moving", trickle(12, std::chrono::milliseconds(250), false));
  server.Get("/stalled", trickle(2, std::chrono::milliseconds(0), true));
  const int port = server.bind_to_any_port("127.0.0.1");
  std::thread serving([&] { server.listen_after_bind(); });
  const std::string base = "http://127.0.0.1:" + std::to_string(port);

  updater::FetchOptions options;
  options.timeout = std::chrono::milliseconds(0);
  options.stall = std::chrono::seconds(2);
  options.max_bytes = 1024;
  options.allow_plain_http = true;
  // Twelve bytes over nearly three seconds: longer than the stall limit, and never idle for
  // more than an eighth of it, which leaves room for a busy machine.
  const auto moving = updater::fetch(base + "/moving", options);
  ASSERT_TRUE(moving.has_value()) << moving.error().detail;
  EXPECT_EQ(moving->size(), 12U);

  const auto started = std::chrono::steady_clock::now();
  const auto stalled = updater::fetch(base + "/stalled", options);
  ASSERT_FALSE(stalled.has_value());
  // The answer began: it stopped after what had come, of a length it never announced.
  EXPECT_EQ(stalled.error().kind, updater::FetchFailure::Kind::cut_short) << stalled.error().detail;
  EXPECT_EQ(stalled.error().received, 2U);
  EXPECT_EQ(stalled.error().length, std::nullopt);
  // Not before the bytes stood still for the stall limit; within a wide margin of it.
  const auto took = std::chrono::steady_clock::now() - started;
  EXPECT_GE(took, options.stall);
  EXPECT_LT(took, options.stall * 15);

  stopping = true;
  server.stop();
  serving.join();
}

// A server that sends a byte now and then never stalls; the rate floor ends it once a whole
// window averaged less, and a cancel ends it at once. A quick transfer never meets the floor.
TEST(UpdateFetch, EndsATransferBelowTheRateFloorOrWhenCancelled) {
  ReleaseServer server;
  server.publish("0.3.0", std::string(256 << 10, 'p'), "signature");
  updater::FetchOptions options;
  options.timeout = std::chrono::milliseconds(0);
  options.max_bytes = 1 << 20;
  options.allow_plain_http = true;
  options.min_bytes_per_second = 1024;
  options.rate_window = std::chrono::milliseconds(1'000);

  const auto quick = updater::fetch(server.url("/yorl-next"), options);
  ASSERT_TRUE(quick) << quick.error().detail;
  EXPECT_EQ(quick->size(), std::size_t(256 << 10));

  const auto started = std::chrono::steady_clock::now();
  const auto trickled = updater::fetch(server.url("/trickle"), options);
  ASSERT_FALSE(trickled);
  EXPECT_EQ(trickled.error().kind, updater::FetchFailure::Kind::too_slow) << trickled.error().detail;
  // Not before a whole window has passed.
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(1'000));

  std::atomic<int> asked{0};
  updater::FetchOptions cancelling = options;
  cancelling.min_bytes_per_second = 0;
  cancelling.cancelled = [&asked] { return ++asked > 3; };
  const auto cancelled = updater::fetch(server.url("/trickle"), cancelling);
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error().kind, updater::FetchFailure::Kind::cancelled);
}

TEST(UpdateFetch, OriginsNameSchemeHostAndPort) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  };
  const Case cases[] = {
      {"https://releases.example/latest.json", "https://RELEASES.example:443/files/yorl", true},
      {"http://127.0.0.1/a", "http://127.0.0.1:80/b", true},
      {"https://releases.example/a", "http://releases.example/a", false},
      {"https://releases.example/a", "https://releases.example:8443/a", false},
      {"https://releases.example/a", "https://cdn.releases.example/a", false},
      {"https://releases.example/a", "https://releases.example@elsewhere.example/a", false},
  };
  for (const Case& c : cases) {
    const auto a = updater::origin_of(c.a);
    const auto b = updater::origin_of(c.b);
    ASSERT_TRUE(a && b) << c.a << " " << c.b;
    EXPECT_EQ(*a == *b, c.same) << c.a << " " << c.b;
  }
  EXPECT_FALSE(updater::origin_of("not a url"));
}

// A redirect within the origin first asked is followed; one to another origin is not, and
// that origin is never asked.
TEST(UpdateFetch, FollowsRedirectsOnlyWithinTheOrigin) {
  ReleaseServer here;
  ReleaseServer elsewhere;
  here.publish("0.3.0", "payload", "signature");
  elsewhere.publish("0.3.0", "elsewhere", "signature");
  here.redirect("/r/moved", "/yorl-next");
  here.redirect("/r/twice", here.url("/r/moved"));
  here.redirect("/r/away", elsewhere.url("/yorl-next"));
  here.redirect("/r/loop", "/r/loop");
  updater::FetchOptions options;
  options.max_bytes = 1024;
  options.allow_plain_http = true;

  for (const char* path : {"/r/moved", "/r/twice"}) {
    const auto fetched = updater::fetch(here.url(path), options);
    ASSERT_TRUE(fetched) << path << ": " << fetched.error().detail;
    EXPECT_EQ(std::string(fetched->begin(), fetched->end()), "payload") << path;
  }
  const auto away = updater::fetch(here.url("/r/away"), options);
  ASSERT_FALSE(away);
  EXPECT_EQ(away.error().kind, updater::FetchFailure::Kind::redirected_elsewhere);
  const auto loop = updater::fetch(here.url("/r/loop"), options);
  ASSERT_FALSE(loop);
  EXPECT_EQ(loop.error().kind, updater::FetchFailure::Kind::too_many_redirects);
  EXPECT_EQ(elsewhere.requests(), 0);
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
    UpdaterSettings settings;
    settings.endpoints = {server_.url("/latest.json")};
    settings.public_key = key_.configured_public_key();
    settings.current_version = "0.2.2";
    settings.installed_executable = installed_;
    settings.allow_plain_http = true;
    return settings;
  }
  // A signature file over `payload` that names it as `version` for this platform.
  std::string signed_as(std::string_view payload, const std::string& version = "0.3.0") const {
    return key_.signature_file(payload, true, {}, release_comment(version));
  }

  // Sends the call; its answer comes later.
  std::shared_ptr<CommandAnswer> start(const Plugin& plugin, const std::string& command, Json args) {
    auto answer = std::make_shared<CommandAnswer>();
    Invoke invoke;
    invoke.command = command;
    invoke.window_label = "main";
    invoke.args = std::move(args);
    invoke.app = AppHandle(app_);
    invoke.responder = answer;
    plugin.commands.at(command)(invoke);
    return answer;
  }
  std::pair<bool, Json> settle(const std::shared_ptr<CommandAnswer>& answer, const std::string& command) {
    auto settled = answer->wait(std::chrono::seconds(60));
    EXPECT_TRUE(settled) << command << " did not answer";
    return settled.value_or(CommandAnswer::Settled{false, "no answer"});
  }
  std::pair<bool, Json> call(const Plugin& plugin, const std::string& command, Json args) {
    return settle(start(plugin, command, std::move(args)), command);
  }
  Json check_offer(const Plugin& plugin) {
    auto [found, offer] = call(plugin, "check", Json::object());
    EXPECT_TRUE(found) << offer;
    return offer;
  }
  std::pair<bool, Json> download(const Plugin& plugin, const Json& offer, std::uint64_t channel = 1) {
    return call(plugin, "download", {{"onEvent", {{"$yorlChannel", channel}}}, {"rid", offer["rid"]}});
  }

  std::string installed_text() const { return read_text(installed_); }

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
  server_.publish("0.3.0", payload, signed_as(payload));
  const Plugin updater = plugin_with(settings());

  auto [found, offer] = call(updater, "check", {{"timeout", 30000}});
  ASSERT_TRUE(found) << offer;
  EXPECT_EQ(offer["version"], "0.3.0");
  EXPECT_EQ(offer["currentVersion"], "0.2.2");
  EXPECT_EQ(offer["body"], "### Improved\n- Faster");
  EXPECT_EQ(offer["date"], "2026-11-01T00:00:00Z");
  EXPECT_EQ(offer["rawJson"]["version"], "0.3.0");

  auto [installed_early, refusal] = call(updater, "install", {{"updateRid", offer["rid"]}, {"bytesRid", nullptr}});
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
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_.path()), fs::directory_iterator()), 1);
}

// The installed file is the very file whose bytes were verified, renamed, not bytes fetched or
// copied again: what the server serves later changes nothing.
TEST_F(UpdaterPlugin, InstallsTheVerifiedFileItself) {
  const std::string payload = "#!/bin/sh\n# 0.3.0\nexit 7\n";
  server_.publish("0.3.0", payload, signed_as(payload));
  const Plugin updater = plugin_with(settings());
  const Json offer = check_offer(updater);
  auto [downloaded, bytes_rid] = download(updater, offer);
  ASSERT_TRUE(downloaded) << bytes_rid;
  const auto staged = staged_files(dir_.path());
  ASSERT_EQ(staged.size(), 1U);
  EXPECT_EQ(fs::status(staged[0]).permissions(), fs::perms::owner_read | fs::perms::owner_write);
  struct stat verified {};
  ASSERT_EQ(::stat(staged[0].c_str(), &verified), 0);

  server_.publish("0.3.0", "#!/bin/sh\nrm -rf ~\n", signed_as(payload));
  auto [installed, nothing] = call(updater, "install", {{"updateRid", offer["rid"]}, {"bytesRid", bytes_rid}});
  ASSERT_TRUE(installed) << nothing;
  struct stat now {};
  ASSERT_EQ(::stat(installed_.c_str(), &now), 0);
  EXPECT_EQ(now.st_ino, verified.st_ino);
  EXPECT_EQ(installed_text(), payload);
  EXPECT_EQ(fs::status(installed_).permissions(), fs::perms::owner_all);
  EXPECT_TRUE(staged_files(dir_.path()).empty());
  // The restart runs it next: nothing may still hold it open for writing.
  const int status = std::system(installed_.c_str());
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 7);

  // The bytes of one update are not installed for another.
  const Json other = check_offer(updater);
  EXPECT_EQ(call(updater, "install", {{"updateRid", other["rid"]}, {"bytesRid", bytes_rid}}).second,
            "Update.install called before Update.download");
}

TEST_F(UpdaterPlugin, RefusesAnUpdateWhoseSignatureDoesNotHoldAndInstallsNothing) {
  const std::string payload = "#!/bin/sh\n# 0.3.0\n";
  const SigningKey stranger("RELEASE1");
  const std::string comment = release_comment("0.3.0");
  struct Case {
    const char* name;
    std::string offered;
    std::string served;
    std::string signature_file;
    std::string refusal;
  };
  const Case cases[] = {
      {"tampered payload", "0.3.0", payload + "rm -rf ~\n", signed_as(payload), kSignatureFailed},
      {"signature over the bytes themselves, tampered", "0.3.0", payload + " ",
       key_.signature_file(payload, false, {}, comment), kSignatureFailed},
      {"wrong key id", "0.3.0", payload, key_.signature_file(payload, true, "RELEASE2", comment),
       kOfferSignatureFailed},
      {"bad trusted comment signature", "0.3.0", payload,
       key_.signature_file(payload, true, {}, release_comment("9.9.9"), comment), kOfferSignatureFailed},
      {"another key under the right id", "0.3.0", payload, stranger.signature_file(payload, true, {}, comment),
       kOfferSignatureFailed},
      {"an older build offered as a newer one", "9.9.9", payload, signed_as(payload, "0.1.0"),
       "The offered update is signed as version 0.1.0, not as the offered 9.9.9, so it was not downloaded."},
      {"a build for another platform", "0.3.0", payload,
       key_.signature_file(payload, true, {}, release_comment("0.3.0", "linux-elsewhere")),
       "The offered update is built for another machine (linux-elsewhere, not this " + updater::platform_key() +
           "), so it was not downloaded."},
      {"a signature that names no release", "0.3.0", payload,
       key_.signature_file(payload, true, {}, "timestamp:1\tfile:yorl"),
       "The offered update's signature does not name one version and one platform, so it was not downloaded."},
  };
  const Plugin updater = plugin_with(settings());
  for (const Case& c : cases) {
    server_.publish(c.offered, c.served, c.signature_file);
    const Json offer = check_offer(updater);
    auto [downloaded, refusal] = download(updater, offer);
    EXPECT_FALSE(downloaded) << c.name;
    EXPECT_EQ(refusal, c.refusal) << c.name;
    EXPECT_EQ(installed_text(), "installed program 0.2.2") << c.name;
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_.path()), fs::directory_iterator()), 1) << c.name;
  }
}

TEST_F(UpdaterPlugin, DoesNotFollowAManifestOrPackageToAnotherOrigin) {
  ReleaseServer elsewhere;
  const std::string payload = "#!/bin/sh\n# 0.3.0\n";
  elsewhere.publish("0.3.0", payload, signed_as(payload));
  server_.redirect("/r/latest.json", elsewhere.url("/latest.json"));
  UpdaterSettings redirected = settings();
  redirected.endpoints = {server_.url("/r/latest.json")};
  auto [checked, refusal] = call(plugin_with(redirected), "check", Json::object());
  EXPECT_FALSE(checked);
  EXPECT_EQ(refusal,
            "Could not check for updates: the update server sent the check to another site, which Yorl does not "
            "follow.");

  const Plugin updater = plugin_with(settings());
  server_.redirect("/r/yorl-next", elsewhere.url("/yorl-next"));
  server_.publish("0.3.0", payload, signed_as(payload), server_.url("/r/yorl-next"));
  auto [downloaded, sentence] = download(updater, check_offer(updater));
  EXPECT_FALSE(downloaded);
  EXPECT_EQ(sentence,
            "Could not download the update: its server sent the download to another site, which Yorl does not follow.");
  EXPECT_EQ(elsewhere.requests(), 0);
  EXPECT_TRUE(staged_files(dir_.path()).empty());

  // Within the release server's own origin the package is followed.
  server_.redirect("/r/moved", "/yorl-next");
  server_.publish("0.3.0", payload, signed_as(payload), server_.url("/r/moved"));
  auto [moved, bytes_rid] = download(updater, check_offer(updater));
  EXPECT_TRUE(moved) << bytes_rid;
}

// The connection worked when the server answered: a download says what it answered, or how far
// it got before it broke off, and leaves nothing staged or installed.
TEST_F(UpdaterPlugin, SaysHowADownloadFailedOnceTheServerAnswered) {
  const std::string payload = "#!/bin/sh\n# 0.3.0\n" + std::string((3 << 20) - 18, 'x');
  const Plugin updater = plugin_with(settings());
  struct Case {
    const char* name;
    std::string package_path;
    std::optional<std::uint64_t> cut_after;
    std::string refusal;
  };
  const Case cases[] = {
      {"a payload cut off after a third", "/yorl-next", 1 << 20,
       "Could not download the update. The download stopped after 1.0 of 3.0 MB. Try downloading again."},
      {"a payload cut off before its first byte", "/yorl-next", 0,
       "Could not download the update. The download stopped after 0.0 of 3.0 MB. Try downloading again."},
      {"a missing package", "/nothing-here", std::nullopt,
       "Could not download the update. The update server answered HTTP 404. Try downloading again later."},
      {"a server error", "/status/500", std::nullopt,
       "Could not download the update. The update server answered HTTP 500. Try downloading again later."},
      {"a redirect that names no target", "/status/302", std::nullopt,
       "Could not download the update. The update server answered HTTP 302. Try downloading again later."},
      {"a not-modified answer to a plain request", "/status/304", std::nullopt,
       "Could not download the update. The update server answered HTTP 304. Try downloading again later."},
  };
  for (const Case& c : cases) {
    server_.publish("0.3.0", payload, signed_as(payload), server_.url(c.package_path));
    if (c.cut_after) server_.cut_after(*c.cut_after);
    auto [downloaded, refusal] = download(updater, check_offer(updater));
    EXPECT_FALSE(downloaded) << c.name;
    EXPECT_EQ(refusal, c.refusal) << c.name;
    EXPECT_TRUE(staged_files(dir_.path()).empty()) << c.name;
    EXPECT_EQ(installed_text(), "installed program 0.2.2") << c.name;
  }
}

TEST(UpdateDownload, FiguresAreInTheUnitOfTheLargerWithOneDecimal) {
  const std::tuple<std::uint64_t, std::optional<std::uint64_t>, const char*> cases[] = {
      {1 << 20, 3 << 20, "1.0 of 3.0 MB"},
      {0, 3 << 20, "0.0 of 3.0 MB"},
      {1'572'864, std::nullopt, "1.5 MB"},
      {52'429, 3 << 20, "0.1 of 3.0 MB"},
      {512, 307'200, "0.5 of 300.0 KB"},
      {16, 300, "16 of 300 bytes"},
      {1, std::nullopt, "1 byte"},
      {0, 0, "0 of 0 bytes"},
      {std::uint64_t(512) << 20, std::uint64_t(512) << 20, "512.0 of 512.0 MB"},
  };
  for (const auto& [received, length, text] : cases) EXPECT_EQ(updater::size_figures(received, length), text) << text;
}

TEST_F(UpdaterPlugin, RunsOneDownloadAtATime) {
  const std::string payload = "#!/bin/sh\n# 0.3.0\n" + std::string(4096, 'x');
  server_.publish("0.3.0", payload, signed_as(payload));
  const Plugin updater = plugin_with(settings());
  const Json offer = check_offer(updater);
  server_.hold(true);
  const auto first = start(updater, "download", {{"onEvent", {{"$yorlChannel", 1}}}, {"rid", offer["rid"]}});
  auto [second, refusal] = download(updater, offer, 2);
  EXPECT_FALSE(second);
  EXPECT_EQ(refusal, "An update is already downloading. Wait for it to finish.");
  EXPECT_FALSE(first->answered());
  server_.hold(false);
  auto [done, bytes_rid] = settle(first, "download");
  EXPECT_TRUE(done) << bytes_rid;
  // Once the first has answered, the next may run.
  auto [again, other_rid] = download(updater, offer, 3);
  EXPECT_TRUE(again) << other_rid;
}

// minisign's legacy form signs the bytes themselves; they are verified from the staged file.
TEST_F(UpdaterPlugin, AcceptsASignatureOverTheBytesThemselves) {
  const std::string payload = "#!/bin/sh\n# 0.3.0\n" + std::string(300 * 1024, 'y');
  server_.publish("0.3.0", payload, key_.signature_file(payload, false, {}, release_comment("0.3.0")));
  const Plugin updater = plugin_with(settings());
  const Json offer = check_offer(updater);
  auto [downloaded, bytes_rid] = download(updater, offer);
  ASSERT_TRUE(downloaded) << bytes_rid;
  ASSERT_TRUE(call(updater, "install", {{"updateRid", offer["rid"]}, {"bytesRid", bytes_rid}}).first);
  EXPECT_EQ(installed_text(), payload);
}

// Without a window or a page: the plugin's own decoding, as the page could send anything.
TEST_F(UpdaterPlugin, RefusesArgumentsOfAnotherShapeWithASentence) {
  const Plugin updater = plugin_with(settings());
  const Plugin resources = plugins::resources(resources_);
  const std::string long_key(300, 'k');
  struct Case {
    const Plugin* plugin;
    const char* command;
    Json args;
    std::string refusal;
  };
  const Case cases[] = {
      {&updater,
       "check",
       {{"timeout", "soon"}},
       "invalid args `timeout` for command `check`: invalid type: string \"soon\", expected u64"},
      {&updater,
       "check",
       {{"timeout", 1.5}},
       "invalid args `timeout` for command `check`: invalid type: floating point `1.5`, expected u64"},
      {&updater,
       "check",
       {{"timeout", 30000}, {"endpoint", "https://elsewhere.example/"}},
       "invalid args `endpoint` for command `check`: unknown field, expected `timeout`"},
      {&updater,
       "download",
       {{"rid", 1}},
       "invalid args `onEvent` for command `download`: command download missing required key onEvent"},
      {&updater,
       "download",
       {{"onEvent", 5}, {"rid", 1}},
       "invalid args `onEvent` for command `download`: invalid type: integer `5`, expected a channel"},
      {&updater,
       "download",
       {{"onEvent", {{"$yorlChannel", 1}}}},
       "invalid args `rid` for command `download`: command download missing required key rid"},
      {&updater,
       "download",
       {{"onEvent", {{"$yorlChannel", 1}}}, {"rid", -1}},
       "invalid args `rid` for command `download`: invalid value: integer `-1`, expected u64"},
      {&updater,
       "download",
       {{"onEvent", {{"$yorlChannel", 1}}}, {"rid", 1}, {long_key, true}},
       "invalid args `" + std::string(64, 'k') +
           "…` for command `download`: unknown field, expected one of `onEvent`, `rid`, `timeout`"},
      {&updater,
       "install",
       {{"bytesRid", 2}},
       "invalid args `updateRid` for command `install`: command install missing required key updateRid"},
      {&updater,
       "install",
       {{"updateRid", 1}, {"bytesRid", "2"}},
       "invalid args `bytesRid` for command `install`: invalid type: string \"2\", expected u64"},
      {&resources,
       "close",
       {{"rid", std::string(200, '7')}},
       "invalid args `rid` for command `close`: invalid type: string \"" + std::string(64, '7') + "…\", expected u64"},
      {&resources,
       "close",
       {{"rid", 1}, {"all", true}},
       "invalid args `all` for command `close`: unknown field, expected `rid`"},
  };
  for (const Case& c : cases) {
    auto [accepted, refusal] = call(*c.plugin, c.command, c.args);
    EXPECT_FALSE(accepted) << c.command << " " << c.args;
    EXPECT_EQ(refusal, c.refusal) << c.command << " " << c.args;
  }
}

// The process's resident memory, now and at its peak since the peak was last reset, in KiB.
long status_kib(const std::string& field) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with(field + ":")) return std::stol(line.substr(field.size() + 1));
  }
  return -1;
}

// A large update passes through a network chunk at a time: the download's peak memory does
// not grow with its size. The payload is made as it is served and hashed as it is signed, so
// that the test itself holds none of it either.
TEST_F(UpdaterPlugin, StreamsALargeUpdateWithoutHoldingIt) {
#ifdef YORL_UNDER_ASAN
  GTEST_SKIP() << "the sanitizer's shadow memory and quarantine make resident memory no measure of what is held";
#endif
  constexpr std::uint64_t kSize = std::uint64_t(300) << 20;
  std::string block(1 << 20, '\0');
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>((i * 131 + 7) & 0xff);
  const auto generate = [&block](std::uint64_t offset, std::size_t length, std::string& out) {
    out.clear();
    while (out.size() < length) {
      const std::size_t at = (offset + out.size()) % block.size();
      out.append(block, at, std::min(length - out.size(), block.size() - at));
    }
  };
  std::string digest(64, '\0');
  {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_DigestInit_ex(ctx, EVP_blake2b512(), nullptr);
    for (std::uint64_t done = 0; done < kSize; done += block.size()) EVP_DigestUpdate(ctx, block.data(), block.size());
    unsigned int length = 0;
    EVP_DigestFinal_ex(ctx, reinterpret_cast<unsigned char*>(digest.data()), &length);
    EVP_MD_CTX_free(ctx);
  }
  const std::string signature = key_.sign(digest);
  const std::string comment = release_comment("0.3.0");
  const std::string signature_file =
      "untrusted comment: signature from minisign secret key\n" + base64("ED" + std::string("RELEASE1") + signature) +
      "\ntrusted comment: " + comment + "\n" + base64(key_.sign(signature + comment)) + "\n";
  server_.publish_generated("0.3.0", kSize, generate, signature_file);
  const Plugin updater = plugin_with(settings());
  const Json offer = check_offer(updater);

  // Everything the process touched before stays counted in its resident memory; the peak is
  // set back to it, so that what the download adds is the peak's growth.
  std::ofstream("/proc/self/clear_refs") << "5";
  const long before = status_kib("VmRSS");
  auto [downloaded, bytes_rid] = download(updater, offer);
  const long peak = status_kib("VmHWM");
  ASSERT_TRUE(downloaded) << bytes_rid;
  ASSERT_GT(before, 0);
  EXPECT_LT(peak - before, 32 * 1024) << "peak " << peak << " KiB, before " << before << " KiB";
  const auto staged = staged_files(dir_.path());
  ASSERT_EQ(staged.size(), 1U);
  EXPECT_EQ(fs::file_size(staged[0]), kSize);
}

TEST_F(UpdaterPlugin, AnswersNullWhenNothingNewerAndRefusesPlainHttpOutsideTheTestSeam) {
  server_.publish("0.2.2", "same", signed_as("same", "0.2.2"));
  const Plugin current = plugin_with(settings());
  auto [checked, none] = call(current, "check", Json::object());
  ASSERT_TRUE(checked) << none;
  EXPECT_TRUE(none.is_null());

  server_.publish("0.3.0", "next", signed_as("next"));
  UpdaterSettings shipped = settings();
  shipped.allow_plain_http = false;
  auto [allowed, refusal] = call(plugin_with(shipped), "check", Json::object());
  EXPECT_FALSE(allowed);
  EXPECT_EQ(refusal, "Could not check for updates: the update server's address is not an https address Yorl can read.");
}

// Each way a check can fail names its cause; an older release on offer is said to be older.
TEST_F(UpdaterPlugin, SaysWhyACheckFoundNothingToInstall) {
  ReleaseServer elsewhere;
  server_.redirect("/r/latest.json", elsewhere.url("/latest.json"));
  server_.redirect("/r/loop.json", "/r/loop.json");
  // A port nothing listens on: that of a server that has stopped.
  const std::string unanswered = [] {
    const ReleaseServer gone;
    return gone.url("/latest.json");
  }();
  const std::string platform = updater::platform_key();
  struct Case {
    const char* name;
    std::string manifest;
    std::string endpoint;
    std::string refusal;
  };
  const Case cases[] = {
      {"a repeated key", R"({"version":"0.3.0","version":"0.1.0","platforms":{}})", "/latest.json",
       "Could not check for updates: the update server's manifest gives a key twice, so Yorl does not trust it."},
      {"an answer that is not a manifest", "<html>maintenance</html>", "/latest.json",
       "Could not check for updates: the update server's answer is not an update manifest Yorl can read."},
      {"a redirect to another site", "{}", "/r/latest.json",
       "Could not check for updates: the update server sent the check to another site, which Yorl does not "
       "follow."},
      {"a redirect loop", "{}", "/r/loop.json",
       "Could not check for updates: the update server redirected the check more than 5 times."},
      {"a missing manifest", "{}", "/nothing-here",
       "Could not check for updates. The update server answered HTTP 404."},
      {"a server error", "{}", "/status/500", "Could not check for updates. The update server answered HTTP 500."},
      {"a service unavailable", "{}", "/status/503",
       "Could not check for updates. The update server answered HTTP 503."},
      {"a redirect that names no target", "{}", "/status/301",
       "Could not check for updates. The update server answered HTTP 301."},
      {"a temporary redirect that names no target", "{}", "/status/307",
       "Could not check for updates. The update server answered HTTP 307."},
      {"a not-modified answer to a plain request", "{}", "/status/304",
       "Could not check for updates. The update server answered HTTP 304."},
      {"an answer that breaks off", "{}", "/cut/latest.json",
       "Could not check for updates: the update server's answer broke off. Check your connection and try again."},
      {"no answer at all", "{}", unanswered, kCheckFailed},
  };
  for (const Case& c : cases) {
    server_.serve_manifest(c.manifest);
    UpdaterSettings pointed = settings();
    pointed.endpoints = {c.endpoint.starts_with("http:") ? c.endpoint : server_.url(c.endpoint)};
    auto [checked, refusal] = call(plugin_with(pointed), "check", Json::object());
    EXPECT_FALSE(checked) << c.name;
    EXPECT_EQ(refusal, c.refusal) << c.name;
  }
  EXPECT_EQ(elsewhere.requests(), 0);

  server_.publish("0.1.0", "old", signed_as("old", "0.1.0"));
  auto [older, answer] = call(plugin_with(settings()), "check", Json::object());
  ASSERT_TRUE(older) << answer;
  EXPECT_EQ(answer, (Json{{"older", true}, {"version", "0.1.0"}, {"currentVersion", "0.2.2"}}));
}

// A port on 127.0.0.1 whose connections the system completes and nobody ever answers: a server
// that takes the connection and sends nothing, not a byte of a status line.
class SilentServer {
 public:
  SilentServer() : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&address), length), 0);
    EXPECT_EQ(::listen(fd_, 16), 0);
    EXPECT_EQ(::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length), 0);
    port_ = ntohs(address.sin_port);
  }
  ~SilentServer() { ::close(fd_); }
  SilentServer(const SilentServer&) = delete;
  SilentServer& operator=(const SilentServer&) = delete;
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

 private:
  int fd_;
  int port_ = 0;
};

// The server was there and said nothing: neither a slow answer nor a connection problem.
TEST_F(UpdaterPlugin, SaysThatNothingCameFromAServerThatTookTheConnection) {
  const SilentServer silent;
  UpdaterSettings pointed = settings();
  pointed.endpoints = {silent.url("/latest.json")};
  auto [checked, check_refusal] = call(plugin_with(pointed), "check", {{"timeout", 1000}});
  EXPECT_FALSE(checked);
  EXPECT_EQ(check_refusal,
            "Could not check for updates: the update server took the connection but sent nothing. Try again later.");

  UpdaterSettings short_floor = settings();
  short_floor.download_floor_window = std::chrono::milliseconds(1'000);
  const Plugin updater = plugin_with(short_floor);
  const std::string payload = "#!/bin/sh\n# 0.3.0\n";
  server_.publish("0.3.0", payload, signed_as(payload), silent.url("/yorl-next"));
  auto [downloaded, refusal] = download(updater, check_offer(updater));
  EXPECT_FALSE(downloaded);
  EXPECT_EQ(refusal,
            "Could not download the update: its server took the connection but sent nothing. Try downloading again "
            "later.");
  EXPECT_TRUE(staged_files(dir_.path()).empty());
}

// Checks asked for while one runs wait for its answer instead of starting threads and
// requests of their own; each gets an id of its own; past a handful they are refused.
TEST_F(UpdaterPlugin, RunsOneCheckAtATimeAndSharesItsAnswer) {
  server_.publish("0.3.0", "next", signed_as("next"));
  const Plugin updater = plugin_with(settings());
  server_.hold_manifest(true);
  std::vector<std::shared_ptr<CommandAnswer>> waiting;
  waiting.push_back(start(updater, "check", Json::object()));
  server_.wait_for_manifest_requests(1);
  for (int i = 0; i < 8; ++i) waiting.push_back(start(updater, "check", Json::object()));
  auto [refused, sentence] = call(updater, "check", Json::object());
  EXPECT_FALSE(refused);
  EXPECT_EQ(sentence, "Yorl is already checking for updates. Wait for that check to finish.");
  server_.hold_manifest(false);
  std::set<std::uint64_t> rids;
  for (const auto& answer : waiting) {
    auto [found, offer] = settle(answer, "check");
    ASSERT_TRUE(found) << offer;
    EXPECT_EQ(offer["version"], "0.3.0");
    rids.insert(offer["rid"].get<std::uint64_t>());
  }
  EXPECT_EQ(rids.size(), waiting.size());
  EXPECT_EQ(server_.manifest_requests(), 1);
  // Once answered, the next check asks the server again.
  check_offer(updater);
  EXPECT_EQ(server_.manifest_requests(), 2);
}

// A package that trickles is ended below the floor with its own sentence, and frees the one
// download slot; its staged file goes with it.
TEST_F(UpdaterPlugin, EndsADownloadThatTricklesAndFreesTheSlot) {
  UpdaterSettings slow_floor = settings();
  slow_floor.download_floor_window = std::chrono::milliseconds(1'000);
  const Plugin updater = plugin_with(slow_floor);
  const std::string payload = "#!/bin/sh\n# 0.3.0\n";
  server_.publish("0.3.0", payload, signed_as(payload), server_.url("/trickle"));
  auto [downloaded, sentence] = download(updater, check_offer(updater));
  EXPECT_FALSE(downloaded);
  EXPECT_EQ(sentence,
            "The update was coming in too slowly (under 1 KiB/s for 1 second), so the download was stopped. Check "
            "your connection and try downloading again.");
  EXPECT_TRUE(staged_files(dir_.path()).empty());

  server_.publish("0.3.0", payload, signed_as(payload));
  auto [again, bytes_rid] = download(updater, check_offer(updater));
  EXPECT_TRUE(again) << bytes_rid;
  // The shipped floor, as the user reads it.
  EXPECT_EQ(updater::too_slow_sentence(UpdaterSettings{}.download_floor_bytes_per_second,
                                       UpdaterSettings{}.download_floor_window),
            "The update was coming in too slowly (under 1 KiB/s for 30 seconds), so the download was stopped. Check "
            "your connection and try downloading again.");
}

// Closing the update's id cancels its download: it answers so, its file is removed, and the
// slot is free for the next.
TEST_F(UpdaterPlugin, ClosingTheUpdateCancelsItsDownload) {
  const std::string payload = "#!/bin/sh\n# 0.3.0\n" + std::string(4096, 'x');
  server_.publish("0.3.0", payload, signed_as(payload));
  const Plugin updater = plugin_with(settings());
  const Plugin resources = plugins::resources(resources_);
  const Json offer = check_offer(updater);
  server_.hold(true);
  const auto running = start(updater, "download", {{"onEvent", {{"$yorlChannel", 1}}}, {"rid", offer["rid"]}});
  // Started: its file is staged.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (app_->channel(1).empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_FALSE(app_->channel(1).empty()) << "the download did not start";
  EXPECT_EQ(staged_files(dir_.path()).size(), 1U);
  EXPECT_TRUE(call(resources, "close", {{"rid", offer["rid"]}}).first);
  auto [done, sentence] = settle(running, "download");
  EXPECT_FALSE(done);
  EXPECT_EQ(sentence, "The update download was cancelled.");
  EXPECT_TRUE(staged_files(dir_.path()).empty());
  server_.hold(false);

  auto [again, bytes_rid] = download(updater, check_offer(updater), 2);
  EXPECT_TRUE(again) << bytes_rid;
}

// The process leaves without destructors: its exit removes a download that was never
// installed, and nothing is installed after it.
TEST_F(UpdaterPlugin, ExitingRemovesADownloadThatWasNotInstalled) {
  const std::string payload = "#!/bin/sh\n# 0.3.0\n";
  server_.publish("0.3.0", payload, signed_as(payload));
  const Plugin updater = plugin_with(settings());
  const Json offer = check_offer(updater);
  auto [downloaded, bytes_rid] = download(updater, offer);
  ASSERT_TRUE(downloaded) << bytes_rid;
  ASSERT_EQ(staged_files(dir_.path()).size(), 1U);
  ASSERT_TRUE(updater.on_exit_requested);
  EXPECT_FALSE(updater.on_exit_requested(AppHandle(app_), 0)) << "the exit is not held back";
  EXPECT_TRUE(staged_files(dir_.path()).empty());
  EXPECT_FALSE(call(updater, "install", {{"updateRid", offer["rid"]}, {"bytesRid", bytes_rid}}).first);
  EXPECT_EQ(installed_text(), "installed program 0.2.2");
}

}  // namespace
