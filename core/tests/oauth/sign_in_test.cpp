#include "oauth/sign_in.h"

#include <httplib.h>

#include <atomic>
#include <cerrno>
#include <thread>

namespace yorl::oauth::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const std::pair<bool, Json> kCanceled{false, "Authorization canceled."};

TEST_F(SignIn, StrayRequestsGetTheInvalidPageAndTheWaitGoesOn) {
  auto call = waiting();
  const std::vector<std::string> strays = {
      get("/oauth/callback?code=abc", port_),                      // no state
      get("/oauth/callback?state=forged&code=abc", port_),         // wrong state
      get("/oauth/callback?state=s-1&state=s-1&code=abc", port_),  // doubled state
      get("/favicon.ico", port_),                                  // another path
      get("http://localhost:" + std::to_string(port_) + "/oauth/callback?state=s-1&code=abc", port_),
      "POST /oauth/callback?state=s-1&code=abc HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc",
      "HEAD /oauth/callback?state=s-1&code=abc HTTP/1.1\r\n\r\n",
      "get /oauth/callback?state=s-1&code=abc HTTP/1.1\r\n\r\n",
      "\r\n\r\n",
      "GET\r\n\r\n",
  };
  for (const std::string& stray : strays) {
    EXPECT_EQ(round_trip(port_, stray), kStray) << stray;
    EXPECT_FALSE(call->answered()) << stray;
  }
  // A connection that closes before sending anything still gets the page offered, and the
  // listener keeps going.
  ::close(connect_loopback(port_));

  EXPECT_EQ(round_trip(port_, get("/oauth/callback?state=s-1&code=the%20code", port_)), kDone);
  EXPECT_EQ(call->wait(), (std::pair<bool, Json>{true, "the code"}));
  EXPECT_EQ(sessions(), 0u);
  EXPECT_TRUE(port_free());
}

TEST_F(SignIn, ACallbackWithTheRightStateButNoUsableCodeEndsTheSignIn) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/oauth/callback?state=s-1&error=access_denied&code=abc", "Authorization was declined by the provider."},
      {"/oauth/callback?state=s-1&code=", "The provider did not return an authorization code."},
      {"http://[::1/oauth/callback?state=s-1", "Invalid callback."},
  };
  for (const auto& [target, sentence] : cases) {
    browser_.on_open = nullptr;
    auto call = waiting();
    EXPECT_EQ(round_trip(port_, get(target, port_)), kFailed) << target;
    EXPECT_EQ(call->wait(), (std::pair<bool, Json>{false, sentence})) << target;
    EXPECT_TRUE(port_free()) << target;
  }
}

// A case about several connections at once has to be played within the 2 seconds a connection
// has for its head: past them, the limit closes connections whatever the listener chose. An
// attempt that a busy machine stretched past the limit, and whose outcome the limit could
// explain, proves nothing and is played again; the last one is judged as it came out, so a
// listener that waits for the limit, late every time, fails.
constexpr int kAttempts = 6;

// The moment a connection is made, taken before it is: the listener's limit for it cannot end
// before this moment and two seconds.
Clock::time_point before_connecting() { return Clock::now(); }

