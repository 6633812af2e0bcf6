// The registry of propagators, extractors, descriptors and trace providers: unique ids,
// capabilities, the core registration, and the references gathered from an exchange.

#include <gtest/gtest.h>

#include "observability/core_registry.h"
#include "observability/registry.h"

namespace yorl::observability::test {
namespace {

// Builds registries through `RegistryBuilder` and checks what the finished `Registry` answers. A
// builder step consumes the builder and returns a `Result`, so the tests chain steps through `ok`
// or inspect the refusal directly, and `build()` turns the final builder into the registry that is
// queried. The fakes return canned ids, references and errors, which lets the tests fix the order,
// duplicates and failures that `references` has to deal with. The core registration is tested
// beside them for its real lookups, and the last test covers the credential store on its own.
class FakeDescriptor final : public IntegrationDescriptor {
 public:
  explicit FakeDescriptor(std::string id) : id_(std::move(id)) {}
  std::string_view id() const override { return id_; }
  // A config that is not an object is an error here, whereas the Jaeger descriptor answers an
  // empty list for an array. That difference shows which descriptor answered a lookup.
  Result<std::vector<std::string>> credential_keys(const Json& config) const override {
    if (!config.is_object()) return std::unexpected(ObservabilityError::InvalidConfig);
    return std::vector<std::string>{"apiToken"};
  }
  Result<Json> validate_and_migrate(std::uint32_t version, const Json& config) const override {
    return Json{{"version", version}, {"config", config}};
  }

 private:
  std::string id_;
};

class FakeProvider final : public TraceProvider {
 public:
  explicit FakeProvider(std::string id) : id_(std::move(id)) {}
  std::string_view provider_id() const override { return id_; }
  // Finishes at once with an empty optional, which is a successful lookup that found no trace and
  // not an error.
  asio::awaitable<LookupResult<std::optional<Trace>>> get_trace(const ProviderRequest&, std::string) const override {
    co_return std::optional<Trace>();
  }

 private:
  std::string id_;
};

// Answers the references it was made with, or its error.
class FakeExtractor final : public CorrelationExtractor {
 public:
  FakeExtractor(std::string id, Result<std::vector<TraceReference>> answer)
      : id_(std::move(id)), answer_(std::move(answer)) {}
  std::string_view id() const override { return id_; }
  bool needs_body_prefix() const override { return true; }
  // Derives the ids from the same stored answer that `references` returns, so the two views agree.
  // The error is wrapped again because the two results hold different value types.
  Result<std::vector<std::string>> extract(const ExchangeInput&) const override {
    if (!answer_) return std::unexpected(answer_.error());
    std::vector<std::string> ids;
    for (const auto& reference : *answer_) ids.push_back(reference.id);
    return ids;
  }
  Result<std::vector<TraceReference>> references(const ExchangeInput&) const override { return answer_; }

