// Trace context for outgoing requests: the W3C and B3 header shapes, a request that already
// carries trace context, the header templates and their refusals.

#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "observability/core_registry.h"
#include "observability/propagation.h"

namespace yorl::observability::test {
namespace {

using HeaderPair = std::pair<std::string, std::string>;

// Checks how trace headers are made for an outgoing request, from a policy name, the headers it
// already has and optional templates. Tests of the built-in policies mostly go through one
// registry, built on first use and kept in a function-local static so that the returned reference
// stays valid. Fixed byte sources and a hand-made propagator stand in where random ids would hide
// the result. An outcome is either a list of headers, possibly empty, or an error string, and the
// tests keep those two apart: comparing with an empty list also fails if an error came back.
const PropagationRegistry& core_propagation() {
  static const Registry registry = std::move(core_registration().value()).build();
  return registry.propagation();
}

std::expected<HeaderPairs, std::string> prepare(std::string_view policy, const HeaderPairs& headers = {},
                                                const HeaderPairs& templates = {}) {
  return core_propagation().prepare_mapped(policy, headers, templates);
}

// Used with regex_match, which must cover the whole string, so extra text on either side fails.
// Only lowercase hex is accepted.
const std::regex kTraceparent("00-[0-9a-f]{32}-[0-9a-f]{16}-01");
const std::regex kB3("[0-9a-f]{32}-[0-9a-f]{16}-1");

TEST(StandardPropagation, W3cAndB3HeaderShapes) {
  auto w3c = prepare("w3c");
  // Stops the test here on an error, because the lines below dereference the result.
  ASSERT_TRUE(w3c) << w3c.error();
  ASSERT_EQ(w3c->size(), 1u);
  EXPECT_EQ((*w3c)[0].first, "traceparent");
  // 55 is 3 for "00-", 32 for the trace id, 1 dash, 16 for the span id and 3 for "-01".
  EXPECT_EQ((*w3c)[0].second.size(), 55u);
  EXPECT_TRUE(std::regex_match((*w3c)[0].second, kTraceparent)) << (*w3c)[0].second;

  auto b3 = prepare("b3");
  ASSERT_TRUE(b3) << b3.error();
  ASSERT_EQ(b3->size(), 1u);
  EXPECT_EQ((*b3)[0].first, "b3");
  // 51 is 32 + 1 + 16 + 2: there is no version prefix and the flag is a single digit.
  EXPECT_EQ((*b3)[0].second.size(), 51u);
  EXPECT_TRUE(std::regex_match((*b3)[0].second, kB3)) << (*b3)[0].second;
}

TEST(StandardPropagation, EveryRequestGetsFreshIds) {
  std::set<std::string> traces;
  std::set<std::string> spans;
  for (int i = 0; i < 20; ++i) {
    const std::string value = prepare("w3c").value().at(0).second;
    // The trace id starts after "00-" at offset 3; the span id starts at 3 + 32 + 1 = 36.
    traces.insert(value.substr(3, 32));
    spans.insert(value.substr(36, 16));
  }
  // A set drops duplicates, so a size of 20 means that no id came up twice in the 20 calls.
  EXPECT_EQ(traces.size(), 20u);
  EXPECT_EQ(spans.size(), 20u);
}

// A byte source that reports success but yields only zeros, which makes the resulting ids
// predictable.
bool zeros(std::span<std::uint8_t> out) {
  std::fill(out.begin(), out.end(), 0);
  return true;
}
// A byte source that reports failure and leaves the buffer untouched.
bool broken(std::span<std::uint8_t>) { return false; }

TEST(StandardPropagation, AZeroIdBecomesOneAndAFailedSourceInjectsNothing) {
  // With all bytes zero, the first byte of each id is raised to 1, hence the leading "01" in both
  // the trace and the span part.
  EXPECT_EQ(StandardPropagator(StandardPropagator::Format::W3c, &zeros).prepare(),
            (HeaderPairs{{"traceparent", "00-01000000000000000000000000000000-0100000000000000-01"}}));
  EXPECT_EQ(StandardPropagator(StandardPropagator::Format::B3, &zeros).prepare(),
            (HeaderPairs{{"b3", "01000000000000000000000000000000-0100000000000000-1"}}));
  EXPECT_TRUE(StandardPropagator(StandardPropagator::Format::W3c, &broken).prepare().empty());

  // Through the table, with or without templates: no headers and no failure.
  PropagationRegistry::Propagators table;
  table.emplace("w3c", std::make_shared<StandardPropagator>(StandardPropagator::Format::W3c, &broken));
  const PropagationRegistry registry(std::move(table));
  EXPECT_EQ(registry.prepare_mapped("w3c", {}, {}), HeaderPairs{});
  EXPECT_EQ(registry.prepare_mapped("w3c", {}, {{"X-Trace", "{{$traceId}}"}}), HeaderPairs{});
}

TEST(StandardPropagation, ARequestWithTraceContextKeepsIt) {
  // Each entry alone must stop injection, whatever the letter case of the name. In the two-header
  // entry the context header comes last, so back() names it in the failure message.
  const std::vector<HeaderPairs> carried{
      {{"TraceParent", "00-abc"}},  {{"TRACEPARENT", "x"}},
      {{"x-b3-sampled", "1"}},      {{"Accept", "*/*"}, {"X-B3-Flags", "1"}},
      {{"tracestate", "vendor=1"}},
  };
  const HeaderPairs templates{{"X-Trace-Id", "{{$traceId}}"}, {"X-Static", "fixed"}};
  for (const auto& headers : carried) {
    for (const char* policy : {"w3c", "b3"}) {
      EXPECT_EQ(prepare(policy, headers), HeaderPairs{}) << policy << " " << headers.back().first;
      // Templates do not override this: even the fixed X-Static is held back.
      EXPECT_EQ(prepare(policy, headers, templates), HeaderPairs{}) << policy << " " << headers.back().first;
    }
  }
  // Headers outside the context names do not count.
  EXPECT_EQ(prepare("w3c", {{"x-b3-other", "1"}, {"traceparent-x", "1"}}).value().size(), 1u);
}

TEST(StandardPropagation, PoliciesWithoutAPropagator) {
  EXPECT_EQ(prepare("off"), HeaderPairs{});
  // Forty templates would exceed the limit of 32, yet "off" still gives an empty list and no
  // error.
  EXPECT_EQ(prepare("off", {}, HeaderPairs(40, {"X-A", "{{$traceId}}"})), HeaderPairs{});
  // Policy names are matched by exact case, so "W3C" is as unknown as "jaeger".
  for (const char* policy : {"jaeger", "W3C", "B3"}) {
    EXPECT_EQ(prepare(policy).error(), "Trace propagation format is unavailable") << policy;
    EXPECT_EQ(prepare(policy, {}, {{"X-A", "1"}}).error(), "Trace propagation format is unavailable") << policy;
  }
}

// The trace and span id of a W3C value.
std::pair<std::string, std::string> ids_of(const std::string& traceparent) {
  // Expects a value already checked against the W3C pattern; substr throws if the string is
  // shorter than the start offset.
  return {traceparent.substr(3, 32), traceparent.substr(36, 16)};
}

TEST(TraceHeaderTemplates, OnlyTheTemplatesAreSentFilledFromOneIdPair) {
  auto sent = prepare("w3c", {}, {{"X-Trace-Id", "{{$traceId}}"}, {"X-Static", "fixed"}});
  ASSERT_TRUE(sent) << sent.error();
  ASSERT_EQ(sent->size(), 2u);
  EXPECT_EQ((*sent)[0].first, "X-Trace-Id");
  EXPECT_TRUE(std::regex_match((*sent)[0].second, std::regex("[0-9a-f]{32}")));
  EXPECT_EQ((*sent)[1], (HeaderPair{"X-Static", "fixed"}));

  // The trace id appears twice on purpose, to show that repeated placeholders get the same id.
  auto all = prepare("w3c", {}, {{"X-All", "{{$traceparent}}|{{$b3}}|{{$traceId}}|{{$spanId}}|{{$traceId}}"}});
  ASSERT_TRUE(all) << all.error();
  const std::string value = all->at(0).second;
  // The traceparent placeholder comes first, so its 55 characters can be cut off and used to
  // predict the rest of the value.
  const std::string traceparent = value.substr(0, 55);
  ASSERT_TRUE(std::regex_match(traceparent, kTraceparent)) << value;
  const auto [trace, span] = ids_of(traceparent);
  EXPECT_EQ(value, traceparent + "|" + trace + "-" + span + "-1|" + trace + "|" + span + "|" + trace);

  // Under B3 the W3C form is built from the B3 header's ids.
  auto from_b3 = prepare("b3", {}, {{"X-W3c", "{{$traceparent}}"}, {"X-B3", "{{$b3}}"}});
  ASSERT_TRUE(from_b3) << from_b3.error();
  ASSERT_TRUE(std::regex_match(from_b3->at(0).second, kTraceparent));
  const auto [b3_trace, b3_span] = ids_of(from_b3->at(0).second);
  EXPECT_EQ(from_b3->at(1).second, b3_trace + "-" + b3_span + "-1");
}

TEST(TraceHeaderTemplates, HeadersTheRequestAlreadyHas) {
  // A template with a placeholder names a context header: nothing is sent at all.
  EXPECT_EQ(prepare("w3c", {{"x-trace", "mine"}}, {{"X-Trace", "{{$traceId}}"}, {"X-Other", "{{$spanId}}"}}),
            HeaderPairs{});
  // A fixed template is only skipped.
  auto sent = prepare("w3c", {{"X-Static", "mine"}}, {{"X-Static", "fixed"}, {"X-Span", "{{$spanId}}"}});
  ASSERT_TRUE(sent) << sent.error();
  ASSERT_EQ(sent->size(), 1u);
  EXPECT_EQ(sent->at(0).first, "X-Span");
}

TEST(TraceHeaderTemplates, RefusedTemplates) {
  // 8176 bytes, leaving room for exactly one 16-digit span id. The placeholder itself is 11
  // characters, so the raw template is under 8192 in both the refused and the accepted case; only
  // the filled length tells them apart.
  const std::string fits(8192 - 16, 'v');
  const std::vector<std::pair<std::string, HeaderPairs>> refused{
      {"wrong letter case", {{"X-A", "{{$traceID}}"}}},
      {"unresolved variable", {{"X-A", "{{tenant}}"}}},
      {"name with a blank", {{"X A", "1"}}},
      {"empty name", {{"", "1"}}},
      {"name of 257 bytes", {{std::string(257, 'n'), "1"}}},
      {"line feed", {{"X-A", "a\nb"}}},
      {"delete", {{"X-A", "a\x7f"}}},
      {"grows past 8192 bytes", {{"X-A", fits + "{{$spanId}}x"}}},
      {"second template bad", {{"X-Good", "1"}, {"X:Bad", "1"}}},
  };
  // One bad template refuses the whole set, as the last entry shows with a good one in front.
  for (const auto& [label, templates] : refused)
    EXPECT_EQ(prepare("w3c", {}, templates).error(), "Invalid tracing header template") << label;

  const std::vector<std::pair<std::string, HeaderPairs>> accepted{
      {"tab", {{"X-A", "a\tb"}}},
      {"name of 256 bytes", {{std::string(256, 'n'), "1"}}},
      {"token symbols", {{"!#$%&'*+-.^_`|~", "1"}}},
      {"exactly 8192 bytes after filling", {{"X-A", fits + "{{$spanId}}"}}},
  };
  for (const auto& [label, templates] : accepted) EXPECT_TRUE(prepare("w3c", {}, templates)) << label;
}

TEST(TraceHeaderTemplates, AtMostThirtyTwo) {
  // All 32 share one name and all 32 come back, so templates with equal names are not merged.
  EXPECT_EQ(prepare("w3c", {}, HeaderPairs(32, {"X-A", "{{$traceId}}"})).value().size(), 32u);
  EXPECT_EQ(prepare("w3c", {}, HeaderPairs(33, {"X-A", "{{$traceId}}"})).error(), "Too many tracing headers");
}

// A propagator of its own kind, answering what it was made with.
class FixedPropagator final : public TracePropagator {
 public:
  FixedPropagator(std::string id, HeaderPairs answer) : id_(std::move(id)), answer_(std::move(answer)) {}
  std::string_view id() const override { return id_; }
  // The span points at a static array, so it stays valid without any storage in the object.
  std::span<const std::string_view> context_headers() const override { return names_; }
  HeaderPairs prepare() const override { return answer_; }

