#include "support/hex.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using yorl::support::hex_encode;

TEST(HexEncode, WritesTwoLowercaseDigitsPerByteHighNibbleFirst) {
  struct Case {
    std::vector<std::uint8_t> bytes;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {{}, ""},
      {{0x00}, "00"},
      {{0x0a}, "0a"},
      {{0xff}, "ff"},
      {{0x61, 0x62, 0x63}, "616263"},
      {{0xde, 0xad, 0xbe, 0xef, 0x01}, "deadbeef01"},
  };
  for (const auto& c : cases) EXPECT_EQ(hex_encode(c.bytes), c.expected);
  EXPECT_EQ(hex_encode(std::string_view("abc")), "616263");
}

TEST(HexEncode, EveryByteValueRoundTripsAndLengthDoubles) {
  std::vector<std::uint8_t> all(256);
  for (int i = 0; i < 256; ++i) all[i] = static_cast<std::uint8_t>(i);
  const std::string text = hex_encode(all);
  ASSERT_EQ(text.size(), 512u);
  for (int i = 0; i < 256; ++i) {
    EXPECT_EQ(std::stoi(text.substr(i * 2, 2), nullptr, 16), i);
  }
  EXPECT_EQ(text.find_first_of("ABCDEF"), std::string::npos);
}

}  // namespace