 private:
  std::string id_;
  Result<std::vector<TraceReference>> answer_;
};

// Unwraps one registration step, failing the test if it failed.
RegistryBuilder ok(Result<RegistryBuilder> step) {
  EXPECT_TRUE(step) << (step ? "" : name(step.error()));
  // `EXPECT_TRUE` records the failure but does not stop the test, so something usable must still
  // be returned. An empty builder avoids dereferencing a result that holds an error.
  return step ? std::move(*step) : RegistryBuilder{};
}

// The core registration, which holds the Jaeger descriptor and provider that the lookup needs.
RegistryBuilder core_with_jaeger() { return core_registration().value(); }

// Makes a distinct 16-digit id for each non-negative `n`, padded with zeros: 0 gives
// "0000000000000001" and 9 gives "0000000000000010". Adding one keeps `hex_id(0)` from being all
// zeros, a kind of id the registry refuses. The digits are decimal, which are valid hexadecimal
// too.
std::string hex_id(int n) {
  std::string digits = std::to_string(n + 1);
  return std::string(16 - digits.size(), '0') + digits;
}

// The defaults form a reference the registry accepts, so a test can spoil one field and know that
// field caused the refusal.
TraceReference reference(std::string id, std::string source = "response", std::string format = "traceparent") {
  return TraceReference{std::move(id), std::move(source), std::move(format)};
}

Registry with_extractors(std::vector<std::shared_ptr<const CorrelationExtractor>> extractors) {
  RegistryBuilder builder;
  // The step takes the builder as an rvalue and hands back the next one, so the result must be
  // assigned back before the loop goes on. If a step failed, `ok` would return an empty builder
  // and the earlier extractors would be gone.
  for (auto& extractor : extractors) builder = ok(std::move(builder).extractor(std::move(extractor)));
  return std::move(builder).build();
}

TEST(RegistryBuilder, AnEmptyRegistryKnowsNothing) {
  const Registry registry = RegistryBuilder().build();
  // With no extractor registered, a trace header in the exchange goes unread and the answer is a
  // successful empty list. The lookups by id below fail with `Unavailable` instead, except
  // `capabilities`, which answers an empty list.
  EXPECT_EQ(registry.references(ExchangeInput{{{"traceparent", "x"}}, {}, {}, {}}).value(),
            std::vector<TraceReference>{});
  EXPECT_EQ(registry.credential_keys("jaeger", Json::object()).error(), ObservabilityError::Unavailable);
  EXPECT_EQ(registry.validate_config("jaeger", 1, Json::object()).error(), ObservabilityError::Unavailable);
  EXPECT_EQ(registry.provider("jaeger").error(), ObservabilityError::Unavailable);
  EXPECT_TRUE(registry.capabilities("jaeger").empty());
  EXPECT_EQ(Registry().propagation().prepare("w3c", {}).error(), "Trace propagation format is unavailable");
}

TEST(RegistryBuilder, RefusesAnIdRegisteredTwice) {
  // The builder handed in already holds a W3C propagator, so the core registration fails at its
  // own W3C step. Its error is text that joins the step's label to the name of the code, unlike
  // the bare codes of the single steps below.
  EXPECT_EQ(core_registration(
                ok(RegistryBuilder().propagator(std::make_shared<StandardPropagator>(StandardPropagator::Format::W3c))))
                .error(),
            "unique W3C propagator: InvalidConfig");
  // The refusals start from a fresh core registration, so one cannot cause another. "traces"
  // counts as repeated because the core registration already gives Jaeger that capability, and
  // "zipkin" fails because no descriptor has that id.
  const std::vector<std::pair<std::string, Result<RegistryBuilder>>> refused{
      {"w3c",
       std::move(core_with_jaeger()).propagator(std::make_shared<StandardPropagator>(StandardPropagator::Format::W3c))},
      {"descriptor", std::move(core_with_jaeger()).descriptor(std::make_shared<FakeDescriptor>("jaeger"))},
      {"extractor", std::move(core_with_jaeger()).extractor(std::make_shared<StandardCorrelation>())},
      {"provider", std::move(core_with_jaeger()).trace_provider(std::make_shared<FakeProvider>("jaeger"))},
      {"provider without descriptor",
       std::move(core_registration().value()).trace_provider(std::make_shared<FakeProvider>("zipkin"))},
      {"empty capability", std::move(core_with_jaeger()).capability("jaeger", "")},
      {"repeated capability", std::move(core_with_jaeger()).capability("jaeger", "traces")},
      {"capability without descriptor", std::move(core_with_jaeger()).capability("zipkin", "traces")},
  };
  for (const auto& [label, result] : refused) {
    // Must stop the test here, because reading `error()` from a result that holds a value is
    // undefined.
    ASSERT_FALSE(result) << label;
    EXPECT_EQ(result.error(), ObservabilityError::InvalidConfig) << label;
  }
}

TEST(RegistryBuilder, TheCoreRegistrationAndItsLookups) {
  auto builder = ok(core_with_jaeger().capability("jaeger", "services"));
  const Registry registry = std::move(builder).build();

  ASSERT_EQ(registry.extractors().size(), 1u);
  EXPECT_EQ(registry.extractors()[0]->id(), "yorl.w3c-b3");
  EXPECT_FALSE(registry.extractors()[0]->needs_body_prefix());
  EXPECT_EQ(registry.propagation().propagators().size(), 2u);
  // "services" was added after the core's "traces" and stays behind it, so the list keeps the
  // order of registration; sorting would swap the two.
  EXPECT_EQ(registry.capabilities("jaeger"), (std::vector<std::string>{"traces", "services"}));

  auto provider = registry.provider("jaeger");
  ASSERT_TRUE(provider);
  EXPECT_EQ((*provider)->provider_id(), "jaeger");
  EXPECT_EQ(provider->use_count(), 2);  // the registry's handle and this new one
  // Provider ids match exactly, including case, and the empty string gets the same answer as an
  // unknown id.
  for (const char* other : {"Jaeger", "zipkin", ""})
    EXPECT_EQ(registry.provider(other).error(), ObservabilityError::Unavailable);

  // The answers are those of the Jaeger descriptor.
  EXPECT_EQ(registry.credential_keys("jaeger", Json{{"auth", "bearer"}}).value(), std::vector<std::string>{"apiToken"});
  EXPECT_EQ(registry.credential_keys("jaeger", Json::array()).value(), std::vector<std::string>{});
  // Validation also normalises: the trailing slash is dropped from the endpoint and the absent
  // `auth` becomes "none". Callers should keep the returned config and not the one they passed in.
  EXPECT_EQ(registry.validate_config("jaeger", 1, Json{{"endpoint", "http://127.0.0.1:16686/"}}).value(),
            (Json{{"endpoint", "http://127.0.0.1:16686"}, {"auth", "none"}}));
  // The endpoint is already in its normal form, so the refusal comes from version 3 and not from
  // the config.
  EXPECT_EQ(registry.validate_config("jaeger", 3, Json{{"endpoint", "http://127.0.0.1:16686"}}).error(),
            ObservabilityError::InvalidConfig);
  EXPECT_EQ(registry.credential_keys("Jaeger", Json::object()).error(), ObservabilityError::Unavailable);
}

TEST(RegistryReferences, TheFirstReferenceOfAnIdWins) {
  // Both sides carry the same trace id with different span ids. One reference comes back, so
  // duplicates are judged by the trace id, and the one that survives has "response" as its source.
  const ExchangeInput exchange{
      {{"traceparent", "00-4bf92f3577b34da6a3ce929d0e0e4736-00f067aa0ba902b7-01"}},
      {{"traceparent", "00-4bf92f3577b34da6a3ce929d0e0e4736-1111111111111111-01"}},
      {},
      std::nullopt,
  };
  const Registry registry = std::move(core_registration().value()).build();
  EXPECT_EQ(registry.references(exchange).value(),
            std::vector<TraceReference>{reference("4bf92f3577b34da6a3ce929d0e0e4736", "response")});

  // Byte for byte: the upper-case spelling is another id.
  const Registry cased = with_extractors({std::make_shared<FakeExtractor>(
      "x", std::vector<TraceReference>{reference("abcdef0123456789"), reference("ABCDEF0123456789"),
                                       reference("abcdef0123456789", "request")})});
  // The third reference differs from the first in its source but is still dropped, because the id
  // alone decides. The first keeps its source and its place.
  EXPECT_EQ(cased.references({}).value(),
            (std::vector<TraceReference>{reference("abcdef0123456789"), reference("ABCDEF0123456789")}));
}

TEST(RegistryReferences, ExtractorsInIdOrderUpToEight) {
  std::vector<TraceReference> ten;
  for (int i = 0; i < 10; ++i) ten.push_back(reference(hex_id(i)));
  const Registry one = with_extractors({std::make_shared<FakeExtractor>("a", ten)});
  const auto eight = one.references({}).value();
  // Ten distinct ids go in and the first eight come out in the extractor's own order, so the cap
  // cuts the tail and is not an error.
  EXPECT_EQ(eight, std::vector<TraceReference>(ten.begin(), ten.begin() + 8));

  // "a.first" sorts before "b.second" whatever the order of registration.
  const Registry two =
      with_extractors({std::make_shared<FakeExtractor>("b.second", std::vector<TraceReference>{reference(hex_id(2))}),
                       std::make_shared<FakeExtractor>("a.first", std::vector<TraceReference>{reference(hex_id(1))})});
  EXPECT_EQ(two.references({}).value(), (std::vector<TraceReference>{reference(hex_id(1)), reference(hex_id(2))}));
}

TEST(RegistryReferences, MalformedReferencesAndFailures) {
  // Each entry breaks one rule. Ids of 16 and 32 digits are accepted elsewhere in these tests, so
  // 20 falls between the two lengths, while the 32 zeros have a valid length and fail on their
  // value.
  const std::vector<std::pair<std::string, TraceReference>> malformed{
      {"20 digits", reference("0123456789abcdef0123")},
      {"32 zeros", reference(std::string(32, '0'))},
      {"empty source", reference(hex_id(0), "")},
      {"source of 65 bytes", reference(hex_id(0), std::string(65, 's'))},
      {"empty format", reference(hex_id(0), "response", "")},
      {"format of 129 bytes", reference(hex_id(0), "response", std::string(129, 'f'))},
  };
  for (const auto& [label, bad] : malformed) {
    // A good reference goes first to show that one malformed entry fails the whole gathering
    // instead of being skipped. Its id, from `hex_id(7)`, differs from the bad ones, so none of
    // them can drop out as a duplicate.
    const Registry registry =
        with_extractors({std::make_shared<FakeExtractor>("a", std::vector<TraceReference>{reference(hex_id(7)), bad})});
    EXPECT_EQ(registry.references({}).error(), ObservabilityError::ProviderFailed) << label;
  }
  // The accepted edges: upper-case digits, a source of 64 bytes and a format of 128 bytes, each
  // length one below a refused one above.
  EXPECT_TRUE(with_extractors({std::make_shared<FakeExtractor>(
                                  "a", std::vector<TraceReference>{reference(std::string(32, 'A')),
                                                                   reference(hex_id(0), std::string(64, 's'),
                                                                             std::string(128, 'f'))})})
                  .references({}));

  // Nothing after the eighth is consulted, not even a malformed reference or a failing extractor.
  std::vector<TraceReference> eight_then_bad;
  for (int i = 0; i < 8; ++i) eight_then_bad.push_back(reference(hex_id(i)));
  // This is the ninth reference, just past the cap. The failing extractor "b" sorts after "a", so
  // it would be reached only if the gathering went on.
  eight_then_bad.push_back(reference("0123456789abcdef0123"));
  const Registry full = with_extractors(
      {std::make_shared<FakeExtractor>("a", eight_then_bad),
       std::make_shared<FakeExtractor>(
           "b", Result<std::vector<TraceReference>>(std::unexpected(ObservabilityError::StorageUnavailable)))});
  EXPECT_EQ(full.references({}).value().size(), 8u);

  // An extractor's own failure comes back unchanged, and what was gathered is dropped.
  const Registry failing = with_extractors(
      {std::make_shared<FakeExtractor>("a", std::vector<TraceReference>{reference(hex_id(0))}),
       std::make_shared<FakeExtractor>(
           "b", Result<std::vector<TraceReference>>(std::unexpected(ObservabilityError::StorageUnavailable)))});
  // Here "a" gives one reference, so there is still room and "b" is consulted. Its code stays
  // `StorageUnavailable` and is not turned into the `ProviderFailed` used for malformed
  // references.
  EXPECT_EQ(failing.references({}).error(), ObservabilityError::StorageUnavailable);
}

TEST(ScopedCredentials, AnswersOnlyTheExactKey) {
  ScopedCredentials credentials;
  credentials.insert("apiToken", security::SecretText("first"));
  // A second insert under the same key replaces the first value, as the lookup below shows.
  credentials.insert("apiToken", security::SecretText("second"));
  credentials.insert("user", security::SecretText("name"));
  EXPECT_EQ(credentials.get("apiToken").value(), "second");
  EXPECT_EQ(credentials.get("user").value(), "name");
  // Case, a trailing space and an empty key each miss, so keys are neither trimmed nor folded
  // before the comparison.
  for (const char* key : {"apitoken", "apiToken ", ""})
    EXPECT_EQ(credentials.get(key).error(), ObservabilityError::CredentialUnavailable) << key;
}

}  // namespace
}  // namespace yorl::observability::test
