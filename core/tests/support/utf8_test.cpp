/*
 * Runs one table of byte strings through the whole-string UTF-8 functions and through the
 * incremental validator, so that both must reach the same verdict. Separate tests then cover
 * single decoding steps, encoding at the length boundaries, trimming and lower-casing. Non-ASCII
 * text is written as escaped bytes, which keeps the expectations independent of the source
 * encoding.
 */
#include "support/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace yorl::support;

// In a well-formed row, prefix is the byte count and lossy equals bytes. In an ill-formed row, one
// replacement mark (EF BF BD) may cover several bytes: E6 97 begins a real three-byte character
// and becomes one mark, while C0 AF can begin nothing and becomes two.
const struct {
  const char* name;
  std::string bytes;
  bool valid;
  std::size_t prefix;  // valid_utf8_prefix
  std::string lossy;   // to_utf8_lossy
} kCases[] = {
    {"empty", "", true, 0, ""},
    {"ascii", "plain text", true, 10, "plain text"},
    {"two to four bytes", "\xC3\xA9\xE6\x97\xA5\xF0\x9F\x98\x80", true, 9, "\xC3\xA9\xE6\x97\xA5\xF0\x9F\x98\x80"},
    {"highest scalar", "\xF4\x8F\xBF\xBF", true, 4, "\xF4\x8F\xBF\xBF"},
    {"overlong slash", "a\xC0\xAF", false, 1, "a\xEF\xBF\xBD\xEF\xBF\xBD"},
    {"overlong three bytes", "\xE0\x80\xAF", false, 0, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
    {"overlong four bytes", "\xF0\x8F\xBF\xBF", false, 0, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
    {"surrogate", "\xED\xA0\x80", false, 0, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
    {"past U+10FFFF", "\xF4\x90\x80\x80", false, 0, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
    {"stray continuation", "x\x80y", false, 1, "x\xEF\xBF\xBDy"},
    {"cut at the end", "ok\xE6\x97", false, 2, "ok\xEF\xBF\xBD"},
    {"cut by the next character", "\xE6\x97z", false, 0, "\xEF\xBF\xBDz"},
    {"never a lead byte", "\xFF\xFE", false, 0, "\xEF\xBF\xBD\xEF\xBF\xBD"},
};

TEST(Utf8, StrictDecodingRefusesOverlongFormsSurrogatesAndCutSequences) {
  for (const auto& c : kCases) {
    EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << c.name;
    EXPECT_EQ(valid_utf8_prefix(c.bytes), c.prefix) << c.name;
    EXPECT_EQ(to_utf8_lossy(c.bytes), c.lossy) << c.name;
    EXPECT_TRUE(is_valid_utf8(to_utf8_lossy(c.bytes))) << c.name;
  }
}

TEST(Utf8, TheValidatorAgreesWithTheWholeTextWhereverTheTextIsCut) {
  for (const auto& c : kCases) {
    // The cut runs from 0 to the full size, so either piece may be empty, and it also falls inside
    // characters, where the validator must carry its state over.
    for (std::size_t cut = 0; cut <= c.bytes.size(); ++cut) {
      Utf8Validator validator;
      const bool fed = validator.feed(std::string_view(c.bytes).substr(0, cut)) &&
                       validator.feed(std::string_view(c.bytes).substr(cut));
      // A piece ending inside a character has to pass feed, because valid rows are cut there too;
      // finished() is what refuses a text such as "ok" plus E6 97.
      EXPECT_EQ(fed && validator.finished(), c.valid) << c.name << " cut at " << cut;
    }
  }
  // Long ASCII runs take the word-at-a-time path; a fault after them is still found.
  EXPECT_TRUE(is_valid_utf8(std::string(1000, 'a') + "\xC3\xA9"));
  EXPECT_FALSE(is_valid_utf8(std::string(1000, 'a') + "\xC0\xAF" + std::string(9, 'b')));
  // 21 is no multiple of 4 or 8, so the fault does not start on a word boundary.
  EXPECT_EQ(valid_utf8_prefix(std::string(21, 'a') + "\xED\xA0\x80"), 21u);
}

TEST(Utf8, DecodingStepsCoverEveryByteAndEncodingRoundTrips) {
  // Only the lead byte is consumed, so the remaining two bytes fail in steps of their own.
  const Utf8Step surrogate = decode_utf8("\xED\xA0\x80", 0);
  EXPECT_FALSE(surrogate.valid);
  EXPECT_EQ(surrogate.length, 1u);
  EXPECT_EQ(surrogate.code_point, kReplacementCharacter);
  // These are the edges of each encoded length: 7F takes one byte, 80 and 7FF two, 800 and FFFF
  // three, the rest four.
  for (const char32_t point : {U'\x7F', U'\x80', U'\x7FF', U'\x800', U'\xFFFF', U'\x10000', U'\x10FFFF'}) {
    std::string encoded;
    append_utf8(encoded, point);
    EXPECT_EQ(encoded.size(), static_cast<std::size_t>(utf8_length(point)));
    const Utf8Step step = decode_utf8(encoded, 0);
    EXPECT_TRUE(step.valid);
    EXPECT_EQ(step.code_point, point);
    EXPECT_EQ(step.length, encoded.size());
  }
}

TEST(Utf8, TrimmingRemovesUnicodeWhiteSpaceOnly) {
  EXPECT_EQ(trim_unicode_space("\t \xC2\xA0\xE3\x80\x80key\xE2\x80\xA8\n"), "key");
  EXPECT_EQ(trim_unicode_space(" a b "), "a b");
  EXPECT_EQ(trim_unicode_space("\xE2\x80\x8B"
                               "x"),
            "\xE2\x80\x8B"
            "x");                                           // zero width space is not White_Space
  EXPECT_EQ(trim_unicode_space(" \xC0\xA0 "), "\xC0\xA0");  // an overlong space is no space
  EXPECT_EQ(trim_unicode_space("   "), "");
}

// The full mapping, not the one-to-one one: a capital I with a dot keeps its dot.
TEST(Utf8, LowerCasingMapsAllOfUnicodeAndReplacesIllFormedBytes) {
  // Literals are split after \x89 because the C that follows is a hex digit and would join the
  // escape.
  const struct {
    const char* name;
    std::string text;
    std::string lower;
  } cases[] = {
      {"ascii", "MiXeD Case 42", "mixed case 42"},
      {"latin",
       "\xC3\x89"
       "COLE",
       "\xC3\xA9"
       "cole"},
      {"one becomes two", "\xC4\xB0", "i\xCC\x87"},
      {"ill-formed", "A\xFF", "a\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) EXPECT_EQ(unicode_lower(c.text), c.lower) << c.name;
}

}  // namespace
