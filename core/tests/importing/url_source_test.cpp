// The URL loader against real HTTP servers on 127.0.0.1: redirects, the byte budget, status
// answers, the document limit, the private-address rule and the time limits.

#include "importing/url_source.h"
#include "http/loopback.h"
#include "importing/await.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace yorl::importing {
namespace {

using http::test::LoopbackServer;
using test::run;
using namespace std::chrono_literals;

constexpr std::string_view kUnreachable = "The import URL could not be reached.";
constexpr std::string_view kRestricted =
    "A document imported from a public address may not lead to a private or local network address.";

std::expected<LoadedSource, std::string> load(const std::string& url, FetchLimits limits = {}) {
  ImportSource source;
  source.kind = ImportSource::Kind::url;
  source.url = url;
  return run(load_url(std::move(source), std::move(limits)));
}

std::string answer(const std::expected<LoadedSource, std::string>& loaded) {
  return loaded ? "loaded " + std::to_string(loaded->documents_by_key.size()) : loaded.error();
}

// Holds stalled handlers until the test ends, so that the server stops at once.
class Gate {
 public:
  ~Gate() { open(); }
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    opened_.notify_all();
  }
  void wait(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    opened_.wait_for(lock, limit, [&] { return open_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable opened_;
  bool open_ = false;
};

// An OpenAPI root whose references name `paths` on the same server.
std::string root_referencing(const std::vector<std::string>& paths) {
  std::string refs;
  for (const auto& path : paths) refs += std::string(refs.empty() ? "" : ",") + R"({"$ref":")" + path + R"("})";
  return R"({"openapi":"3.0.0","x-parts":[)" + refs + "]}";
}

class UrlSource : public ::testing::Test {
 protected:
  void SetUp() override {
    auto& routes = server_.routes();
    // /hop/N redirects to /hop/N-1; /hop/0 is the document.
    routes.Get(R"(/hop/(\d+))", [](const httplib::Request& request, httplib::Response& response) {
      const int left = std::stoi(request.matches[1]);
      if (left == 0) {
        response.set_content(R"({"openapi":"3.0.0"})", "application/json");
        return;
      }
      response.status = 302;
      response.set_header("Location", "/hop/" + std::to_string(left - 1));
    });
    routes.Get(R"(/status/(\d+))", [](const httplib::Request& request, httplib::Response& response) {
      response.status = std::stoi(request.matches[1]);
    });
    routes.Get("/latin1", [](const httplib::Request&, httplib::Response& response) {
      response.set_content("{\"a\":\"caf\xe9\"}", "application/json");
    });
    routes.Get("/deep", [](const httplib::Request&, httplib::Response& response) {
      response.set_content(std::string(100'000, '['), "application/json");
    });
    routes.Get("/doc", [this](const httplib::Request&, httplib::Response& response) {
      ++fetched_;
      response.set_content("{}", "application/json");
    });
    routes.Get("/text", [this](const httplib::Request&, httplib::Response& response) {
      response.set_content(text_, "application/json");
    });
    // The same text, without a declared length.
    routes.Get("/chunked", [this](const httplib::Request&, httplib::Response& response) {
      response.set_chunked_content_provider("application/json", [this](std::size_t offset, httplib::DataSink& sink) {
        if (offset < text_.size()) {
          const std::size_t piece = std::min<std::size_t>(1 << 20, text_.size() - offset);
          sink.write(text_.data() + offset, piece);
        } else {
          sink.done();
        }
        return true;
      });
    });
    routes.Get("/root", [this](const httplib::Request&, httplib::Response& response) {
      response.set_content(root_, "application/json");
    });
    routes.Get("/away", [this](const httplib::Request&, httplib::Response& response) { response.set_redirect(away_); });
    routes.Get("/stall", [this](const httplib::Request&, httplib::Response& response) {
      gate_.wait(5s);
      response.set_content("{}", "application/json");
    });
    server_.start();
  }

  std::string url(const std::string& path) const { return server_.url(path); }

  LoopbackServer server_;
  Gate gate_;
  // Set while the server is idle between loads.
  std::string text_;
  std::string root_;
  std::string away_;
  std::atomic<int> fetched_{0};
};

TEST_F(UrlSource, RedirectsStatusesAndBodies) {
  struct Case {
    std::string path;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"/hop/10", "loaded 1"},
      {"/hop/11", std::string(kUnreachable)},
      {"/status/404", "The import URL returned HTTP 404."},
      {"/status/500", "The import URL returned HTTP 500."},
      {"/status/204", "loaded 1"},  // an empty text is an empty document
      {"/latin1", "The import URL must return UTF-8 JSON or YAML."},
      {"/deep", "The import source is not valid JSON or YAML."},
  };
  for (const Case& c : cases) EXPECT_EQ(answer(load(url(c.path))), c.expected) << c.path;

  auto redirected = load(url("/hop/3"));
  ASSERT_TRUE(redirected) << redirected.error();
  // The document keeps the address that was asked for.
  EXPECT_EQ(redirected->root_key, url("/hop/3"));
  EXPECT_EQ(redirected->display_name, "3");
}

TEST_F(UrlSource, AddressesAreCheckedBeforeAnyFetch) {
  EXPECT_EQ(load("ftp://127.0.0.1/x").error(), "Import URLs must use HTTP or HTTPS.");
  EXPECT_EQ(load("127.0.0.1/x").error(), "Enter a valid HTTP or HTTPS import URL.");
  EXPECT_EQ(load("http://user:secret@127.0.0.1:" + std::to_string(server_.port()) + "/doc").error(),
            "Import URLs may not contain a user name or password.");
  EXPECT_EQ(fetched_, 0);
  EXPECT_TRUE(load("HTTP://127.0.0.1:" + std::to_string(server_.port()) + "/doc"));
}

TEST_F(UrlSource, RootAtExactlyTheBudgetAndAReferenceOneByteOver) {
  text_ = std::string(kByteBudget - 19, ' ') + R"({"openapi":"3.0.0"})";
  ASSERT_EQ(text_.size(), kByteBudget);
  for (const char* path : {"/text", "/chunked"}) EXPECT_EQ(answer(load(url(path))), "loaded 1") << path;

  // The root takes part of the budget; the referenced text gets the rest exactly, then one more.
  for (const char* path : {"/text", "/chunked"}) {
    root_ = root_referencing({path});
    const std::size_t rest = kByteBudget - root_.size();
    text_ = std::string(rest - 2, ' ') + "{}";
    EXPECT_EQ(answer(load(url("/root"))), "loaded 2") << path;
    text_ += " ";
    EXPECT_EQ(answer(load(url("/root"))), kTooLarge) << path;
  }
}

TEST_F(UrlSource, ReferencedDocumentsUpToTheLimit) {
  std::vector<std::string> paths;
  for (int i = 1; i < 256; ++i) paths.push_back("/doc?n=" + std::to_string(i));
  root_ = root_referencing(paths);
  auto loaded = load(url("/root"));
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ(loaded->documents_by_key.size(), 256u);
  EXPECT_EQ(fetched_, 255);

  // A 257th document: refused before any document of that pass is fetched.
  fetched_ = 0;
  paths.push_back("/doc?n=256");
  root_ = root_referencing(paths);
  EXPECT_EQ(load(url("/root")).error(), "The import source contains too many referenced documents.");
  EXPECT_EQ(fetched_, 0);
}

// A second loopback server stands for a private address; the first, through the test-only
// rule, for a public one.
TEST_F(UrlSource, APublicRootMayNotLeadToAPrivateAddress) {
  LoopbackServer inside;
  inside.routes().Get("/doc", [](const httplib::Request&, httplib::Response& response) {
    response.set_content("{}", "application/json");
  });
  inside.routes().Get("/root", [&](const httplib::Request&, httplib::Response& response) {
    response.set_content(root_referencing({url("/doc")}), "application/json");
  });
  inside.start();
  const int public_port = server_.port();
  FetchLimits limits;
  limits.restricted_rule = [public_port](const sockaddr* address) {
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(address);
    if (address->sa_family == AF_INET && ntohs(v4->sin_port) == public_port) return false;
    return is_restricted_address(address);
  };

  root_ = root_referencing({inside.url("/doc")});
  EXPECT_EQ(load(url("/root"), limits).error(), kRestricted);
  away_ = inside.url("/doc");
  EXPECT_EQ(load(url("/away"), limits).error(), kRestricted);

  // A root on a private address may reach other private and public addresses.
  EXPECT_EQ(answer(load(inside.url("/root"), limits)), "loaded 2");
  // The product's own rule: every loopback address is private, so both roots may go on.
  EXPECT_EQ(answer(load(url("/root"))), "loaded 2");
}

// A listening socket whose queue of unaccepted connections is full: a further connection
// attempt is never answered.
class Unanswering {
 public:
  Unanswering() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    EXPECT_EQ(::listen(listener_, 0), 0);
    socklen_t length = sizeof(address);
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    for (int i = 0; i < 4; ++i) {
      const int filler = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
      (void)::connect(filler, reinterpret_cast<sockaddr*>(&address), sizeof(address));
      fillers_.push_back(filler);
    }
    std::this_thread::sleep_for(100ms);
  }
  ~Unanswering() {
    for (const int filler : fillers_) ::close(filler);
    ::close(listener_);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

 private:
  int listener_ = -1;
  int port_ = 0;
  std::vector<int> fillers_;
};

TEST_F(UrlSource, EachTimeLimitHasItsOwnMessage) {
  {
    Unanswering silent;
    FetchLimits limits;
    limits.connect = 300ms;
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(load(silent.url(), limits).error(), "Connecting to the import URL took longer than 300 milliseconds.");
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  }
  {
    FetchLimits limits;
    limits.document = 300ms;
    EXPECT_EQ(load(url("/stall"), limits).error(), "An import document took longer than 300 milliseconds to download.");
  }
  {
    // Each document within its own limit, the import as a whole not.
    FetchLimits limits;
    limits.overall = 300ms;
    EXPECT_EQ(load(url("/stall"), limits).error(), "The URL import took longer than 300 milliseconds in all.");
  }
  gate_.open();
}

}  // namespace
}  // namespace yorl::importing
