// The in-memory trace cache on a clock the test moves: expiry from insertion, replacement,
// and the count and byte limits.

#include <gtest/gtest.h>

#include "observability/cache.h"

namespace yorl::observability::test {
namespace {

using namespace std::chrono_literals;

class TraceCacheTest : public ::testing::Test {
 protected:
  TraceCache::Clock::time_point now_ = TraceCache::Clock::time_point(1h);
  TraceCache cache_{[this] { return now_; }};
};

// A prepared trace of one span, measured as its compact JSON.
TraceCache::Entry trace(std::string id, std::string marker = "") {
  Span span;
  span.id = "s";
  span.operation = std::move(marker);
  auto out = std::make_shared<PreparedTrace>();
  out->trace = Trace{std::move(id), {span}};
  out->json_bytes = trace_json(out->trace).value().size();
  return out;
}

// A trace whose compact JSON measured `bytes` bytes when it was prepared.
TraceCache::Entry trace_of_size(std::uint64_t bytes) {
  auto out = std::make_shared<PreparedTrace>(*trace("0123456789abcdef"));
  out->json_bytes = bytes;
  return out;
}

TEST_F(TraceCacheTest, AnEntryLivesSixtySecondsFromItsInsertion) {
  cache_.insert("k", trace("0123456789abcdef"));
  now_ += 50s;
  ASSERT_TRUE(cache_.get("k"));  // a hit does not extend the entry
  now_ += 9900ms;
  ASSERT_TRUE(cache_.get("k"));
  EXPECT_EQ(cache_.get("k")->trace.id, "0123456789abcdef");
  now_ += 100ms;
  EXPECT_FALSE(cache_.get("k"));
  EXPECT_EQ(cache_.size(), 0u);
}

TEST_F(TraceCacheTest, KeysAreComparedByteForByte) {
  cache_.insert("key", trace("0123456789abcdef", "lower"));
  cache_.insert("KEY", trace("0123456789abcdef", "upper"));
  EXPECT_EQ(cache_.get("key")->trace.spans[0].operation, "lower");
  EXPECT_EQ(cache_.get("KEY")->trace.spans[0].operation, "upper");
  EXPECT_FALSE(cache_.get("Key"));
}

TEST_F(TraceCacheTest, InsertingAKeyAgainReplacesAndRestartsIt) {
  cache_.insert("a", trace("0123456789abcdef", "old"));
  cache_.insert("b", trace("0123456789abcdef"));
  now_ += 30s;
  cache_.insert("a", trace("0123456789abcdef", "new"));
  EXPECT_EQ(cache_.size(), 2u);
  EXPECT_EQ(cache_.get("a")->trace.spans[0].operation, "new");
  // The replacement moved to the newest end: making room removes "b" first.
  for (int i = 0; i < 31; ++i) cache_.insert("n" + std::to_string(i), trace("0123456789abcdef"));
  EXPECT_FALSE(cache_.get("b"));
  EXPECT_TRUE(cache_.get("a"));
  now_ += 40s;  // 70 s after the first insert of "a", 40 s after its replacement
  EXPECT_EQ(cache_.get("a")->trace.spans[0].operation, "new");
}

TEST_F(TraceCacheTest, TheThirtyThirdEntryPushesOutTheOldest) {
  for (int i = 0; i < 32; ++i) cache_.insert("k" + std::to_string(i), trace("0123456789abcdef"));
  ASSERT_TRUE(cache_.get("k0"));  // read just before, and still the oldest
  cache_.insert("k32", trace("0123456789abcdef"));
  EXPECT_EQ(cache_.size(), 32u);
  EXPECT_FALSE(cache_.get("k0"));
  EXPECT_TRUE(cache_.get("k1"));
  EXPECT_TRUE(cache_.get("k32"));
}

TEST_F(TraceCacheTest, ByteLimits) {
  const auto largest = trace_of_size(TraceCache::kMaxTraceBytes);
  const auto too_large = trace_of_size(TraceCache::kMaxTraceBytes + 1);

  // The largest storable trace goes in on an empty cache without evicting anything.
  cache_.insert("big0", largest);
  EXPECT_EQ(cache_.size(), 1u);
  // One byte more is not stored, and only an entry of the same key is removed.
  cache_.insert("small", trace("0123456789abcdef"));
  cache_.insert("big0", too_large);
  EXPECT_FALSE(cache_.get("big0"));
  EXPECT_TRUE(cache_.get("small"));
  EXPECT_EQ(cache_.size(), 1u);
  cache_.insert("small", too_large);
  EXPECT_EQ(cache_.size(), 0u);

  // Four entries of 16 MiB fill the 64 MiB; a further small trace first removes the oldest.
  for (int i = 0; i < 4; ++i) cache_.insert("big" + std::to_string(i), largest);
  EXPECT_EQ(cache_.total_bytes(), TraceCache::kMaxTotalBytes);
  cache_.insert("tiny", trace("0123456789abcdef"));
  EXPECT_EQ(cache_.size(), 4u);
  EXPECT_FALSE(cache_.get("big0"));
  EXPECT_TRUE(cache_.get("big1"));
  EXPECT_TRUE(cache_.get("tiny"));
}

TEST(TraceCacheClock, TheDefaultClockKeepsAFreshEntry) {
  TraceCache cache;
  cache.insert("k", trace("0123456789abcdef"));
  EXPECT_TRUE(cache.get("k"));
}

}  // namespace
}  // namespace yorl::observability::test
