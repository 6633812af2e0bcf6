#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "common/json_bodies.h"
#include "common/temp_dir.h"
#include "content/search/pattern_bound.h"
#include "content/search/search.h"

namespace yorl::content::search {
namespace {

std::expected<Page, std::string> run(BodySource& body, Query query, std::optional<std::string> cursor = std::nullopt,
                                     bool cancel = false) {
  std::atomic<bool> flag{cancel};
  std::optional<std::string_view> view;
  if (cursor) view = *cursor;
  return search(
      query, view, [&]() -> std::expected<BodySource*, std::string> { return &body; }, flag);
}

// A body read the way a stored one is, the next window on a second thread while the search
// looks at this one.
struct ReadAheadBody final : BodySource {
  explicit ReadAheadBody(std::string_view bytes) : memory(bytes) {}
  MemoryBody memory;
  std::uint64_t size() const override { return memory.size(); }
  std::expected<void, std::string> read(std::uint64_t offset, std::size_t length, std::string& out) override {
    return memory.read(offset, length, out);
  }
  bool worth_reading_ahead() const override { return true; }
};

std::vector<std::uint64_t> offsets(const Page& page) {
  std::vector<std::uint64_t> out;
  for (const auto& m : page.matches) out.push_back(m.byte_offset);
  return out;
}

TEST(SearchTest, FindsAHitAcrossTheWindowBoundaryOnce) {
  std::string bytes(kWindow + 100, '.');
  bytes[kWindow - 1] = 'a';
  bytes[kWindow] = 'b';
  for (bool regex : {false, true}) {
    for (bool from_file : {false, true}) {
      yorl::testing::TempDir dir;
      MemoryBody memory(bytes);
      std::optional<FileBody> file;
      if (from_file) {
        std::ofstream(dir / "body", std::ios::binary) << bytes;
        file.emplace(std::move(FileBody::open((dir / "body").string()).value()));
      }
      BodySource& body = from_file ? static_cast<BodySource&>(*file) : memory;
      auto page = run(body, {"ab", true, regex});
      ASSERT_TRUE(page) << page.error();
      EXPECT_EQ(offsets(*page), std::vector<std::uint64_t>{kWindow - 1});
      EXPECT_EQ(page->matches[0].byte_length, 2u);
      EXPECT_EQ(page->total_known, 1u);
    }
  }
}

// Leftmost, non-overlapping hits of an ASCII text at or after `cursor`, letters compared
// without case, with the snippet the search makes of each (a page reads nothing before its
// cursor, so no context comes from there).
std::vector<Match> naive_hits(std::string_view body, std::string_view text, std::uint64_t cursor) {
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
  std::vector<Match> out;
  for (std::size_t at = cursor; at + text.size() <= body.size();) {
    std::size_t i = 0;
    while (i < text.size() && lower(body[at + i]) == lower(text[i])) ++i;
    if (i < text.size()) {
      ++at;
      continue;
    }
    const std::size_t from = std::max<std::size_t>(cursor, at > kSnippetBefore ? at - kSnippetBefore : 0);
    const std::size_t to = std::min(body.size(), at + text.size() + kSnippetAfter);
    out.push_back(Match{at, text.size(), make_snippet(body.substr(from, to - from))});
    at += text.size();
  }
  return out;
}

// A case-insensitive text cut by the edges of several windows at each of its split points, or
// wholly before an edge but too close to it to have its snippet there, searched literally
// (windows read ahead) and as a pattern (read in turn), from cursors that leave the first
// window a few bytes long or fall inside a hit: every hit once, with its whole snippet, as a
// plain scan finds it.
TEST(SearchTest, CaseInsensitiveHitsAcrossWindowEdgesMatchAPlainScan) {
  const std::string needle = "NeEdLe-XyZ";
  const std::string variants[] = {"needle-xyz", "NEEDLE-XYZ"};
  std::string filler = "The quick brown fox, 0123456789; jumps over the lazy dog\n";
  for (std::size_t split : {1, 5, 10, 60, 100, 111}) {
    std::string bytes;
    while (bytes.size() < 2 * kWindow + 300) bytes += filler;
    for (std::size_t edge = 1; edge <= 2; ++edge) bytes.replace(edge * kWindow - split, 10, variants[edge - 1]);
    bytes.replace(bytes.size() - 10, 10, "NEEDLE-xyz");  // the body's last bytes
    bytes.replace(kWindow + 1000, 10, "needle-XYZ");     // inside a window
    const std::uint64_t cursors[] = {0, kWindow - split - 1, kWindow - split + 1, kWindow + 999};
    for (const std::uint64_t cursor : cursors) {
      const auto expected = naive_hits(bytes, needle, cursor);
      for (const bool regex : {false, true}) {
        ReadAheadBody body(bytes);
        auto page =
            run(regex ? static_cast<BodySource&>(body.memory) : body, {needle, false, regex}, std::to_string(cursor));
        ASSERT_TRUE(page) << page.error();
        ASSERT_EQ(page->matches.size(), expected.size()) << "split " << split << " cursor " << cursor;
        for (std::size_t i = 0; i < expected.size(); ++i) {
          EXPECT_EQ(page->matches[i].byte_offset, expected[i].byte_offset) << split << " " << cursor << " " << regex;
          EXPECT_EQ(page->matches[i].byte_length, expected[i].byte_length);
          EXPECT_EQ(page->matches[i].snippet, expected[i].snippet) << expected[i].byte_offset;
        }
      }
    }
  }
}

// Texts with letters beyond ASCII fold by Unicode rules; a window edge between the two bytes
// of one letter, or just behind it, still finds the hit once.
TEST(SearchTest, NonAsciiTextsAcrossWindowEdges) {
  std::string bytes(3 * kWindow, '.');
  bytes.replace(kWindow - 1, 6,
                "\xC3\xA9"
                "cole");  // é cut between its bytes
  bytes.replace(2 * kWindow - 2, 6,
                "\xC3\x89"
                "COLE");  // É whole in the first window
  bytes.replace(3 * kWindow - 7, 7,
                "stra\xC3\x9F"
                "e");  // ß the last letter but one
  bytes.replace(kWindow + 50, 7,
                "STRA\xC3\x9F"
                "E");
  struct Case {
    std::string text;
    std::vector<std::uint64_t> offsets;
  };
  const Case cases[] = {
      {"\xC3\x89"
       "cOlE",
       {kWindow - 1, 2 * kWindow - 2}},
      {"Stra\xC3\x9F"
       "e",
       {kWindow + 50, 3 * kWindow - 7}},
  };
  for (const auto& c : cases) {
    MemoryBody body(bytes);
    auto page = run(body, {c.text, false, false});
    ASSERT_TRUE(page) << page.error();
    EXPECT_EQ(offsets(*page), c.offsets) << c.text;
  }
}

TEST(SearchTest, GreedyPatternCutAtTheWindowEdgeIsReportedOnceAndWhole) {
  std::string bytes(kWindow + 10, '.');
  for (std::size_t i = kWindow - 3; i < kWindow + 3; ++i) bytes[i] = 'a';
  MemoryBody body(bytes);
  auto page = run(body, {"a{1,10}", true, true});
  ASSERT_TRUE(page) << page.error();
  ASSERT_EQ(page->matches.size(), 1u);
  EXPECT_EQ(page->matches[0].byte_offset, kWindow - 3);
  EXPECT_EQ(page->matches[0].byte_length, 6u);
}

TEST(SearchTest, NonOverlappingAndCaseRules) {
  MemoryBody aaaa("aaaa");
  EXPECT_EQ(offsets(*run(aaaa, {"aa", true, false})), (std::vector<std::uint64_t>{0, 2}));
  MemoryBody abc("xx ABC yy");
  EXPECT_EQ(offsets(*run(abc, {"abc", false, false})), std::vector<std::uint64_t>{3});
  EXPECT_TRUE(run(abc, {"abc", true, false})->matches.empty());
  EXPECT_EQ(offsets(*run(abc, {"a.c", false, true})), std::vector<std::uint64_t>{3});
}

TEST(SearchTest, ClassesCountTheirWidestFoldedLetters) {
  struct Case {
    const char* pattern;
    bool fold;
    std::uint64_t bound;
  };
  const Case cases[] = {
      {"(?i)\\w{3}", false, 9},    {"\\w{3}", false, 3},     {"\\w", true, 3},           {"[\\w]", true, 3},
      {"(?i)\\d{3}", false, 3},    {"(?i)\\s", false, 1},    {"[[:alpha:]]", true, 3},   {"[[:alpha:]]", false, 1},
      {"[[:upper:]]{2}", true, 6}, {"[[:digit:]]", true, 1}, {"[[:^alpha:]]", false, 4}, {"(?i)[[:word:]]", false, 3},
  };
  for (const auto& c : cases) EXPECT_EQ(pattern_match_bound(c.pattern, c.fold), c.bound) << c.pattern;
  // A run of 100 KELVIN SIGNs (300 bytes) that the window edge cuts is found whole, once;
  // with \w counted as one byte the overlap is too short and the hit is lost.
  std::string kelvins;
  for (int i = 0; i < 100; ++i) kelvins += "\xE2\x84\xAA";
  std::string bytes(kWindow + 400, '.');
  bytes.replace(kWindow - 250, kelvins.size(), kelvins);
  MemoryBody body(bytes);
  auto page = run(body, {"(?i)\\w{100}", true, true});
  ASSERT_TRUE(page) << page.error();
  ASSERT_EQ(page->matches.size(), 1u);
  EXPECT_EQ(page->matches[0].byte_offset, kWindow - 250);
  EXPECT_EQ(page->matches[0].byte_length, 300u);
}

TEST(SearchTest, PatternsTooCostlyToScanAreRefused) {
  std::string pattern = "a";
  for (int i = 0; i < 60; ++i) pattern += "[ab]{1000}";
  pattern += "c";
  MemoryBody body("abc");
  EXPECT_EQ(run(body, {pattern, true, true}).error(), kTooComplex);
  EXPECT_TRUE(run(body, {"a[ab]{1000}c", true, true}));
  EXPECT_TRUE(run(body, {"(?i)\\w{100}", true, true}));
}

// A pattern whose DFA explodes falls back to RE2's slower automaton; the flag is still seen
// between slices of text, not only between 4 MiB windows. The search over 64 KiB of the text,
// run to its end first, is this machine's pace: the body is 128 times that, a window 64 times,
// and the cancel, which comes after about two of them, must be answered within an eighth of a
// window's work.
TEST(SearchTest, ACancelStopsARunningRegexSearchMidWindow) {
  const std::string bytes = yorl::testing::random_letters(8 << 20, 42);
  const Query query{"a[ab]{400}c", true, true};
  constexpr std::size_t kPiece = 64 << 10;
  MemoryBody piece(std::string_view(bytes).substr(0, kPiece));
  const auto piece_started = std::chrono::steady_clock::now();
  ASSERT_TRUE(run(piece, query));
  const auto per_piece = std::chrono::steady_clock::now() - piece_started;

  MemoryBody body(bytes);
  std::atomic<bool> cancelled{false};
  std::chrono::steady_clock::time_point cancelled_at;
  std::thread canceller([&] {
    std::this_thread::sleep_for(per_piece * 2);
    cancelled_at = std::chrono::steady_clock::now();
    cancelled = true;
  });
  auto page = search(
      query, std::nullopt, [&]() -> std::expected<BodySource*, std::string> { return &body; }, cancelled);
  const auto answered = std::chrono::steady_clock::now();
  canceller.join();
  ASSERT_FALSE(page);
  EXPECT_EQ(page.error(), "Response content operation cancelled");
  EXPECT_LT(answered - cancelled_at, per_piece * (kWindow / kPiece) / 8);
}

// "k" folds with KELVIN SIGN, three bytes long: the overlap must cover the wider variant or a
// hit across the window edge is lost.
TEST(SearchTest, CaseInsensitiveLiteralBoundCountsTheWidestVariant) {
  EXPECT_EQ(literal_match_bound("k", true), 3u);
  EXPECT_EQ(literal_match_bound("k", false), 1u);
  EXPECT_EQ(literal_match_bound("s", true), 2u);  // LONG S
  EXPECT_EQ(*pattern_match_bound("(?i)k", false), 3u);
  EXPECT_EQ(*pattern_match_bound("[a-z]", true), 3u);
  const std::string kelvin = "\xE2\x84\xAA";
  std::string bytes(kWindow + 100, '.');
  bytes.replace(kWindow - 2, 4, "o" + kelvin);  // "o" + 3-byte K ends 2 bytes into the next window
  MemoryBody body(bytes);
  auto page = run(body, {"ok", false, false});
  ASSERT_TRUE(page) << page.error();
  EXPECT_EQ(offsets(*page), std::vector<std::uint64_t>{kWindow - 2});
  EXPECT_EQ(page->matches[0].byte_length, 4u);
}

TEST(SearchTest, PatternBounds) {
  struct Case {
    const char* pattern;
    std::optional<std::uint64_t> bound;
  };
  const Case cases[] = {
      {"a{1,10}", 10},
      {"a+", std::nullopt},
      {"a*", std::nullopt},
      {"a{3,}", std::nullopt},
      {"abc|de", 3},
      {"(ab){2}c?", 5},
      {".", 4},
      {"[^a]", 4},
      {"\\d{4}-\\d\\d", 7},
      {"é", 2},
      {"\\x{1F600}", 4},
      {"\\Qa+b\\E", 3},
      {"^foo$\\b", 3},
      {"(?P<x>a{2})x{0,3}", 5},
      {"a{2}{3}", 6},
      {"[[:alpha:]]", 1},
      {"\\pL", 4},
      {"a{,3}", 5},
      {"(?:a|bb)*?", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(pattern_match_bound(c.pattern, false), c.bound) << c.pattern;
}

TEST(SearchTest, RefusalsCarryTheirMessages) {
  MemoryBody body("abc");
  struct Case {
    Query query;
    std::optional<std::string> cursor;
    std::string message;
  };
  const Case cases[] = {
      {{"a+", true, true}, std::nullopt, "Unbounded regular expressions are unavailable for large responses"},
      {{"a{1,70000}", true, true}, std::nullopt, "Regular expression matches may not exceed 64 KiB"},
      {{"(a", true, true}, std::nullopt, "Invalid regular expression: missing ): (a"},
      {{"a{1,2000}", true, true}, std::nullopt, "Invalid search expression: invalid repetition size: {1,2000}"},
      {{std::string(4097, 'a'), true, false}, std::nullopt, "Search expression exceeds the 4 KiB limit"},
      {{"a"}, "", "Invalid search cursor"},
      {{"a"}, "+", "Invalid search cursor"},
      {{"a"}, "-1", "Invalid search cursor"},
      {{"a"}, "18446744073709551616", "Invalid search cursor"},
      {{"a"}, "4", "Invalid search cursor"},
  };
  for (const auto& c : cases) {
    auto page = run(body, c.query, c.cursor);
    ASSERT_FALSE(page) << c.message;
    EXPECT_EQ(page.error(), c.message);
  }
  EXPECT_TRUE(run(body, {std::string(4096, 'a'), true, false}));
  EXPECT_EQ(run(body, {"a"}, "+3")->matches.size(), 0u);
  EXPECT_EQ(run(body, {"a"}, std::nullopt, true).error(), "Response content operation cancelled");
}

TEST(SearchTest, EmptyTextAnswersAnEmptyPageWithoutTheBody) {
  std::atomic<bool> flag{false};
  auto page = search(
      Query{""}, std::nullopt,
      []() -> std::expected<BodySource*, std::string> {
        return std::unexpected(std::string("Response content does not exist"));
      },
      flag);
  ASSERT_TRUE(page);
  EXPECT_TRUE(page->matches.empty());
  EXPECT_EQ(page->total_known, 0u);
  EXPECT_FALSE(page->next_cursor);
  EXPECT_EQ(run(*std::make_unique<MemoryBody>("x"), {"x"}, "nope").error(), "Invalid search cursor");
}

TEST(SearchTest, PagesAfterAThousandHits) {
  std::string bytes;
  for (int i = 0; i < 1500; ++i) bytes += "hit ";
  MemoryBody body(bytes);
  auto first = run(body, {"hit", true, false});
  ASSERT_TRUE(first);
  ASSERT_EQ(first->matches.size(), 1000u);
  EXPECT_FALSE(first->total_known);
  ASSERT_TRUE(first->next_cursor);
  EXPECT_EQ(*first->next_cursor, std::to_string(999 * 4 + 3));
  auto second = run(body, {"hit", true, false}, *first->next_cursor);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->matches.size(), 500u);
  EXPECT_EQ(second->matches.front().byte_offset, 4000u);
  EXPECT_FALSE(second->total_known);  // a later page does not know the hits before it
  EXPECT_FALSE(second->next_cursor);
}

TEST(SearchTest, EmptyMatchesSkipTheCursorAndPageOneByteFurther) {
  MemoryBody body("abc");
  auto page = run(body, {"x?", true, true});
  ASSERT_TRUE(page);
  EXPECT_EQ(offsets(*page), (std::vector<std::uint64_t>{1, 2, 3}));
  std::string many(1200, 'b');
  MemoryBody long_body(many);
  auto full = run(long_body, {"x?", true, true});
  ASSERT_EQ(full->matches.size(), 1000u);
  EXPECT_EQ(full->matches.back().byte_offset, 1000u);
  EXPECT_EQ(full->matches.back().byte_length, 0u);
  EXPECT_EQ(*full->next_cursor, "1001");
  auto next = run(long_body, {"x?", true, true}, *full->next_cursor);
  EXPECT_EQ(next->matches.front().byte_offset, 1002u);  // none at the cursor itself
}

TEST(SearchTest, SnippetsCollapseWhiteSpaceAndRepairUtf8) {
  MemoryBody body("{\n  \"name\":\n      \"value\"\n}");
  auto page = run(body, {"value", true, false});
  ASSERT_EQ(page->matches.size(), 1u);
  EXPECT_EQ(page->matches[0].snippet, "{ \"name\": \"value\" }");
  EXPECT_EQ(make_snippet("a\xFF\tb\xE2\x82"), "a\xEF\xBF\xBD b\xEF\xBF\xBD");
  std::string wide(300, 'x');
  wide.replace(150, 3, "hit");
  MemoryBody wide_body(wide);
  auto hit = run(wide_body, {"hit", true, false});
  EXPECT_EQ(hit->matches[0].snippet.size(), 48u + 3u + 96u);
}

// Windows after the first, read in turn or ahead on another thread: their failures reach the
// caller the same way, a sentence as the answer and an exception as itself, no partial page.
TEST(SearchTest, BodyReadFailureIsPassedOn) {
  struct Failing : BodySource {
    std::uint64_t from = 0;
    bool throws = false;
    bool ahead = false;
    std::uint64_t size() const override { return 3 * kWindow; }
    bool worth_reading_ahead() const override { return ahead; }
    std::expected<void, std::string> read(std::uint64_t offset, std::size_t length, std::string& out) override {
      if (offset >= from && throws) throw std::runtime_error("read thrown");
      if (offset >= from) return std::unexpected(std::string("Response content is incomplete"));
      out.append(length, 'a');
      return {};
    }
  };
  for (const bool ahead : {false, true}) {
    for (const std::uint64_t from : {std::uint64_t{0}, kWindow, 2 * kWindow}) {
      Failing failing;
      failing.from = from;
      failing.ahead = ahead;
      auto page = run(failing, {"b"});
      ASSERT_FALSE(page) << from;
      EXPECT_EQ(page.error(), "Response content is incomplete");
      failing.throws = true;
      EXPECT_THROW((void)run(failing, {"b"}), std::runtime_error) << from;
    }
  }
}

}  // namespace
}  // namespace yorl::content::search
