#include "oauth/sign_in.h"

#include <httplib.h>

#include <atomic>
#include <thread>

namespace yorl::oauth::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const std::pair<bool, Json> kCanceled{false, "Authorization canceled."};

TEST_F(SignIn, StrayRequestsGetTheInvalidPageAndTheWaitGoesOn) {
  auto call = waiting();
  const std::vector<std::string> strays = {
      get("/oauth/callback?code=abc"),                      // no state
      get("/oauth/callback?state=forged&code=abc"),         // wrong state
      get("/oauth/callback?state=s-1&state=s-1&code=abc"),  // doubled state
      get("/favicon.ico"),                                  // another path
      get("http://localhost:" + std::to_string(port_) + "/oauth/callback?state=s-1&code=abc"),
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

  EXPECT_EQ(round_trip(port_, get("/oauth/callback?state=s-1&code=the%20code")), kDone);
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
    EXPECT_EQ(round_trip(port_, get(target)), kFailed) << target;
    EXPECT_EQ(call->wait(), (std::pair<bool, Json>{false, sentence})) << target;
    EXPECT_TRUE(port_free()) << target;
  }
}

TEST_F(SignIn, ASilentConnectionIsClosedAfterTwoSecondsAndHoldsTheNextOneBack) {
  auto call = waiting();
  const int silent = connect_loopback(port_);
  ASSERT_GE(silent, 0);
  const auto opened = Clock::now();
  std::string silent_reply;
  Clock::time_point silent_closed;
  std::thread reader([&] {
    silent_reply = read_all(silent);
    silent_closed = Clock::now();
  });
  // Accepted only once the silent one is done with: one connection at a time.
  std::this_thread::sleep_for(100ms);
  const std::string reply = round_trip(port_, get("/oauth/callback?state=s-1&code=abc"));
  const auto answered = Clock::now();
  reader.join();
  ::close(silent);

  EXPECT_EQ(silent_reply, "");  // closed without a reply
  EXPECT_GE(silent_closed - opened, 1900ms);
  EXPECT_LT(silent_closed - opened, 8s);
  EXPECT_GE(answered - opened, 1900ms);
  EXPECT_EQ(reply, kDone);
  EXPECT_EQ(call->wait(), (std::pair<bool, Json>{true, "abc"}));
}

// The 2 seconds cover the whole head, not each read: a peer that keeps sending a byte now and
// then is cut off as surely as a silent one.
TEST_F(SignIn, AHeadThatTricklesInIsClosedAtTheSameLimit) {
  auto call = waiting();
  const int slow = connect_loopback(port_);
  ASSERT_GE(slow, 0);
  const auto opened = Clock::now();
  std::atomic<bool> closed = false;
  std::thread trickle([&] {
    const std::string head = "GET /oauth/callback?state=s-1&code=slow HTTP/1.1\r\nHost: x\r\n\r\n";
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
  EXPECT_GE(ended - opened, 1900ms);
  EXPECT_LT(ended - opened, 8s);
  EXPECT_FALSE(call->answered());
  EXPECT_EQ(round_trip(port_, get("/oauth/callback?state=s-1&code=quick")), kDone);
  EXPECT_EQ(call->wait(), (std::pair<bool, Json>{true, "quick"}));
}

TEST_F(SignIn, AnEndlessHeadIsCutAndJudgedByItsFirstLine) {
  auto call = waiting();
  // 20,000 bytes with no blank line: the listener stops reading and answers what it has.
  std::string head = "GET /favicon.ico HTTP/1.1\r\nX-Long: " + std::string(20'000, 'a');
  EXPECT_EQ(round_trip(port_, head), kStray);
  EXPECT_FALSE(call->answered());
  head = "GET /oauth/callback?state=s-1&code=long HTTP/1.1\r\nX-Long: " + std::string(20'000, 'a');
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
  EXPECT_EQ(round_trip(port_, get("/oauth/callback?state=s-1&code=abc")), kDone);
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
  EXPECT_EQ(round_trip(port_, get("/oauth/callback?state=s-2&code=second")), kDone);
  EXPECT_EQ(second->wait(), (std::pair<bool, Json>{true, "second"}));
  EXPECT_EQ(connect_loopback(first_port), -1);
}

TEST_F(SignIn, TwoSignInsWaitSideBySideOnTheirOwnPorts) {
  auto first = waiting();
  const int first_port = port_;
  port_ = free_port();
  auto second = authorize("https://id.example/authorize", callback(), "s-2", "session-2");
  ASSERT_TRUE(browser_.wait_opened(2));
  EXPECT_EQ(round_trip(port_, get("/oauth/callback?state=s-2&code=two")), kDone);
  EXPECT_EQ(round_trip(first_port, get("/oauth/callback?state=s-1&code=one")), kDone);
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