TEST_F(SignIn, ASilentConnectionIsClosedAfterTwoSecondsWithoutHoldingOthersBack) {
  auto call = waiting();
  for (int attempt = 1;; ++attempt) {
    const auto opened = before_connecting();
    const int silent = connect_loopback(port_);
    ASSERT_GE(silent, 0);
    std::atomic<bool> silent_closed = false;
    Clock::time_point silent_closed_at;
    std::string silent_reply;
    std::thread reader([&] {
      silent_reply = read_all(silent);
      silent_closed_at = Clock::now();
      silent_closed = true;
    });
    std::this_thread::sleep_for(100ms);
    // Served beside the silent one, which is still open when this request has its page.
    EXPECT_EQ(round_trip(port_, get("/favicon.ico", port_)), kStray);
    const bool silent_open = !silent_closed;
    const bool in_time = Clock::now() - opened < kConnectionLimit;
    reader.join();
    ::close(silent);
    EXPECT_EQ(silent_reply, "");  // closed without a reply
    EXPECT_GE(silent_closed_at - opened, kConnectionLimit);
    EXPECT_LT(silent_closed_at - opened, 8s);
    if (!silent_open && !in_time && attempt < kAttempts) continue;
    EXPECT_TRUE(silent_open) << "the request waited for the silent connection";
    break;
  }

  EXPECT_FALSE(call->answered());
  EXPECT_EQ(round_trip(port_, get("/oauth/callback?state=s-1&code=abc", port_)), kDone);
  EXPECT_EQ(call->wait(), (std::pair<bool, Json>{true, "abc"}));
}

// What any other program on the machine can do to the port: keep a hundred connections open
// without a word, and a score more sending a byte now and then. The provider's redirect is
// still answered at once, not after the connections ahead of it had their 2 seconds each.
TEST_F(SignIn, IdleAndTricklingConnectionsDoNotKeepTheRedirectOut) {
  for (int attempt = 1;; ++attempt) {
    auto call = waiting();
    std::vector<int> idle;
    for (int i = 0; i < 100; ++i) {
      idle.push_back(connect_loopback(port_));
      ASSERT_GE(idle.back(), 0);
    }
    std::vector<int> trickling;
    Clock::time_point newest_opened;
    for (int i = 0; i < 20; ++i) {
      newest_opened = before_connecting();
      trickling.push_back(connect_loopback(port_));
      ASSERT_GE(trickling.back(), 0);
    }
    std::atomic<bool> stop = false;
    std::thread trickle([&] {
      const std::string head = "GET /favicon.ico HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) + "\r\n\r\n";
      for (std::size_t at = 0; !stop && at < head.size(); ++at) {
        for (const int fd : trickling) ::send(fd, &head[at], 1, MSG_NOSIGNAL);
        std::this_thread::sleep_for(100ms);
      }
    });
    std::this_thread::sleep_for(200ms);

    // A stray request is answered beside them all: the newest trickling connection, which has
    // not had its 2 seconds yet, is still open once the stray has its page.
    EXPECT_EQ(round_trip(port_, get("/favicon.ico", port_)), kStray);
    char byte = 0;
    const ssize_t witness = ::recv(trickling.back(), &byte, 1, MSG_DONTWAIT);
    const int witness_error = errno;
    const bool witness_in_time = Clock::now() - newest_opened < kConnectionLimit;

    const auto sent = Clock::now();
    const std::string reply = round_trip(port_, get("/oauth/callback?state=s-1&code=through", port_));
    const auto answered = Clock::now();
    stop = true;
    trickle.join();
    const bool witness_open = witness == -1 && witness_error == EAGAIN;
    if (((!witness_open && !witness_in_time) || answered - sent >= kConnectionLimit) && attempt < kAttempts) {
      cancel("session-1");
      call->wait();
      for (const int fd : idle) ::close(fd);
      for (const int fd : trickling) ::close(fd);
      continue;
    }
    EXPECT_EQ(witness, -1);
    EXPECT_EQ(witness_error, EAGAIN);
    EXPECT_EQ(reply, kDone);
    EXPECT_LT(answered - sent, kConnectionLimit) << "one connection's limit passed before the redirect was served";
    EXPECT_EQ(call->wait(), (std::pair<bool, Json>{true, "through"}));
    // Ending the sign-in closed what was still open, without a reply.
    EXPECT_EQ(read_all(trickling.back()), "");
    for (const int fd : idle) ::close(fd);
    for (const int fd : trickling) ::close(fd);
    EXPECT_TRUE(port_free());
    break;
  }
}

