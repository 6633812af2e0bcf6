// An integration's credentials go only to the endpoint they were saved for, whichever way
// the lookup reaches the back end: the provider's own request from the stored configuration,
// or the connection the interface compiled. Two Jaeger query services on loopback stand for
// the back end the user saved the credentials for and the one a changed project file names;
// a refused lookup must leave both without a request.

#include "observability/fake_jaeger.h"
#include "observability/lookup_fixture.h"

namespace yorl::observability::test {
namespace {

enum class Host { Saved, Moved };
enum class Binding { SavedHost, MovedHost, BothHosts, None };
enum class Connection { None, SavedHost, MovedHost, SavedHostWithQuery };

class CredentialEndpointTest : public LookupFixture {
 protected:
  void SetUp() override {
    LookupFixture::SetUp();
    for (FakeJaeger* jaeger : {&saved_, &moved_}) {
      jaeger->serve("/api/v3/traces/" + std::string(kTraceId),
                    FakeAnswer{.body = otlp_body("checkout", otlp_chain(kTraceId, 3))});
    }
    record_execution(1, traceparent());
  }

  std::string url(Host host) const { return (host == Host::Saved ? saved_ : moved_).url(); }

  // A Jaeger integration whose one credential is stored for this workspace and integration.
  void configure(const std::string& id, const std::string& endpoint, const std::string& auth) {
    const std::string key = auth == "bearer" ? "apiToken" : "auth";
    save_integration(id,
                     "config: {endpoint: '" + endpoint + "', auth: " + auth + "}\ncredentials: {" + key +
                         ": {kind: secret, ref: " + reference(id, key) + "}}\n",
                     "jaeger");
    store_secret(reference(id, key), auth == "bearer" ? "mine" : R"({"type":"bearer"})");
  }
  static std::string reference(const std::string& id, const std::string& key) {
    return credential_reference(kWorkspace, id, key);
  }
  static std::string quoted(const std::string& text) { return "\u201c" + text + "\u201d"; }

