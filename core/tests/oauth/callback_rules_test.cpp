/*
 * Tests the two rules behind the sign-in callback: `callback_url`, which accepts or refuses the
 * address chosen for it, and `callback_code`, which judges one request target against an accepted
 * address and the expected state. The larger tests are tables whose rows pair an input with its
 * exact outcome, and a loop names the failing input. The `callback_code` tests first get their
 * address from `callback_url`, so they depend on that parse succeeding. A judged request yields a
 * code, a failure with a sentence, or is ignored; the sign-in tests show that an ignored request
 * leaves the wait running while the other two end it.
 */
#include <gtest/gtest.h>

#include "oauth/callback.h"

namespace {

using yorl::oauth::callback_code;
using yorl::oauth::callback_url;
using yorl::oauth::CallbackCheck;
using yorl::oauth::CallbackCode;
using yorl::oauth::CallbackFailure;
using yorl::oauth::CallbackIgnored;

// Spelled out here instead of shared with the implementation, so a change of wording there fails
// these rows.
constexpr std::string_view kRule = "Callback must use http://127.0.0.1:<port>/<path>, without a query or fragment.";

// An accepted address yields its normalized path: "/a/./b/../c" loses "." and lets ".." cancel
// "b", leaving "/a/c", and a missing path becomes "/". A bare "?" or "#" is refused although
// nothing follows it, so an empty query or fragment must be told apart from none. Ports 1 and
// 65535 mark the ends of the accepted range.
TEST(CallbackUrl, AcceptsOnlyPlainLoopbackWithAPortOfItsOwn) {
  struct Case {
    std::string text;
    std::string answer;  // the path when accepted, else the sentence
  };
  const std::vector<Case> cases = {
      {"http://127.0.0.1:8976/oauth/callback", "/oauth/callback"},
      {"http://127.0.0.1:1/", "/"},
      {"http://127.0.0.1:65535", "/"},
      {"http://127.0.0.1:8976/a/./b/../c", "/a/c"},
      {"http://localhost:8976/oauth/callback", std::string(kRule)},
      {"http://[::1]:8976/oauth/callback", std::string(kRule)},
      {"https://127.0.0.1:8976/oauth/callback", std::string(kRule)},
      {"http://127.0.0.1/oauth/callback", std::string(kRule)},
      // The parser drops a scheme's default port, so writing it out is no port at all.
      {"http://127.0.0.1:80/oauth/callback", std::string(kRule)},
      // Port 0 listens wherever the system likes, which the provider never redirects to.
      {"http://127.0.0.1:0/oauth/callback", std::string(yorl::oauth::kCallbackPortZero)},
      {"http://127.0.0.1:00000/", std::string(yorl::oauth::kCallbackPortZero)},
      {"http://127.0.0.1:0", std::string(yorl::oauth::kCallbackPortZero)},
      {"http://127.0.0.1:8976/oauth/callback?", std::string(kRule)},
      {"http://127.0.0.1:8976/oauth/callback?x=1", std::string(kRule)},
      {"http://127.0.0.1:8976/oauth/callback#", std::string(kRule)},
      {"http://127.0.0.1:8976/oauth/callback#top", std::string(kRule)},
      // The HTTP URL rule speaks first.
      {"not a url", "Enter a valid HTTP or HTTPS URL."},
      {"ftp://127.0.0.1:8976/", "Only HTTP and HTTPS URLs are supported."},
      {"http://me:pw@127.0.0.1:8976/", "Use the Auth tab for credentials instead of putting them in the URL."},
  };
  for (const Case& c : cases) {
    const auto url = callback_url(c.text);
    // One string can hold either outcome because the expected paths start with "/" and the
    // sentences written out above do not.
    EXPECT_EQ(url ? url->path : url.error(), c.answer) << c.text;
  }
}

// The state is compared after decoding and with its case: "s%2D1" matches "s-1", while "s-1+" ends
// in a space and does not. Two states are ignored even when both are right, but two codes under
// one right state are a failure.
TEST(CallbackCode, OnlyTheCallbackWithItsOneStateEndsTheAuthorization) {
  const auto callback = callback_url("http://127.0.0.1:8976/oauth/callback");
  // The loop dereferences `callback`, which is undefined when the parse failed, so the test has to
  // stop here.
  ASSERT_TRUE(callback);
  const CallbackCheck ignored = CallbackIgnored{};
  // Also expected for the description "+%0A+": it decodes to white space alone, which leaves
  // nothing to quote.
  const CallbackCheck declined = CallbackFailure{"Authorization was declined by the provider."};
  const CallbackCheck no_code = CallbackFailure{"The provider did not return an authorization code."};
  const auto code = [](std::string text) { return CallbackCheck(CallbackCode{std::move(text)}); };
  // In the long description, 70 letters are cut to 64 and the ellipsis comes on top of that limit.
  const std::vector<std::pair<std::string, CallbackCheck>> cases = {
      {"/oauth/callback?state=s-1&code=abc", code("abc")},
      {"/oauth/callback?code=abc&state=s-1&other=1", code("abc")},
      // Decoded as a form: escapes, "+" for a space, bytes that are not UTF-8 replaced.
      {"/oauth/callback?state=s-1&code=a%2Fb+c%3D", code("a/b c=")},
      {"/oauth/callback?state=s-1&code=%FFx", code("\xEF\xBF\xBDx")},
      {"/oauth/callback?state=s%2D1&code=abc", code("abc")},
      {"http://127.0.0.1:8976/oauth/callback?state=s-1&code=abc", code("abc")},
      // Another path, origin or state is someone else's request.
      {"/oauth/callback/?state=s-1&code=abc", ignored},
      {"/OAUTH/callback?state=s-1&code=abc", ignored},
      {"/favicon.ico", ignored},
      {"http://localhost:8976/oauth/callback?state=s-1&code=abc", ignored},
      {"http://127.0.0.1:8977/oauth/callback?state=s-1&code=abc", ignored},
      {"/oauth/callback?code=abc", ignored},
      {"/oauth/callback?state=s-2&code=abc", ignored},
      {"/oauth/callback?state=S-1&code=abc", ignored},
      {"/oauth/callback?state=s-1&state=s-1&code=abc", ignored},
      {"/oauth/callback?state=s-1&state=x&code=abc", ignored},
      {"/oauth/callback?State=s-1&code=abc", ignored},
      {"/oauth/callback?state=s-1+&code=abc", ignored},
      // With the right state, an error wins over a code; the code must be there once and non-empty.
      {"/oauth/callback?state=s-1&error=access_denied", declined},
      {"/oauth/callback?state=s-1&error=", declined},
      {"/oauth/callback?state=s-1&code=abc&error=x", declined},
      // What the provider says of it follows, on one line and at most 64 bytes long.
      {"/oauth/callback?state=s-1&error=access_denied&error_description=User+said+no",
       CallbackFailure{"Authorization was declined by the provider. The provider says: \"User said no\""}},
      {"/oauth/callback?state=s-1&error=x&error_description=%0D%0A++two%09lines%0A&error_description=later",
       CallbackFailure{"Authorization was declined by the provider. The provider says: \"two lines\""}},
      {"/oauth/callback?state=s-1&error=x&error_description=" + std::string(70, 'a'),
       CallbackFailure{"Authorization was declined by the provider. The provider says: \"" + std::string(64, 'a') +
                       "\u2026\""}},
      {"/oauth/callback?state=s-1&error=x&error_description=+%0A+", declined},
      // A description without an error declines nothing.
      {"/oauth/callback?state=s-1&code=abc&error_description=odd", code("abc")},
      {"/oauth/callback?state=s-1", no_code},
      {"/oauth/callback?state=s-1&code=", no_code},
      {"/oauth/callback?state=s-1&code", no_code},
      {"/oauth/callback?state=s-1&code=a&code=b", no_code},
      {"/oauth/callback?state=s-1&Code=abc", no_code},
      {"http://[::1/oauth/callback?state=s-1&code=abc", CallbackFailure{"Invalid callback."}},
  };
  for (const auto& [target, expected] : cases) EXPECT_EQ(callback_code(target, *callback, "s-1"), expected) << target;
}

// An address without a path parses to "/", which must match only itself: as a prefix it would also
// let "/x" through.
TEST(CallbackCode, TheRootPathIsACallbackPathLikeAnyOther) {
  const auto callback = callback_url("http://127.0.0.1:8976");
  ASSERT_TRUE(callback);
  EXPECT_EQ(callback_code("/?state=s&code=c", *callback, "s"), CallbackCheck(CallbackCode{"c"}));
  EXPECT_EQ(callback_code("/x?state=s&code=c", *callback, "s"), CallbackCheck(CallbackIgnored{}));
}

}  // namespace