// How many of `fds` the listener has closed, waiting up to `limit` for `wanted` of them.
std::size_t wait_closed(const std::vector<int>& fds, std::size_t wanted, std::chrono::milliseconds limit) {
  const auto until = Clock::now() + limit;
  for (;;) {
    std::size_t closed = 0;
    for (const int fd : fds) {
      char byte = 0;
      if (::recv(fd, &byte, 1, MSG_DONTWAIT | MSG_PEEK) == 0) ++closed;
    }
    if (closed >= wanted || Clock::now() >= until) return closed;
    std::this_thread::sleep_for(5ms);
  }
}

// The browser's connection sends its request line, and before the rest of its head arrives forty
// more connections are opened, silent or with a line of their own. Room is made for them among
// those that have not sent this callback's line: the redirect is kept and answered.
TEST_F(SignIn, ARedirectWhoseFirstLineHasArrivedIsKeptWhenConnectionsCrowdIn) {
  struct Case {
    const char* what;
    std::string sends;
  };
  const std::vector<Case> cases = {
      {"silent", ""},
      {"a stray first line", "GET /favicon.ico HTTP/1.1\r\n"},
      {"the callback's path with a forged state", "GET /oauth/callback?state=forged&code=x HTTP/1.1\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (int attempt = 1;; ++attempt) {
      auto call = waiting();
      const auto opened = before_connecting();
      const int redirect = connect_loopback(port_);
      ASSERT_GE(redirect, 0);
      send_all(redirect, "GET /oauth/callback?state=s-1&code=kept HTTP/1.1\r\n");
      // A whole request on a later connection is answered once the listener has read what arrived
      // before it, the redirect's first line included.
      ASSERT_EQ(round_trip(port_, get("/favicon.ico", port_)), kStray);

      std::vector<int> crowd;
      for (int i = 0; i < 40; ++i) {
        crowd.push_back(connect_loopback(port_));
        ASSERT_GE(crowd.back(), 0);
        if (!c.sends.empty()) send_all(crowd.back(), c.sends);
      }
      // 41 connections at a bound of 32: nine of the crowd make room.
      const std::size_t room = 41 - yorl::oauth::kMaxConnections;
      const std::size_t closed = wait_closed(crowd, room, 10s);

      send_all(redirect, "Host: 127.0.0.1:" + std::to_string(port_) + "\r\n\r\n");
      const std::string reply = read_all(redirect);
      const bool in_time = Clock::now() - opened < kConnectionLimit;
      ::close(redirect);
      for (const int fd : crowd) ::close(fd);
      if (!in_time && (closed != room || reply != kDone) && attempt < kAttempts) {
        cancel("session-1");
        call->wait();
        continue;
      }
      EXPECT_EQ(closed, room);
      EXPECT_EQ(reply, kDone);
      EXPECT_EQ(call->wait(), (std::pair<bool, Json>{true, "kept"}));
      EXPECT_TRUE(port_free());
      break;
    }
  }
}

// A page of another site whose name was rebound to 127.0.0.1 sends its own name as Host; the
// callback is only the request addressed to 127.0.0.1 at the callback's port.
TEST_F(SignIn, ACallbackAddressedToAnotherHostIsRefused) {
  auto call = waiting();
  const std::string port = std::to_string(port_);
  const std::string target = "/oauth/callback?state=s-1&code=rebound";
  const auto head = [&](const std::string& headers) { return "GET " + target + " HTTP/1.1\r\n" + headers + "\r\n"; };
  const std::vector<std::string> refused = {
      head("Host: attacker.example:" + port + "\r\n"),
      head("Host: localhost:" + port + "\r\n"),
      head("Host: 127.0.0.1\r\n"),
      head("Host: 127.0.0.1:" + std::to_string(port_ == 65535 ? 1 : port_ + 1) + "\r\n"),
      head("Host: 127.0.0.1:" + port + ".attacker.example\r\n"),
      head("Accept: */*\r\n"),  // no Host at all
      head("Host: 127.0.0.1:" + port + "\r\nHost: attacker.example\r\n"),
      head("X-Host: 127.0.0.1:" + port + "\r\n"),
      // After the blank line it is a body, not a header.
      "GET " + target + " HTTP/1.1\r\nHost: attacker.example\r\n\r\nHost: 127.0.0.1:" + port + "\r\n\r\n",
      // An absolute-form target does not stand in for the header.
      "GET http://127.0.0.1:" + port + target + " HTTP/1.1\r\nHost: attacker.example\r\n\r\n",
  };
  for (const std::string& request : refused) {
    EXPECT_EQ(round_trip(port_, request), kStray) << request;
    EXPECT_FALSE(call->answered()) << request;
  }
  // Header names are not case-sensitive, and white space around the value is not part of it.
  EXPECT_EQ(round_trip(port_, head("accept: */*\r\nHOST: \t127.0.0.1:" + port + " \r\n")), kDone);
  EXPECT_EQ(call->wait(), (std::pair<bool, Json>{true, "rebound"}));
}

