// The configuration of Jaeger integrations: which forms are read, how the endpoint is checked
// and normalised (templates kept as written), and which credentials each mode needs.

#include <gtest/gtest.h>

#include "observability/jaeger/descriptor.h"

namespace yorl::observability::jaeger::test {
namespace {

using ::testing::PrintToString;

// Feeds configurations to one shared constant descriptor and checks either the normalised document
// or the refusal. Validation takes a version and a configuration in one of several forms and
// answers with an object holding the endpoint and the auth mode. The credential question is asked
// separately on the raw configuration, without validating it first. No network is involved, and as
// the tests keep no state between them, their order does not matter.
const JaegerDescriptor descriptor;

// Puts endpoint before auth, an order the text comparison below relies on.
Json normalised(const std::string& endpoint, const std::string& auth) {
  return Json{{"endpoint", endpoint}, {"auth", auth}};
}

TEST(JaegerDescriptor, NormalisesTheEndpoint) {
  // Scheme and host become lower case, trailing slashes go, and a port is dropped only when it is
  // the scheme's default: 80 for http and 443 for https, while 8443 stays. A path keeps its inner
  // parts, and a blank in it is percent-encoded.
  const std::vector<std::pair<std::string, std::string>> cases{
      {"http://127.0.0.1:16686/", "http://127.0.0.1:16686"},
      {"HTTP://Jaeger.EXAMPLE:16686", "http://jaeger.example:16686"},
      {"http://jaeger.example:80/", "http://jaeger.example"},
      {"https://jaeger.example:443", "https://jaeger.example"},
      {"https://jaeger.example:8443", "https://jaeger.example:8443"},
      {"http://jaeger.example///", "http://jaeger.example"},
      {"http://jaeger.example/jaeger/", "http://jaeger.example/jaeger"},
      {"http://jaeger.example/a b", "http://jaeger.example/a%20b"},
      // Templates: checked with a host in their place, stored as written.
      {"{{host}}:16686", "{{host}}:16686"},
      {"{{jaegerUrl}}//", "{{jaegerUrl}}"},
      {"https://{{host}}/jaeger/", "https://{{host}}/jaeger"},
      {"http://{{a}}{{b}}.example/{{path}}", "http://{{a}}{{b}}.example/{{path}}"},
  };
  for (const auto& [endpoint, expected] : cases) {
    // No auth is given in any of these, so each answer must also show the mode filled in as none.
    const auto answer = descriptor.validate_and_migrate(1, Json{{"endpoint", endpoint}});
    ASSERT_TRUE(answer) << endpoint;
    EXPECT_EQ(*answer, normalised(expected, "none")) << endpoint;
    // The serialised text pins the order of the keys as well as their values.
    EXPECT_EQ(answer->dump(), normalised(expected, "none").dump()) << "keys in order";
  }
}

TEST(JaegerDescriptor, RefusesWhatIsNoJaegerEndpoint) {
  // Most rows break one rule each. An empty query or fragment counts by its mark alone, so a bare
  // ? or # at the end is enough to refuse the endpoint.
  const std::vector<std::string> refused{
      "127.0.0.1:16686",                // no scheme and no template: parsed as it stands
      "ftp://jaeger.example",           // scheme
      "{{scheme}}://jaeger.example",    // a templated scheme is the probe's scheme
      "http://user@jaeger.example",     // user name
      "http://:secret@jaeger.example",  // password only
      "http://jaeger.example/?",        // an empty query is a query
      "http://jaeger.example/#",        // an empty fragment is a fragment
      "http://jaeger.example/?{{q}}",   // also when templated
      "{{}}:16686",                     // empty braces are no template: no scheme then
      "{{a{b}}:16686",                  // nor braces around a brace
      "",
      "not a url",
  };
  for (const std::string& endpoint : refused) {
    EXPECT_EQ(descriptor.validate_and_migrate(1, Json{{"endpoint", endpoint}}).error(),
              ObservabilityError::InvalidConfig)
        << endpoint;
  }
  // Empty braces are parsed as an ordinary URL, which may well pass.
  EXPECT_EQ(descriptor.validate_and_migrate(1, Json{{"endpoint", "http://jaeger.example/{{}}/"}}).value(),
            normalised("http://jaeger.example/%7B%7B%7D%7D", "none"));
}

TEST(JaegerDescriptor, TheEndpointIsAtMost2048BytesAsWritten) {
  const std::string prefix = "http://jaeger.example/";
  // The prefix is 22 bytes, so 2,026 letters bring the endpoint to exactly 2,048. It has no
  // trailing slash or default port, so normalising must return it unchanged.
  const std::string longest = prefix + std::string(2048 - prefix.size(), 'a');
  EXPECT_EQ(descriptor.validate_and_migrate(1, Json{{"endpoint", longest}}).value(), normalised(longest, "none"));
  // One byte more is refused, which makes 2,048 the last accepted length.
  EXPECT_EQ(descriptor.validate_and_migrate(1, Json{{"endpoint", longest + "a"}}).error(),
            ObservabilityError::InvalidConfig);
  // Templates count as written, not as replaced.
  const std::string templated = "http://{{h}}/" + std::string(2048 - 13, 'a');
  // Guards the 13 subtracted above, the length of the templated prefix: 7 for the scheme part, 5
  // for the template and 1 for the slash.
  ASSERT_EQ(templated.size(), 2048U);
  EXPECT_TRUE(descriptor.validate_and_migrate(1, Json{{"endpoint", templated}}));
  EXPECT_FALSE(descriptor.validate_and_migrate(1, Json{{"endpoint", templated + "a"}}));
}

TEST(JaegerDescriptor, ReadsTheConfigurationInEachOfItsForms) {
  const std::string endpoint = "http://127.0.0.1:16686";
  // An object may have its keys in either order; a list gives the endpoint first and then,
  // optionally, the mode. The mode is a plain word or an object with that word as its single key
  // and null as its value. Each form ends in the same object.
  const std::vector<std::pair<Json, Json>> accepted{
      {Json{{"endpoint", endpoint}, {"auth", "bearer"}}, normalised(endpoint, "bearer")},
      {Json{{"auth", "request"}, {"endpoint", endpoint}}, normalised(endpoint, "request")},
      {Json{{"endpoint", endpoint}, {"auth", "none"}}, normalised(endpoint, "none")},
      {Json::array({endpoint}), normalised(endpoint, "none")},
      {Json::array({endpoint, "bearer"}), normalised(endpoint, "bearer")},
      {Json{{"endpoint", endpoint}, {"auth", Json{{"request", nullptr}}}}, normalised(endpoint, "request")},
      {Json::array({endpoint, Json{{"bearer", nullptr}}}), normalised(endpoint, "bearer")},
  };
  for (const auto& [config, expected] : accepted) {
    const auto answer = descriptor.validate_and_migrate(1, config);
    ASSERT_TRUE(answer) << config.dump();
    EXPECT_EQ(*answer, expected) << config.dump();
  }

  // A missing auth means none, but a null one is refused. Modes are matched with their case, and
  // the object form needs exactly one key whose value is null. Unknown keys and surplus list items
  // are refused, not ignored.
  const std::vector<Json> refused{
      Json{{"endpoint", endpoint}, {"timeout", 5}},
      Json{{"endpoint", endpoint}, {"auth", nullptr}},
      Json{{"endpoint", endpoint}, {"auth", "Bearer"}},
      Json{{"endpoint", endpoint}, {"auth", "basic"}},
      Json{{"endpoint", endpoint}, {"auth", 1}},
      Json{{"endpoint", endpoint}, {"auth", true}},
      Json{{"endpoint", endpoint}, {"auth", Json{{"bearer", "x"}}}},
      Json{{"endpoint", endpoint}, {"auth", Json{{"bearer", nullptr}, {"none", nullptr}}}},
      Json{{"endpoint", endpoint}, {"auth", Json::object()}},
      Json{{"endpoint", nullptr}},
      Json{{"endpoint", 16686}},
      Json{{"auth", "none"}},
      Json::object(),
      Json::array(),
      Json::array({endpoint, "none", "extra"}),
      Json::array({nullptr}),
      Json(endpoint),
      Json(nullptr),
      Json(7),
  };
  for (const Json& config : refused) {
    EXPECT_EQ(descriptor.validate_and_migrate(1, config).error(), ObservabilityError::InvalidConfig) << config.dump();
  }
}

TEST(JaegerDescriptor, OnlyVersionOneIsKnown) {
  const Json config{{"endpoint", "http://127.0.0.1:16686"}};
  // Zero is not taken as "no version given", and the largest 32-bit value is refused like any
  // other unknown one.
  for (const std::uint32_t version : {0U, 2U, 0xFFFFFFFFU}) {
    EXPECT_EQ(descriptor.validate_and_migrate(version, config).error(), ObservabilityError::InvalidConfig) << version;
  }
  // The same configuration passes under version 1, so the refusals above are due to the version
  // alone.
  EXPECT_TRUE(descriptor.validate_and_migrate(1, config));
}

TEST(JaegerDescriptor, CredentialKeysFollowTheMode) {
  // The endpoint "x" would not pass validation, yet the mode is still read. Only an object whose
  // auth is exactly bearer or request asks for a key; a missing or unknown mode, a list or a bare
  // string gives an empty list.
  const std::vector<std::pair<Json, std::vector<std::string>>> cases{
      {Json{{"endpoint", "x"}, {"auth", "bearer"}}, {"apiToken"}},
      {Json{{"endpoint", "x"}, {"auth", "request"}}, {"auth"}},
      {Json{{"endpoint", "x"}, {"auth", "none"}}, {}},
      {Json{{"endpoint", "x"}}, {}},
      {Json{{"auth", 3}}, {}},
      {Json{{"auth", "Bearer"}}, {}},
      {Json::array({"x", "bearer"}), {}},
      {Json("bearer"), {}},
  };
  for (const auto& [config, keys] : cases) {
    // Each case must succeed, odd shapes included: a configuration that cannot be understood needs
    // no credentials and is not an error here.
    EXPECT_EQ(descriptor.credential_keys(config).value(), keys) << config.dump() << " " << PrintToString(keys);
  }
}

}  // namespace
}  // namespace yorl::observability::jaeger::test
