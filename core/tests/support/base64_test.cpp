#include <gtest/gtest.h>

#include "support/base64.h"

namespace yorl::support {
namespace {

std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

TEST(Base64, EncodesWithFillAndDecodesBack) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"\xff\xfe\xfd", "//79"}};
  for (const auto& [plain, text] : cases) {
    EXPECT_EQ(base64_encode(bytes_of(plain)), text);
    const auto decoded = base64_decode(text);
    ASSERT_TRUE(decoded) << text;
    EXPECT_EQ(*decoded, bytes_of(plain));
  }
}

TEST(Base64, RefusesEveryNonCanonicalText) {
  for (const std::string_view text : {
           "Zg",        // fill missing
           "Zg=",       // length not a multiple of four
           "Zh==",      // non-zero trailing bits (canonical form is Zg==)
           "Zm9=",      // non-zero trailing bits (canonical form is Zm8=)
           "Z===",      // too much fill
           "====",      // fill only
           "Zg==Zg==",  // fill before the end
           "Zm=v",      // fill inside a group
           "Zm9v\n",    // line break
           "Zm9-",      // URL-safe alphabet
           "Zm 9v",     // space
       }) {
    EXPECT_FALSE(base64_decode(text)) << text;
  }
}

}  // namespace
}  // namespace yorl::support