// The 2 seconds cover the whole head, not each read: a peer that keeps sending a byte now and
// then is cut off as surely as a silent one.
TEST_F(SignIn, AHeadThatTricklesInIsClosedAtTheSameLimit) {
  auto call = waiting();
  const auto opened = before_connecting();
  const int slow = connect_loopback(port_);
  ASSERT_GE(slow, 0);
  std::atomic<bool> closed = false;
  std::thread trickle([&] {
    const std::string head =
        "GET /oauth/callback?state=s-1&code=slow HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) + "\r\n\r\n";
    for (const char c : head) {
      if (closed || ::send(slow, &c, 1, MSG_NOSIGNAL) != 1) return;
      std::this_thread::sleep_for(150ms);
    }
  });
  const std::string reply = read_all(slow);
  const auto ended = Clock::now();
  closed = true;
  trickle.join();
  ::close(slow);

  EXPECT_EQ(reply, "");
  EXPECT_GE(ended - opened, kConnectionLimit);
  EXPECT_LT(ended - opened, 8s);
  EXPECT_FALSE(call->answered());
  EXPECT_EQ(round_trip(port_, get("/oauth/callback?state=s-1&code=quick", port_)), kDone);
  EXPECT_EQ(call->wait(), (std::pair<bool, Json>{true, "quick"}));
}

