// The URL loader against real HTTP servers on 127.0.0.1: redirects, the byte budget, status
// answers, the document limit, the private-address rule (directly and through a proxy) and
// the time limits.

#include "importing/url_source.h"
#include "http/loopback.h"
#include "importing/await.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <optional>

#include <poll.h>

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
    // Held until the test opens the gate (a long while at most): past any limit of the test's.
    routes.Get("/stall", [this](const httplib::Request&, httplib::Response& response) {
      gate_.wait(60s);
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

// A TCP socket listening on 127.0.0.1 at a port of the system's choosing, given back in `port`.
int loopback_listener(int backlog, int& port) {
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  EXPECT_EQ(::listen(listener, backlog), 0);
  socklen_t length = sizeof(address);
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
  port = ntohs(address.sin_port);
  return listener;
}

// A forwarding HTTP proxy on 127.0.0.1: takes an absolute-form request ("GET http://h:p/x"),
// asks the origin for it over a connection of its own and relays the answer. One exchange a
// connection, served in turn.
class ForwardingProxy {
 public:
  ForwardingProxy() {
    listener_ = loopback_listener(16, port_);
    thread_ = std::thread([this] { serve(); });
  }
  ~ForwardingProxy() {
    stop_ = true;
    thread_.join();
    ::close(listener_);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  int forwarded() const { return forwarded_; }

 private:
  void serve() {
    while (!stop_) {
      pollfd ready{listener_, POLLIN, 0};
      if (::poll(&ready, 1, 20) <= 0) continue;
      const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      relay(client);
      ::close(client);
    }
  }
  void relay(int client) {
    std::string head;
    char chunk[4096];
    while (head.find("\r\n\r\n") == std::string::npos) {
      const ssize_t got = ::recv(client, chunk, sizeof(chunk), 0);
      if (got <= 0) return;
      head.append(chunk, static_cast<std::size_t>(got));
    }
    // "GET http://127.0.0.1:PORT/path HTTP/1.1"
    const std::size_t target = head.find(" http://");
    if (target == std::string::npos) return;
    const std::size_t authority = target + 8;
    const std::size_t path = head.find('/', authority);
    const std::size_t colon = head.find(':', authority);
    const std::size_t version = head.find(' ', path);
    if (path == std::string::npos || colon == std::string::npos || colon > path || version == std::string::npos) return;
    sockaddr_in origin{};
    origin.sin_family = AF_INET;
    origin.sin_port = htons(static_cast<std::uint16_t>(std::stoi(head.substr(colon + 1, path - colon - 1))));
    if (::inet_pton(AF_INET, head.substr(authority, colon - authority).c_str(), &origin.sin_addr) != 1) return;
    const int upstream = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (::connect(upstream, reinterpret_cast<sockaddr*>(&origin), sizeof(origin)) == 0) {
      ++forwarded_;
      const std::string request = "GET " + head.substr(path, version - path) +
                                  " HTTP/1.1\r\nHost: " + head.substr(authority, path - authority) +
                                  "\r\nConnection: close\r\n\r\n";
      ::send(upstream, request.data(), request.size(), MSG_NOSIGNAL);
      for (ssize_t got; (got = ::recv(upstream, chunk, sizeof(chunk), 0)) > 0;)
        ::send(client, chunk, static_cast<std::size_t>(got), MSG_NOSIGNAL);
    }
    ::close(upstream);
  }

  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> forwarded_{0};
  std::thread thread_;
};

// Sets an environment variable for one scope, and puts back what was there.
class ScopedEnvironment {
 public:
  ScopedEnvironment(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedEnvironment() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST_F(UrlSource, BehindAProxyTheTargetsAddressIsJudged) {
  LoopbackServer inside;
  inside.routes().Get("/doc", [](const httplib::Request&, httplib::Response& response) {
    response.set_content("{}", "application/json");
  });
  inside.routes().Get("/root", [&](const httplib::Request&, httplib::Response& response) {
    response.set_content(root_referencing({url("/doc")}), "application/json");
  });
  inside.start();
  ForwardingProxy proxy;
  // The proxy and `inside` are private; only the main server's port stands in for a public host.
  const int public_port = server_.port();
  FetchLimits limits;
  limits.restricted_rule = [public_port](const sockaddr* address) {
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(address);
    if (address->sa_family == AF_INET && ntohs(v4->sin_port) == public_port) return false;
    return is_restricted_address(address);
  };
  ScopedEnvironment http_proxy("http_proxy", proxy.url());
  ScopedEnvironment all_proxy("all_proxy", std::nullopt);
  ScopedEnvironment no_proxy("no_proxy", std::nullopt);
  ScopedEnvironment no_proxy_upper("NO_PROXY", std::nullopt);

  // A public root reaches the public server through the proxy.
  root_ = root_referencing({url("/doc")});
  EXPECT_EQ(answer(load(url("/root"), limits)), "loaded 2");
  EXPECT_EQ(proxy.forwarded(), 2);
  // It may not lead to a private address, by reference or by redirect, though every
  // connection is the proxy's.
  root_ = root_referencing({inside.url("/doc")});
  EXPECT_EQ(answer(load(url("/root"), limits)), kRestricted);
  away_ = inside.url("/doc");
  EXPECT_EQ(answer(load(url("/away"), limits)), kRestricted);
  EXPECT_EQ(proxy.forwarded(), 4);  // the two roots; nothing of `inside` was asked for
  // A private root may go on to public and private addresses.
  EXPECT_EQ(answer(load(inside.url("/root"), limits)), "loaded 2");
  EXPECT_EQ(proxy.forwarded(), 6);

  // A host that no_proxy names is reached directly, and judged by its connection.
  {
    ScopedEnvironment bypass("no_proxy", "example.test, 127.0.0.0/8");
    root_ = root_referencing({inside.url("/doc")});
    EXPECT_EQ(answer(load(url("/root"), limits)), kRestricted);
    EXPECT_EQ(answer(load(inside.url("/root"), limits)), "loaded 2");
    EXPECT_EQ(proxy.forwarded(), 6);
  }
}

TEST(ImportProxy, ChosenFromTheEnvironmentAsLibcurlWould) {
  ScopedEnvironment http_proxy("http_proxy", "http://p1:3128");
  ScopedEnvironment http_upper("HTTP_PROXY", "http://ignored:1");
  ScopedEnvironment https_proxy("https_proxy", std::nullopt);
  ScopedEnvironment https_upper("HTTPS_PROXY", "http://p2:3128");
  ScopedEnvironment all_proxy("all_proxy", std::nullopt);
  ScopedEnvironment all_upper("ALL_PROXY", "socks5h://p3:1080");
  ScopedEnvironment no_proxy("no_proxy", ".internal.test, 10.0.0.0/8 ::1,exact.test.");
  ScopedEnvironment no_upper("NO_PROXY", "*");
  const auto proxy_for = [](const char* text) {
    auto url = support::parse_url(text);
    EXPECT_TRUE(url) << text;
    return url ? environment_proxy(*url).value_or("direct") : "";
  };
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"http://example.com/", "http://p1:3128"},    {"https://example.com/", "http://p2:3128"},
      {"http://internal.test/", "direct"},          {"http://a.b.internal.test./", "direct"},
      {"http://xinternal.test/", "http://p1:3128"}, {"http://exact.test/", "direct"},
      {"http://sub.exact.test/", "direct"},         {"http://10.9.8.7/", "direct"},
      {"http://11.0.0.1/", "http://p1:3128"},       {"http://[::1]/", "direct"},
      {"http://[::2]/", "http://p1:3128"},
  };
  for (const auto& [url, expected] : cases) EXPECT_EQ(proxy_for(url), expected) << url;
  {
    ScopedEnvironment none("http_proxy", std::nullopt);
    EXPECT_EQ(proxy_for("http://example.com/"), "socks5h://p3:1080");
  }
  {
    ScopedEnvironment none("no_proxy", std::nullopt);
    EXPECT_EQ(proxy_for("http://example.com/"), "direct");  // NO_PROXY "*"
  }
}

// A listening socket whose queue of unaccepted connections is full: a further connection
// attempt is never answered.
class Unanswering {
 public:
  Unanswering() {
    listener_ = loopback_listener(0, port_);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port_));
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