 private:
  static constexpr std::string_view names_[] = {"x-custom-trace"};
  std::string id_;
  HeaderPairs answer_;
};

TEST(CustomPropagation, ChecksWhatAPropagatorProduces) {
  // Adds the propagator to a fresh core registration each time, so the built-in policies stay
  // available beside it.
  const auto registry_with = [](HeaderPairs answer) {
    auto builder = core_registration().value();
    return std::move(std::move(builder).propagator(std::make_shared<FixedPropagator>("custom.1", std::move(answer))))
        .value()
        .build();
  };
  const Registry good = registry_with({{"X-Custom-Trace", "abc"}});
  // The answer's name differs in case from the declared "x-custom-trace" and is still accepted as
  // its own.
  EXPECT_EQ(good.propagation().prepare("custom.1", {}), (HeaderPairs{{"X-Custom-Trace", "abc"}}));
  // Its context header keeps the standard ones out too, and the other way round.
  EXPECT_EQ(good.propagation().prepare("w3c", {{"x-custom-trace", "1"}}), HeaderPairs{});
  EXPECT_EQ(good.propagation().prepare("custom.1", {{"b3", "1"}}), HeaderPairs{});
  // Templates need the W3C or B3 form to take ids from.
  EXPECT_EQ(good.propagation().prepare_mapped("custom.1", {}, {{"X-A", "1"}}).error(),
            "Custom header templates require W3C or B3 propagation");

  // Each answer breaks one rule only: the five pairs use an owned name and short values, and the
  // long value has an owned name.
  const std::vector<std::pair<std::string, HeaderPairs>> invalid{
      {"a name it does not own", {{"traceparent", "00-1"}}},
      {"five pairs", HeaderPairs(5, {"x-custom-trace", "1"})},
      {"value of 129 bytes", {{"x-custom-trace", std::string(129, 'v')}}},
  };
  for (const auto& [label, answer] : invalid)
    EXPECT_EQ(registry_with(answer).propagation().prepare("custom.1", {}).error(), "Invalid trace propagation headers")
        << label;
  // An empty answer is valid and means that nothing is sent.
  EXPECT_EQ(registry_with({}).propagation().prepare("custom.1", {}), HeaderPairs{});
}

}  // namespace
}  // namespace yorl::observability::test
