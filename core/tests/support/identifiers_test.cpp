#include <gtest/gtest.h>

#include <set>

#include "support/rfc3339.h"
#include "support/uuid.h"

namespace {

using namespace yorl::support;
using namespace std::chrono_literals;

TEST(Uuid, RandomAndTimeOrderedIdentifiersCarryTheirVersionAndVariant) {
  std::set<Uuid> seen;
  for (int i = 0; i < 64; ++i) {
    const Uuid random = uuid_v4();
    EXPECT_EQ(random.version(), 4u);
    EXPECT_EQ(random.bytes[8] & 0xC0, 0x80);
    EXPECT_TRUE(seen.insert(random).second);
  }
  // Version 7: the first 48 bits are the Unix milliseconds, so a later millisecond sorts later
  // whatever the random bits.
  const auto base = std::chrono::system_clock::time_point(1'797'399'922'123ms);
  const Uuid early = uuid_v7(base);
  const Uuid late = uuid_v7(base + 1ms);
  EXPECT_EQ(early.version(), 7u);
  EXPECT_EQ(early.bytes[8] & 0xC0, 0x80);
  EXPECT_LT(to_string(early), to_string(late));
  EXPECT_EQ(to_string(early).substr(0, 13), "01a27d62-45cb") << "1797399922123 ms is 0x01a27d6245cb";
  EXPECT_EQ(uuid_v7(std::chrono::system_clock::time_point(-5s)).bytes[0], 0) << "times before 1970 count as 1970";
}

TEST(Uuid, TextFormsReadBackToTheSameIdentifier) {
  const std::string canonical = "0192f1a8-7c3e-7b2a-9f01-a2b3c4d5e6f7";
  const auto id = parse_uuid(canonical);
  ASSERT_TRUE(id);
  EXPECT_EQ(to_string(*id), canonical);
  for (const char* form : {"0192F1A8-7C3E-7B2A-9F01-A2B3C4D5E6F7", "0192f1a87c3e7b2a9f01a2b3c4d5e6f7",
                           "{0192f1a8-7c3e-7b2a-9f01-a2b3c4d5e6f7}", "urn:uuid:0192f1a8-7c3e-7b2a-9f01-a2b3c4d5e6f7"}) {
    EXPECT_EQ(parse_uuid(form), id) << form;
  }
  for (const char* bad : {"", "0192f1a8-7c3e-7b2a-9f01-a2b3c4d5e6f", "0192f1a8_7c3e-7b2a-9f01-a2b3c4d5e6f7",
                          "0192f1a8-7c3e-7b2a-9f01-a2b3c4d5e6fg", "0192f1a87c3e-7b2a-9f01-a2b3c4d5e6f7a",
                          "{0192f1a8-7c3e-7b2a-9f01-a2b3c4d5e6f7"}) {
    EXPECT_FALSE(parse_uuid(bad)) << bad;
  }
}

TEST(Rfc3339, WritesUtcWithTheShortestExactFraction) {
  const std::chrono::sys_seconds at{1'797'399'922s};
  const std::vector<std::tuple<std::chrono::sys_seconds, std::uint32_t, std::string>> cases = {
      {at, 0, "2026-12-16T05:45:22Z"},
      {at, 500'000'000, "2026-12-16T05:45:22.5Z"},
      {at, 120'000'000, "2026-12-16T05:45:22.12Z"},
      {at, 5, "2026-12-16T05:45:22.000000005Z"},
      {std::chrono::sys_seconds{0s}, 0, "1970-01-01T00:00:00Z"},
      {std::chrono::sys_days{std::chrono::year{0} / 1 / 1}, 0, "0000-01-01T00:00:00Z"},
      {std::chrono::sys_days{std::chrono::year{9999} / 12 / 31} + 86'399s, 0, "9999-12-31T23:59:59Z"},
      {std::chrono::sys_days{std::chrono::year{0} / 1 / 1} - 1s, 0, ""},
      {std::chrono::sys_days{std::chrono::year{10000} / 1 / 1}, 0, ""},
  };
  for (const auto& [when, nanos, text] : cases) EXPECT_EQ(format_rfc3339_utc(when, nanos), text);
  EXPECT_EQ(format_rfc3339_utc(std::chrono::system_clock::time_point(1'797'399'922'250ms)), "2026-12-16T05:45:22.25Z");
}

}  // namespace