  FakeJaeger saved_;
  FakeJaeger moved_;
};

TEST_F(CredentialEndpointTest, ACredentialReachesOnlyTheEndpointItWasSavedFor) {
  struct Case {
    const char* name;
    const char* auth;
    Host file;
    Binding binding;
    Connection connection;
    bool manual = false;
    std::optional<Host> reached{};  // none: the lookup is refused
  };
  const std::vector<Case> cases = {
      {"the provider's own request to the saved endpoint", "bearer", Host::Saved, Binding::SavedHost, Connection::None,
       false, Host::Saved},
      {"the provider's own request after the file moved", "bearer", Host::Moved, Binding::SavedHost, Connection::None},
      {"the interface's connection to the saved endpoint", "request", Host::Saved, Binding::SavedHost,
       Connection::SavedHost, false, Host::Saved},
      {"an authentication's query and a trailing slash on that connection", "request", Host::Saved, Binding::SavedHost,
       Connection::SavedHostWithQuery, false, Host::Saved},
      {"the interface's connection compiled from a moved file", "request", Host::Moved, Binding::SavedHost,
       Connection::MovedHost},
      {"the interface's connection compiled from a moved file, bearer", "bearer", Host::Moved, Binding::SavedHost,
       Connection::MovedHost},
      {"a connection elsewhere than the unchanged file", "request", Host::Saved, Binding::SavedHost,
       Connection::MovedHost},
      {"a manual trace id after the file moved", "request", Host::Moved, Binding::SavedHost, Connection::MovedHost,
       true},
      {"credentials saved before they were bound, no connection", "bearer", Host::Saved, Binding::None,
       Connection::None},
      {"credentials saved before they were bound, with a connection", "request", Host::Saved, Binding::None,
       Connection::SavedHost},
      {"saved again for the moved endpoint", "request", Host::Moved, Binding::MovedHost, Connection::MovedHost, false,
       Host::Moved},
      {"saved for both, the file moved back", "bearer", Host::Saved, Binding::BothHosts, Connection::None, false,
       Host::Saved},
      {"saved for both, the file moved", "request", Host::Moved, Binding::BothHosts, Connection::MovedHost, false,
       Host::Moved},
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // An integration of its own a case: its own credential, binding and cache entry.
    const std::string id = "case-" + std::to_string(index++);
    configure(id, url(c.file), c.auth);
    const std::string key = std::string(c.auth) == "bearer" ? "apiToken" : "auth";
    const std::string bound = c.binding == Binding::SavedHost ? url(Host::Saved)
                              : c.binding == Binding::MovedHost
                                  ? url(Host::Moved)
                                  : Json::array({url(Host::Saved), url(Host::Moved)}).dump();
    if (c.binding != Binding::None) store_secret(credential_endpoint_reference(reference(id, key)), bound);
    Json q = query(1, id);
    const Json page_headers = Json::array({Json::array({"Authorization", "Bearer from-the-page"})});
    switch (c.connection) {
      case Connection::None:
        break;
      case Connection::SavedHost:
        q["connection"] = Json{{"endpoint", url(Host::Saved)}, {"headers", page_headers}};
        break;
      case Connection::MovedHost:
        q["connection"] = Json{{"endpoint", url(Host::Moved)}, {"headers", page_headers}};
        break;
      case Connection::SavedHostWithQuery:
        q["connection"] = Json{{"endpoint", url(Host::Saved) + "/?api_key=k"}, {"headers", page_headers}};
        break;
    }
    if (c.manual) q["manualTraceId"] = kTraceId;

    const std::size_t saved_before = saved_.request_count();
    const std::size_t moved_before = moved_.request_count();
    auto [ok, answer] = trace(q, "op-" + id);
    const std::size_t to_saved = saved_.request_count() - saved_before;
    const std::size_t to_moved = moved_.request_count() - moved_before;
    if (!c.reached) {
      EXPECT_FALSE(ok);
      // The code for the interface, and the sentence that names the integration, where its
      // credentials were saved for and where they would go now.
      const std::string saved_for = c.binding == Binding::None ? "no endpoint yet" : quoted(url(Host::Saved));
      const std::string now = quoted(url(c.connection == Connection::MovedHost ? Host::Moved : c.file));
      EXPECT_EQ(answer, "credential_unavailable: The credentials of \u201cTraces " + id + "\u201d were saved for " +
                            saved_for + "; they would now go to " + now +
                            ". Nothing was sent. Save the integration again to use them with " + now + ".");
      EXPECT_EQ(to_saved, 0u);
      EXPECT_EQ(to_moved, 0u);
      continue;
    }
    ASSERT_TRUE(ok) << answer.dump();
    EXPECT_EQ(answer["traceId"], kTraceId);
    EXPECT_EQ(to_saved, *c.reached == Host::Saved ? 1u : 0u);
    EXPECT_EQ(to_moved, *c.reached == Host::Moved ? 1u : 0u);
    const auto requests = (*c.reached == Host::Saved ? saved_ : moved_).requests();
    const std::string expected = c.connection == Connection::None ? "Bearer mine" : "Bearer from-the-page";
    EXPECT_EQ(requests.back().header("Authorization"), expected);
  }
}

TEST_F(CredentialEndpointTest, AnEndpointWithVariablesIsBoundToTheHostItResolvedTo) {
  // The interface resolves the variables; the credential is bound to the host they named on save.
  configure("templated", "{{jaegerUrl}}", "request");
  const std::string binding = credential_endpoint_reference(reference("templated", "auth"));
  // A refusal names the hosts the credential was saved for and the one the interface resolved the
  // template to now, never the template.
  const auto refused = [](const std::string& saved, const std::string& named) {
    return "credential_unavailable: The credentials of \u201cTraces templated\u201d were saved for " + saved + "; " +
           (named.empty() ? "this lookup does not say where they would go now"
                          : "they would now go to " + quoted(named)) +
           ". Nothing was sent. Save the integration again to use them" +
           (named.empty() ? std::string() : " with " + quoted(named)) + ".";
  };
  store_secret(binding, url(Host::Saved));
  Json q = query(1, "templated");
  q["connection"] = Json{{"endpoint", url(Host::Saved)}, {"headers", Json::array()}};
  auto resolved = trace(q, "op-resolved");
  ASSERT_TRUE(resolved.first) << resolved.second.dump();
  EXPECT_EQ(saved_.request_count(), 1u);

  // Another environment names another host: the credential stays home.
  q["connection"] = Json{{"endpoint", url(Host::Moved)}, {"headers", Json::array()}};
  auto elsewhere = trace(q, "op-elsewhere");
  EXPECT_FALSE(elsewhere.first);
  EXPECT_EQ(elsewhere.second, refused(quoted(url(Host::Saved)), url(Host::Moved)));

  // Without the interface's connection nothing says where the template goes, nor does the sentence.
  Json bare = query(1, "templated");
  auto unresolved = trace(bare, "op-unresolved");
  EXPECT_FALSE(unresolved.first);
  EXPECT_EQ(unresolved.second, refused(quoted(url(Host::Saved)), ""));

  // A binding that holds the template text names no host.
  store_secret(binding, "{{jaegerUrl}}");
  q["connection"] = Json{{"endpoint", url(Host::Saved)}, {"headers", Json::array()}};
  auto as_written = trace(q, "op-as-written");
  EXPECT_FALSE(as_written.first);
  EXPECT_EQ(as_written.second, refused(quoted("{{jaegerUrl}}"), url(Host::Saved)));
  EXPECT_EQ(saved_.request_count(), 1u);
  EXPECT_EQ(moved_.request_count(), 0u);

  // Saved under one environment, then under another: both hosts stay confirmed, a third is not.
  store_secret(binding, Json::array({url(Host::Saved), url(Host::Moved)}).dump());
  for (const Host host : {Host::Moved, Host::Saved}) {
    q["connection"] = Json{{"endpoint", url(host)}, {"headers", Json::array()}};
    auto both = trace(q, std::string("op-both-") + (host == Host::Saved ? "saved" : "moved"));
    EXPECT_TRUE(both.first) << both.second.dump();
  }
  EXPECT_EQ(saved_.request_count(), 2u);
  EXPECT_EQ(moved_.request_count(), 1u);
  q["connection"] = Json{{"endpoint", "http://127.0.0.1:9"}, {"headers", Json::array()}};
  auto third = trace(q, "op-third");
  EXPECT_FALSE(third.first);
  EXPECT_EQ(third.second, refused(quoted(url(Host::Saved)) + ", " + quoted(url(Host::Moved)), "http://127.0.0.1:9"));
}

}  // namespace
}  // namespace yorl::observability::test
