/*
 * Checks the exact text that formatting gives for JSON, NDJSON and XML bodies, and the exact
 * sentence and position of each failure. Most tests go through `fmt`, which wraps a string as a
 * body and calls `format_document`. JSON has two writers, `rewrite_fast` and `rewrite_json`, which
 * are also called directly and compared, because a body must come out the same whichever one
 * handles it. Other tests use a body on disk or one whose reads fail, to cover what a short string
 * in memory can't reach.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "common/temp_dir.h"
#include "content/format/format_document.h"
#include "content/format/json_fast.h"

namespace yorl::content::format {
namespace {

std::expected<std::string, std::string> fmt(std::string_view body, std::string_view syntax, std::uint64_t indent = 2,
                                            std::size_t limit = kOutputLimit) {
  MemoryBody source(body);
  return format_document(source, syntax, indent, limit);
}

TEST(FormatTest, JsonIndentRules) {
  EXPECT_EQ(*fmt(R"({"a":[1,{}],"b":[]})", "json", 2), "{\n  \"a\": [\n    1,\n    {}\n  ],\n  \"b\": []\n}");
  // The indent is held between 1 and 8: a request for 0 gives one space, and 20 gives eight.
  EXPECT_EQ(*fmt(R"({"a":1})", "json", 0), "{\n \"a\": 1\n}");
  EXPECT_EQ(*fmt(R"({"a":1})", "json", 20), "{\n        \"a\": 1\n}");
  EXPECT_EQ(*fmt("[1]\n\r\n", "json"), "[\n  1\n]");
}

TEST(FormatTest, JsonKeepsDuplicateKeysOrderAndIntegerDigits) {
  EXPECT_EQ(*fmt(R"({"b":1,"a":2,"b":3})", "json", 1), "{\n \"b\": 1,\n \"a\": 2,\n \"b\": 3\n}");
  // Numbers keep their digits as written, whatever their size.
  EXPECT_EQ(*fmt("[18446744073709551615,-9223372036854775808,12345678901234567890123,1.5e3,0.1]", "json", 1),
            "[\n 18446744073709551615,\n -9223372036854775808,\n 12345678901234567890123,\n 1.5e3,\n 0.1\n]");
  EXPECT_EQ(*fmt(R"(["\u00e9\n\"\\"])", "json", 1), "[\n \"\xC3\xA9\\n\\\"\\\\\"\n]");
}

// The fast pass and the careful reader write every token alike.
TEST(FormatTest, FastPassWritesWhatTheCarefulReaderWrites) {
  const char* documents[] = {
      R"({"a":[1,-0,-0.0,0.5,1e3,1E-7,123456789012345678901,-9223372036854775808,-9223372036854775809]})",
      R"(["\u00e9\ud83d\ude00","\/\b\f\n\r\t\u0001\u001f\"\\","plain ✓ text",""])",
      R"({"":{},"e":[],"n":[[[]],{"x":{"y":null}}],"t":true,"f":false})",
      "  \n\t[ 1 , 2 ,\r\n 3 ]  \n",
      R"([18446744073709551615,18446744073709551616,4.9e-324,1.7976931348623157e308])",
  };
  for (const char* document : documents) {
    // Called directly, the writers take 0 to mean compact output without line breaks, unlike
    // `format_document`, which raises 0 to 1.
    for (unsigned indent : {0u, 1u, 2u, 8u}) {
      MemoryBody fast_body(document);
      std::string fast;
      auto done = rewrite_fast(fast_body, indent, kOutputLimit, fast);
      // Two things can go wrong here: the call can return an error, or it can succeed with a
      // result other than `done`, which means the fast pass did not finish the document itself.
      ASSERT_TRUE(done && *done == FastResult::done) << document;
      MemoryBody careful_body(document);
      LimitedWriter careful(0);
      ASSERT_TRUE(rewrite_json(careful_body, careful, indent)) << document;
      EXPECT_EQ(fast, careful.bytes()) << document << " indent " << indent;
    }
  }
}

// The fast pass reads 1 MiB at a time, the next window on a second thread: a token cut by a
// window's edge at any byte is read whole, and a read that fails in a later window fails the
// pass with the body's sentence.
TEST(FormatTest, FastPassTokensCutByItsReadWindows) {
  // Has to equal the fast pass's read window. With another value the tokens would no longer meet
  // an edge, and the test would pass without testing the cuts.
  constexpr std::size_t kEdge = 1 << 20;
  const std::string tokens[] = {
      "12345.5e-3", "-0", "\"pl\u00e9in \\\" \xC3\xA9t\xC3\xA9\"", "true", "false", "null", "{\"key\":[]}", "[[],{}]",
  };
  for (const auto& token : tokens) {
    // The token as the careful reader writes it.
    const std::string in_array = "[" + token + "]";
    MemoryBody alone(in_array);
    LimitedWriter written(0);
    ASSERT_TRUE(rewrite_json(alone, written, 0));
    // Drops the array's brackets, leaving just the token.
    const std::string canonical = written.bytes().substr(1, written.bytes().size() - 2);
    // A cut of 0 starts the token right at the edge and a cut of its full size ends it there;
    // those between split it.
    for (std::size_t cut = 0; cut <= token.size(); ++cut) {
      // Three windows and more, the token starting `cut` bytes before the first edge and again
      // before the second, as a member's value and as an array element.
      std::string document = "{\"pad\":\"";
      // The opening text is 8 bytes and the `","k":` that follows the padding is 6, so the token
      // starts at exactly `kEdge - cut`. The 14 taken off for `pad` below is the sum of the two.
      document.append(kEdge - cut - document.size() - 6, 'p');
      document += "\",\"k\":" + token + ",\"a\":[";
      document.append(2 * kEdge - cut - document.size() - 2, ' ');
      // A full window of spaces pushes the last value past the third edge. Compact output drops
      // them.
      document += "1," + token + "],\"end\":" + std::string(kEdge, ' ') + "0}";
      ASSERT_EQ(document.substr(kEdge - cut, token.size()), token);
      ASSERT_EQ(document.substr(2 * kEdge - cut, token.size()), token);
      const std::string pad = document.substr(8, kEdge - cut - 14);
      const std::string expected =
          "{\"pad\":\"" + pad + "\",\"k\":" + canonical + ",\"a\":[1," + canonical + "],\"end\":0}";
      MemoryBody body(document);
      std::string fast;
      auto done = rewrite_fast(body, 0, kOutputLimit, fast);
      ASSERT_TRUE(done && *done == FastResult::done) << token << " cut " << cut;
      // Compared as a bool so that a failure doesn't print strings of a megabyte.
      EXPECT_TRUE(fast == expected) << token << " cut " << cut;
    }
  }
  // Claims four windows holding `[` and then only spaces. The array never closes and nothing in it
  // is malformed, so the pass has to keep reading until a read reaches past `from` and fails.
  struct Failing : BodySource {
    std::uint64_t from;
    explicit Failing(std::uint64_t at) : from(at) {}
    std::uint64_t size() const override { return 4 * kEdge; }
    std::expected<void, std::string> read(std::uint64_t offset, std::size_t length, std::string& out) override {
      if (offset + length > from) return std::unexpected(std::string("Response content chunk is damaged"));
      out.append(offset == 0 ? "[" : "");
      out.append(length - (offset == 0 ? 1 : 0), ' ');
      return {};
    }
  };
  // With windows of 1 MiB, the read that fails is the first, the second and the fourth.
  for (const std::uint64_t at : {kEdge / 2, kEdge + 1, 3 * kEdge}) {
    Failing body(at);
    std::string out;
    auto done = rewrite_fast(body, 0, kOutputLimit, out);
    ASSERT_FALSE(done) << at;
    EXPECT_EQ(done.error(), "Response content chunk is damaged");
  }
}

TEST(FormatTest, JsonFailures) {
  struct Case {
    std::string body;
    std::string message;
  };
  const Case cases[] = {
      {"{} {}", "Invalid JSON response: trailing characters at line 1 column 4"},
      {"", "Invalid JSON response: EOF while parsing a value at line 1 column 1"},
      {"{\n\"a\" 1}", "Invalid JSON response: expected `:` at line 2 column 5"},
      {std::string("{}\0x", 4), "Invalid JSON response: trailing characters at line 1 column 3"},
      {"[\"\xFF\"]", "Invalid JSON response: invalid UTF-8 in string at line 1 column 3"},
      {std::string(129, '[') + std::string(129, ']'),
       "Invalid JSON response: recursion limit exceeded at line 1 column 129"},
  };
  for (const auto& c : cases) EXPECT_EQ(fmt(c.body, "json").error(), c.message);
  EXPECT_TRUE(fmt(std::string(128, '[') + std::string(128, ']'), "json"));
  EXPECT_EQ(fmt("{}", "JSON").error(), "Unsupported response format");
}

TEST(FormatTest, OutputLimitIsExactAndHasItsMessage) {
  const std::string body = "[1,2]";  // pretty with one space: 10 bytes
  EXPECT_EQ(fmt(body, "json", 1, 10)->size(), 10u);
  EXPECT_EQ(fmt(body, "json", 1, 9).error(),
            "Invalid JSON response: formatted response exceeds the 128 MiB output limit");
  // The sentence names 128 MiB whatever limit was passed, and its opening words depend on the
  // syntax.
  EXPECT_EQ(fmt("[1]\n[2]", "ndjson", 1, 3).error(),
            "Cannot format NDJSON response: formatted response exceeds the 128 MiB output limit");
  EXPECT_EQ(fmt("<a><b/></a>", "xml", 1, 5).error(),
            "Cannot format XML response: formatted response exceeds the 128 MiB output limit");
}

TEST(FormatTest, Ndjson) {
  EXPECT_EQ(*fmt("{\"a\": 1}\n\n  \n[ 2 ,3 ]\r\n", "ndjson"), "{\"a\":1}\n[2,3]");
  EXPECT_EQ(fmt("{}\n\n{} {}\n", "ndjson").error(),
            "Invalid NDJSON response on line 3: trailing characters at line 1 column 4");
  EXPECT_EQ(fmt("{}\n\xFF\n", "ndjson").error(), "NDJSON response is not valid UTF-8");
  EXPECT_EQ(*fmt("", "ndjson"), "");
}

TEST(FormatTest, NdjsonLinesAcrossWindowsFromAFile) {
  yorl::testing::TempDir dir;
  std::string body;
  std::string expected;
  // Makes about 9 MB of lines whose length grows with the number's digits, so window edges fall at
  // different places within them.
  for (int i = 0; i < 200000; ++i) {
    const std::string line = "{\"id\": " + std::to_string(i) + ", \"pad\": \"" + std::string(20, 'x') + "\"}";
    body += line + "\n";
    if (i) expected += "\n";
    expected += "{\"id\":" + std::to_string(i) + ",\"pad\":\"" + std::string(20, 'x') + "\"}";
  }
  // The unnamed stream closes at the end of this statement, so the whole body is on disk before it
  // is opened for reading.
  std::ofstream(dir / "body.ndjson", std::ios::binary) << body;
  auto file = FileBody::open((dir / "body.ndjson").string());
  ASSERT_TRUE(file);
  auto out = format_document(*file, "ndjson", 2);
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(*out, expected);
}

TEST(FormatTest, Xml) {
  // Whitespace between tags is replaced by the indent, but an element holding text stays on one
  // line, and no break is put before CDATA because it would add to the text.
  EXPECT_EQ(
      *fmt("<?xml version=\"1.0\"?>\n<a x=\"1\">\n    <b>text &amp; more</b><c/><!-- note --><![CDATA[<raw>]]></a>",
           "xml"),
      "<?xml version=\"1.0\"?>\n<a x=\"1\">\n  <b>text &amp; more</b>\n  <c/>\n  <!-- note --><![CDATA[<raw>]]></a>");
  // An empty pair of tags is not shortened to `<b/>`.
  EXPECT_EQ(*fmt("<a><b></b></a>", "xml", 3), "<a>\n   <b></b>\n</a>");
  EXPECT_EQ(*fmt("", "xml"), "");
  EXPECT_EQ(*fmt(" \n ", "xml"), "");
  auto bad = fmt("<a><b></a>", "xml");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().starts_with("Invalid XML response: ")) << bad.error();
}

// Responses are not always documents with one root and a DTD: references to entities that
// nothing declares are written through, sibling roots are formatted, and only the end tags
// are held to their start tags.
TEST(FormatTest, XmlAsResponsesComeWithUndeclaredEntitiesAndSiblingRoots) {
  const struct {
    const char* body;
    const char* output;
  } cases[] = {
      {"<a>&nbsp;</a>", "<a>&nbsp;</a>"},
      {"<a/><b/>", "<a/>\n<b/>"},
      {"<r><x>1</x></r>\n<r><x>&copy; 2</x></r>", "<r>\n  <x>1</x>\n</r>\n<r>\n  <x>&copy; 2</x>\n</r>"},
      {"<a t=\"x > y\">  keep  </a>", "<a t=\"x > y\">  keep  </a>"},
      {"\xEF\xBB\xBF<!DOCTYPE a><a><?pi data?></a>", "<!DOCTYPE a>\n<a>\n  <?pi data?>\n</a>"},
  };
  for (const auto& c : cases) {
    auto out = fmt(c.body, "xml");
    ASSERT_TRUE(out) << c.body << ": " << out.error();
    EXPECT_EQ(*out, c.output) << c.body;
  }
  // A wrong end tag is reported where it starts, here after two tags of three bytes. A missing one
  // is reported at the end of input, and an open comment where it began.
  EXPECT_EQ(fmt("<a><b></a>", "xml").error(),
            "Invalid XML response: expected `</b>`, but `</a>` was found at line 1 column 7");
  EXPECT_EQ(fmt("<a>\n<b/>", "xml").error(),
            "Invalid XML response: start tag not closed: `</a>` not found before end of input at line 2 column 5");
  EXPECT_EQ(fmt("</a>", "xml").error(), "Invalid XML response: unexpected end tag `</a>` at line 1 column 1");
  EXPECT_EQ(fmt("<a><!-- open", "xml").error(), "Invalid XML response: comment not closed at line 1 column 4");
}

TEST(FormatTest, XmlNeverReadsAnExternalEntity) {
  yorl::testing::TempDir dir;
  std::ofstream(dir / "secret.txt") << "TOP-SECRET";
  std::ofstream(dir / "external.dtd") << "<!ENTITY leak \"TOP-SECRET\">";
  const std::string path = (dir / "secret.txt").string();
  // The entity points at a real file, so expanding it would put the marker in the output; the
  // reference has to come out as written instead.
  const std::string body = "<!DOCTYPE r [<!ENTITY e SYSTEM \"file://" + path + "\">]><r>&e;</r>";
  auto out = fmt(body, "xml");
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(out->find("TOP-SECRET"), std::string::npos);
  EXPECT_NE(out->find("&e;"), std::string::npos);
  const std::string external = "<!DOCTYPE r SYSTEM \"file://" + (dir / "external.dtd").string() + "\"><r>&leak;</r>";
  auto refused = fmt(external, "xml");
  // Refusing the document is as good as formatting it; only an output can carry the marker.
  if (refused) {
    EXPECT_EQ(refused->find("TOP-SECRET"), std::string::npos);
  }
}

}  // namespace
}  // namespace yorl::content::format
