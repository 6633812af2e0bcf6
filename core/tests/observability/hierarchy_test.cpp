// The rows of a trace's span tree: order, depth, orphans, cycles, deep chains and search.

#include <gtest/gtest.h>

#include "observability/hierarchy.h"
#include "yorl/base/expected.h"

namespace yorl::observability::test {
namespace {

Span span(std::string id, std::optional<std::string> parent = std::nullopt, std::uint64_t start = 0) {
  Span out;
  out.id = std::move(id);
  out.parent_span_id = std::move(parent);
  out.service = "svc";
  out.operation = "op";
  out.started_at_us = start;
  return out;
}

// "id:depth" for each row, plus "+" for children and "*" for a match.
std::vector<std::string> shape(const std::vector<SpanRow>& rows) {
  std::vector<std::string> out;
  for (const SpanRow& row : rows) {
    out.push_back(row.span_id + ":" + std::to_string(row.depth) + (row.has_children ? "+" : "") +
                  (row.matches_search ? "*" : ""));
  }
  return out;
}

// The rows of `spans` with their span ids: the tree laid out, then the rows of `search` read off it.
Result<std::vector<SpanRow>> rows(const std::vector<Span>& spans, std::string_view search) {
  const auto layout = YORL_TRY(hierarchy::lay_out(spans));
  std::vector<SpanRow> out;
  for (const hierarchy::RowRef& row : hierarchy::rows(spans, layout, search))
    out.push_back(hierarchy::span_row(spans, row));
  return out;
}

std::vector<std::string> shape_of(const std::vector<Span>& spans, std::string_view search = "") {
  auto result = rows(spans, search);
  EXPECT_TRUE(result) << (result ? "" : code(result.error()));
  return result ? shape(*result) : std::vector<std::string>{"failed"};
}

TEST(SpanRows, OrderAndDepth) {
  EXPECT_EQ(shape_of({}), std::vector<std::string>{});
  EXPECT_EQ(shape_of({span("only")}), std::vector<std::string>{"only:0*"});
  const std::vector<Span> spans{span("child-late", "root", 30),       span("root", std::nullopt, 10),
                                span("child-early", "root", 5),       span("orphan", "missing", 20),
                                span("grandchild", "child-early", 1), span("b", std::nullopt, 40),
                                span("B", std::nullopt, 40),          span("a", std::nullopt, 40)};
  // A child that starts before its parent still follows it; ties go by id bytes (B < a < b).
  EXPECT_EQ(shape_of(spans), (std::vector<std::string>{"root:0+*", "child-early:1+*", "grandchild:2*", "child-late:1*",
                                                       "orphan:0*", "B:0*", "a:0*", "b:0*"}));
}

TEST(SpanRows, DuplicateIdsAndCyclesFail) {
  const std::vector<std::pair<std::string, std::vector<Span>>> failing{
      {"duplicate id", {span("a"), span("a")}},
      {"own parent", {span("root"), span("self", "self")}},
      {"each other's parent", {span("root"), span("x", "y"), span("y", "x")}},
      {"below a cycle", {span("root"), span("x", "y"), span("y", "x"), span("leaf", "x"), span("leaf2", "leaf")}},
  };
  for (const auto& [label, spans] : failing) {
    auto result = rows(spans, "");
    ASSERT_FALSE(result) << label;
    EXPECT_EQ(result.error(), ObservabilityError::ProviderFailed) << label;
    EXPECT_FALSE(rows(spans, "nothing matches this")) << label;
  }
}

TEST(SpanRows, AChainOfFiftyThousandSpans) {
  constexpr std::size_t kSpans = 50000;
  std::vector<Span> chain;
  chain.reserve(kSpans);
  for (std::size_t i = 0; i < kSpans; ++i)
    chain.push_back(span("s" + std::to_string(i), i == 0 ? std::nullopt : std::optional("s" + std::to_string(i - 1))));
  auto all = rows(chain, "");
  ASSERT_TRUE(all);
  ASSERT_EQ(all->size(), kSpans);
  EXPECT_EQ(all->back(), (SpanRow{"s49999", 49999, false, true}));
  EXPECT_TRUE(all->front().has_children);

  // A search for the deepest span keeps its whole ancestry.
  auto deepest = rows(chain, "S49999");
  ASSERT_TRUE(deepest);
  ASSERT_EQ(deepest->size(), kSpans);
  EXPECT_FALSE(deepest->front().matches_search);
  EXPECT_TRUE(deepest->back().matches_search);

  // A cycle at the top of the chain leaves every span unreachable.
  chain[0].parent_span_id = "s49999";
  EXPECT_EQ(rows(chain, "").error(), ObservabilityError::ProviderFailed);
}

TEST(SpanRows, SearchKeepsMatchesAndTheirAncestors) {
  std::vector<Span> spans{span("root", std::nullopt, 1), span("left", "root", 2),  span("leaf", "left", 3),
                          span("sibling", "left", 4),    span("right", "root", 5), span("other-root", std::nullopt, 9)};
  spans[2].operation = "SELECT users";
  EXPECT_EQ(shape_of(spans, "select"), (std::vector<std::string>{"root:0+", "left:1+", "leaf:2*"}));
  EXPECT_EQ(shape_of(spans, "SELECT"), shape_of(spans, "select"));
  EXPECT_EQ(shape_of(spans, "nowhere"), std::vector<std::string>{});
  // A blank matches only texts with a blank.
  EXPECT_EQ(shape_of(spans, " "), shape_of(spans, "select"));
}

TEST(SpanRows, WhatTheSearchLooksAt) {
  Span ok = span("a-ok");
  ok.status = SpanStatus::Ok;
  Span error = span("b-err");
  error.status = SpanStatus::Error;
  Span attributes = span("c-attr");
  attributes.attributes["http.route"] = AttributeScalar(std::string("/users/{id}"));
  attributes.attributes["retries"] = AttributeScalar(3.0);
  attributes.attributes["tags"] = std::vector<AttributeScalar>{true, std::string("x")};
  Span unicode = span("d-uni");
  unicode.service = "ŞEHİR-Straße";
  Span by_service = span("e-svc");
  by_service.service = "error-budget";
  const std::vector<Span> spans{ok, error, attributes, unicode, by_service};

  const std::vector<std::pair<std::string, std::vector<std::string>>> cases{
      {"error", {"b-err:0*", "e-svc:0*"}},
      {"ok", {"a-ok:0*"}},
      {"unset", {"c-attr:0*", "d-uni:0*", "e-svc:0*"}},
      {"http.route", {"c-attr:0*"}},
      {"\"/users", {"c-attr:0*"}},      // the value is tested in its JSON text
      {"3.0", {"c-attr:0*"}},           // numbers as the page writes them
      {"[true,\"x\"]", {"c-attr:0*"}},  // lists without spaces
      {"şehi", {"d-uni:0*"}},           // full Unicode lower-casing, not ASCII only
      {"ŞEHİR", {"d-uni:0*"}},
      {"STRASSE", {}},  // lower-casing is not case folding
      {"straße", {"d-uni:0*"}},
  };
  for (const auto& [search, expected] : cases) EXPECT_EQ(shape_of(spans, search), expected) << search;
}

}  // namespace
}  // namespace yorl::observability::test