TEST_F(SignIn, AnEndlessHeadIsCutAndJudgedByItsFirstLine) {
  auto call = waiting();
  // 20,000 bytes with no blank line: the listener stops reading and answers what it has.
  const std::string host = "Host: 127.0.0.1:" + std::to_string(port_) + "\r\n";
  std::string head = "GET /favicon.ico HTTP/1.1\r\n" + host + "X-Long: " + std::string(20'000, 'a');
  EXPECT_EQ(round_trip(port_, head), kStray);
  EXPECT_FALSE(call->answered());
  head = "GET /oauth/callback?state=s-1&code=long HTTP/1.1\r\n" + host + "X-Long: " + std::string(20'000, 'a');
  EXPECT_EQ(round_trip(port_, head), kDone);
  EXPECT_EQ(call->wait(), (std::pair<bool, Json>{true, "long"}));
}

TEST_F(SignIn, ABusyPortAnswersAtOnceWithoutOpeningTheBrowser) {
  // Another program listening on the port, with no socket options of its own.
  const int other = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(other, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  ASSERT_EQ(::listen(other, 1), 0);
  socklen_t length = sizeof(address);
  ::getsockname(other, reinterpret_cast<sockaddr*>(&address), &length);
  port_ = ntohs(address.sin_port);
  auto call = authorize("https://id.example/authorize", callback(), "s-1");
  EXPECT_EQ(call->wait(), (std::pair<bool, Json>{false,
                                                 "Callback port is unavailable. Choose another port and register "
                                                 "that callback with the provider."}));
  EXPECT_TRUE(browser_.opened().empty());
  EXPECT_EQ(sessions(), 0u);
  ::close(other);
}

TEST_F(SignIn, TheUrlsAreCheckedBeforeAnythingListens) {
  port_ = free_port();
  const std::string https_rule = "Authorization URL must use HTTPS (HTTP is allowed for local development).";
  const std::string callback_rule = "Callback must use http://127.0.0.1:<port>/<path>, without a query or fragment.";
  const std::string port = std::to_string(port_);
  const std::vector<std::tuple<std::string, std::string, std::string>> refused = {
      {"http://id.example/authorize", callback(), https_rule},
      {"http://10.0.0.5:9000/authorize", callback(), https_rule},
      {"http://[::2]/authorize", callback(), https_rule},
      {"nothing", callback(), "Enter a valid HTTP or HTTPS URL."},
      {"https://u:p@id.example/", callback(), "Use the Auth tab for credentials instead of putting them in the URL."},
      {"https://id.example/", "http://localhost:" + port + "/cb", callback_rule},
      {"https://id.example/", "http://127.0.0.1/cb", callback_rule},
      {"https://id.example/", "http://127.0.0.1:80/cb", callback_rule},
      {"https://id.example/", callback("/cb?x=1"), callback_rule},
      {"https://id.example/", "http://127.0.0.1:0/cb", std::string(kCallbackPortZero)},
  };
  for (const auto& [authorization, redirect, sentence] : refused) {
    EXPECT_EQ(authorize(authorization, redirect, "s")->wait(), (std::pair<bool, Json>{false, sentence}))
        << authorization << " " << redirect;
  }
  EXPECT_TRUE(browser_.opened().empty());
  EXPECT_EQ(sessions(), 0u);

  // Plain HTTP is fine for a provider on this machine; the browser gets the URL as parsed.
  browser_.on_open = [this](const std::string&) { cancel("local"); };
  for (const std::string host : {"localhost:3000", "127.0.0.1", "[::1]:8080", "LOCALHOST"}) {
    const auto call = authorize("http://" + host + "/auth?a=b c", callback(), "s", "local");
    EXPECT_EQ(call->wait(), kCanceled) << host;
  }
  EXPECT_EQ(browser_.opened(),
            (std::vector<std::string>{"http://localhost:3000/auth?a=b%20c", "http://127.0.0.1/auth?a=b%20c",
                                      "http://[::1]:8080/auth?a=b%20c", "http://localhost/auth?a=b%20c"}));
}

TEST_F(SignIn, CancelEndsTheWaitAndClosesTheListener) {
  auto call = waiting();
  cancel("someone-else");
  EXPECT_FALSE(call->answered());
  cancel("session-1");
  EXPECT_EQ(call->wait(), kCanceled);
  EXPECT_EQ(sessions(), 0u);
  // The provider's late redirect finds nobody listening.
  EXPECT_EQ(connect_loopback(port_), -1);
}

TEST_F(SignIn, ACancelBeforeTheSignInRegistersIsLost) {
  cancel("session-1");
  auto call = waiting();
  EXPECT_EQ(round_trip(port_, get("/oauth/callback?state=s-1&code=abc", port_)), kDone);
  EXPECT_EQ(call->wait(), (std::pair<bool, Json>{true, "abc"}));
}

TEST_F(SignIn, NoCallbackWithinTheLimitTimesOutAndFreesThePort) {
  callbacks_->wait_limit = 300ms;
  auto call = waiting();
  EXPECT_EQ(call->wait(), (std::pair<bool, Json>{false, "Authorization timed out. Try again."}));
  EXPECT_TRUE(port_free());
  EXPECT_EQ(sessions(), 0u);
}

TEST_F(SignIn, ABrowserThatCannotOpenEndsTheSignIn) {
  browser_.fail = true;
  port_ = free_port();
  auto call = authorize("https://id.example/authorize", callback(), "s-1");
  EXPECT_EQ(call->wait(), (std::pair<bool, Json>{false, "Could not open the system browser."}));
  EXPECT_TRUE(port_free());
  EXPECT_EQ(sessions(), 0u);
}

TEST_F(SignIn, ASecondSignInUnderTheSameIdReplacesTheFirstAndKeepsWaiting) {
  auto first = waiting();
  const int first_port = port_;
  port_ = free_port();
  auto second = authorize("https://id.example/authorize", callback(), "s-2");
  EXPECT_EQ(first->wait(), kCanceled);
  ASSERT_TRUE(browser_.wait_opened(2));
  // The first one's ending leaves the second's entry alone: it still answers its callback.
  EXPECT_EQ(sessions(), 1u);
  EXPECT_EQ(round_trip(port_, get("/oauth/callback?state=s-2&code=second", port_)), kDone);
  EXPECT_EQ(second->wait(), (std::pair<bool, Json>{true, "second"}));
  EXPECT_EQ(connect_loopback(first_port), -1);
}

TEST_F(SignIn, TwoSignInsWaitSideBySideOnTheirOwnPorts) {
  auto first = waiting();
  const int first_port = port_;
  port_ = free_port();
  auto second = authorize("https://id.example/authorize", callback(), "s-2", "session-2");
  ASSERT_TRUE(browser_.wait_opened(2));
  EXPECT_EQ(round_trip(port_, get("/oauth/callback?state=s-2&code=two", port_)), kDone);
  EXPECT_EQ(round_trip(first_port, get("/oauth/callback?state=s-1&code=one", first_port)), kDone);
  EXPECT_EQ(first->wait(), (std::pair<bool, Json>{true, "one"}));
  EXPECT_EQ(second->wait(), (std::pair<bool, Json>{true, "two"}));
}

// The whole round as a user makes it: the browser opens the provider's page, the provider
// sends it back to the callback with the code and the state, and the sign-in answers the code.
TEST_F(SignIn, AProviderRedirectThroughTheBrowserCompletesTheSignIn) {
  httplib::Server provider;
  std::string seen_query;
  provider.Get("/authorize", [&](const httplib::Request& request, httplib::Response& response) {
    seen_query = request.get_param_value("client_id") + " " + request.get_param_value("code_challenge_method");
    response.set_redirect(
        request.get_param_value("redirect_uri") + "?code=granted-1.x_y~&state=" + request.get_param_value("state"),
        302);
  });
  const int provider_port = provider.bind_to_any_port("127.0.0.1");
  std::thread serving([&] { provider.listen_after_bind(); });
  while (!provider.is_running()) std::this_thread::sleep_for(1ms);

  std::string landing;
  std::thread browsing;
  browser_.on_open = [&](const std::string& url) {
    // Plays the browser on its own thread, as the real one runs apart from the application.
    browsing = std::thread([&landing, url, provider_port] {
      httplib::Client client("127.0.0.1", provider_port);
      client.set_follow_location(true);
      const auto page = client.Get(url.substr(url.find("/authorize")));
      if (page) landing = std::to_string(page->status) + " " + page->body;
    });
  };
  port_ = free_port();
  const std::string authorization = "http://127.0.0.1:" + std::to_string(provider_port) +
                                    "/authorize?client_id=app&code_challenge_method=S256&redirect_uri=" +
                                    httplib::detail::encode_query_param(callback()) + "&state=st%2Fate";
  auto call = authorize(authorization, callback(), "st/ate");
  EXPECT_EQ(call->wait(), (std::pair<bool, Json>{true, "granted-1.x_y~"}));
  if (browsing.joinable()) browsing.join();
  provider.stop();
  serving.join();
  EXPECT_EQ(seen_query, "app S256");
  EXPECT_EQ(landing, "200 Authorization complete. You can close this tab and return to Yorl.");
}

}  // namespace
}  // namespace yorl::oauth::test
