// The rules between a request record and the client: the URL rule, the time-limit check and
// client choice, the send-error sentences, content metadata and media types.

#include <gtest/gtest.h>

#include "http/records.h"
#include "http/request_body.h"
#include "http/transport.h"

namespace yorl::http {
namespace {

TEST(UrlRule, AcceptsHttpAndHttpsOnlyWithoutCredentials) {
  struct Case {
    const char* text;
    const char* answer;  // the normalised URL, or the message
  };
  const Case cases[] = {
      {"http://example.test/a?b=c", "http://example.test/a?b=c"},
      {"HTTPS://EXAMPLE.TEST/Path", "https://example.test/Path"},
      {"http://@example.test/", "http://example.test/"},
      {"http://example.test:80/", "http://example.test/"},
      {"ftp://example.test/file", "Only HTTP and HTTPS URLs are supported."},
      {"file:///etc/passwd", "Only HTTP and HTTPS URLs are supported."},
      {"mailto:someone@example.test", "Only HTTP and HTTPS URLs are supported."},
      {"not a url", "Enter a valid HTTP or HTTPS URL."},
      {"/relative/path", "Enter a valid HTTP or HTTPS URL."},
      {"", "Enter a valid HTTP or HTTPS URL."},
      {"http://user@example.test/", "Use the Auth tab for credentials instead of putting them in the URL."},
      {"http://user:secret@example.test/", "Use the Auth tab for credentials instead of putting them in the URL."},
      {"http://:secret@example.test/", "Use the Auth tab for credentials instead of putting them in the URL."},
  };
  for (const Case& c : cases) {
    auto url = http_url(c.text);
    EXPECT_EQ(url ? url->href() : url.error(), c.answer) << c.text;
  }
}

TEST(TransportSettingsClient, ChecksTheTimeLimitAndSharesOnlyTheDefaults) {
  auto shared = HttpClient::create_shared();
  ASSERT_TRUE(shared.has_value());
  struct Case {
    std::uint64_t timeout_ms;
    bool verify;
    HttpVersionPolicy version;
    const char* answer;  // "shared", "own" or the message
  };
  const Case cases[] = {
      {1, true, HttpVersionPolicy::automatic, "shared"},
      {3600000, true, HttpVersionPolicy::automatic, "shared"},
      {0, true, HttpVersionPolicy::automatic, "Request timeout must be between 1 and 3600000 ms."},
      {3600001, true, HttpVersionPolicy::automatic, "Request timeout must be between 1 and 3600000 ms."},
      {0, false, HttpVersionPolicy::http2, "Request timeout must be between 1 and 3600000 ms."},
      {60000, false, HttpVersionPolicy::automatic, "own"},
      {60000, true, HttpVersionPolicy::http1, "own"},
      {60000, true, HttpVersionPolicy::http2, "own"},
  };
  for (const Case& c : cases) {
    const TransportSettings settings{c.timeout_ms, c.verify, c.version};
    auto client = settings.client(*shared);
    const std::string answer = !client ? client.error() : client->same_pool(*shared) ? "shared" : "own";
    EXPECT_EQ(answer, c.answer) << c.timeout_ms << " " << c.verify;
    if (client && !client->same_pool(*shared)) {
      EXPECT_EQ(client->options().verify_certificates, c.verify);
      EXPECT_EQ(client->options().version, c.version);
      EXPECT_FALSE(client->options().default_timeout) << "a request's own client has no limit of its own";
    }
  }
  EXPECT_EQ(shared->options().default_timeout, std::chrono::milliseconds(60000));
}

TEST(SendErrors, OneSentenceForEachKindOfFailure) {
  EXPECT_EQ(request_error(TransferError::timed_out), "Request timed out.");
  EXPECT_EQ(request_error(TransferError::connect_failed),
            "Connection failed. Check the host, network and TLS certificate.");
  EXPECT_EQ(request_error(TransferError::send_failed), "Could not send the HTTP request.");
  EXPECT_EQ(request_error(TransferError::cancelled), "Request cancelled.");
  EXPECT_EQ(body_error(TransferError::timed_out), "Request timed out.");
  EXPECT_EQ(body_error(TransferError::body_failed), "Could not read the response body.");
  EXPECT_EQ(body_error(TransferError::connect_failed), "Could not read the response body.");
}

TEST(ContentMetadata, ReadsTheFirstContentType) {
  struct Case {
    HeaderList headers;
    std::optional<std::string> media_type;
    std::optional<std::string> charset;
  };
  const Case cases[] = {
      {{{"Content-Type", "Text/HTML; Charset=\"UTF-8\""}}, "text/html", "utf-8"},
      {{{"content-type", "application/json; charset="}}, "application/json", std::nullopt},
      {{{"content-type", ";charset=utf-8"}}, std::nullopt, "utf-8"},
      {{{"content-type", "text/plain; charset=\"\"; charset=latin1"}}, "text/plain", "latin1"},
      {{{"content-type", "text/plain; format; charset = ascii "}}, "text/plain", "ascii"},
      {{{"content-type", "text/csv"}, {"content-type", "text/html; charset=utf-8"}}, "text/csv", std::nullopt},
      {{{"x-other", "text/plain"}}, std::nullopt, std::nullopt},
      {{}, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    const auto metadata = content_metadata(c.headers);
    EXPECT_EQ(metadata.media_type, c.media_type) << (c.headers.empty() ? "" : c.headers[0].second);
    EXPECT_EQ(metadata.charset, c.charset) << (c.headers.empty() ? "" : c.headers[0].second);
  }
}

TEST(MediaType, TypeSlashSubtypeWithParameters) {
  for (const char* good : {"text/plain", "image/png", "application/vnd.api+json", "text/plain; charset=utf-8",
                           "multipart/mixed; boundary=\"a b\"", "text/plain;"})
    EXPECT_TRUE(valid_media_type(good)) << good;
  for (const char* bad : {"", "textplain", "text/", "/plain", "text/plain; charset", "text/pl ain", "text/plain\r\n",
                          "text/plain; a=\"open"})
    EXPECT_FALSE(valid_media_type(bad)) << bad;
}

TEST(Tokens, MethodsHeaderNamesAndValues) {
  EXPECT_TRUE(valid_http_token("get"));
  EXPECT_TRUE(valid_http_token("PROPFIND"));
  EXPECT_FALSE(valid_http_token(""));
  EXPECT_FALSE(valid_http_token("GET "));
  EXPECT_FALSE(valid_http_token("X:Y"));
  EXPECT_TRUE(valid_header_value("a\tb c \x80\xff"));
  EXPECT_FALSE(valid_header_value("a\r\nb"));
  EXPECT_FALSE(valid_header_value(std::string_view("a\0b", 3)));
  EXPECT_FALSE(valid_header_value("a\x7f"));
}

TEST(StatusText, StandardPhrasesOnly) {
  EXPECT_EQ(status_text(200), "OK");
  EXPECT_EQ(status_text(404), "Not Found");
  EXPECT_EQ(status_text(299), "");
}

}  // namespace
}  // namespace yorl::http
