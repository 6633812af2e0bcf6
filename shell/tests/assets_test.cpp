/*
 * Checks how a request path becomes the bytes of an embedded file. Each test compresses small
 * texts with Brotli, lists them as entries that point into those buffers, and asks the lookup, the
 * resolver or the prefetch for them; decoded text is compared with what went in. An entry that
 * does not decode is expected to behave as if it were not there, which is why the page is so often
 * the answer. Percent decoding and MIME types are tested on plain strings.
 */
#include "yorl/shell/assets.h"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using yorl::shell::AssetSet;
using yorl::shell::EmbeddedAsset;

// Builds a valid entry body. A failure is reported with EXPECT, because the ASSERT macros return
// without a value and cannot be used in a function that returns one.
std::vector<unsigned char> compress(const std::string& text) {
  std::vector<unsigned char> out(BrotliEncoderMaxCompressedSize(text.size()) + 16);
  // `size` goes in as the room available and comes out as the bytes written; without the resize
  // below, an entry would carry unused bytes after its stream.
  std::size_t size = out.size();
  EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
                                    reinterpret_cast<const uint8_t*>(text.data()), &size, out.data()));
  out.resize(size);
  return out;
}

std::string text(const yorl::shell::Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// The entries hold raw pointers into the member vectors, so those vectors must not be resized or
// reassigned once the constructor has listed them.
class AssetResolution : public ::testing::Test {
 protected:
  AssetResolution()
      : page_(compress("<html>page</html>")),
        style_(compress("body{}")),
        nested_(compress("docs")),
        spaced_(compress("spaced")),
        corrupt_({0x1b, 0xff, 0x00, 0x12}) {
    entries_ = {
        {"/index.html", page_.data(), page_.size()},           {"/assets/index-abc.css", style_.data(), style_.size()},
        {"/guide/index.html", nested_.data(), nested_.size()}, {"/a b.txt", spaced_.data(), spaced_.size()},
        {"/broken.js", corrupt_.data(), corrupt_.size()},
    };
    set_.assets = entries_;
  }

  // Joins key and decoded text, as in `/guide/index.html=docs`, so that one comparison shows both
  // which entry was chosen and that it decoded properly.
  std::string resolve(const std::string& path) {
    const auto resolved = yorl::shell::resolve_asset_request(set_, path);
    return resolved ? resolved->key + "=" + text(resolved->bytes) : "<none>";
  }

  std::vector<unsigned char> page_, style_, nested_, spaced_, corrupt_;
  std::vector<EmbeddedAsset> entries_;
  AssetSet set_;
};

TEST_F(AssetResolution, ResolvesPathsThroughTheFallbacksInOrder) {
  struct Case {
    std::string path;
    std::string expected;
  };
  // `/index` is found by adding `.html`, `/guide` by adding `/index.html`, and a trailing slash
  // makes no difference. `/a%20b.txt` matches only after decoding, since the key holds a real
  // space. `/%FF` is not valid UTF-8 and matches no key, so it ends at the page like any unknown
  // route.
  const std::vector<Case> cases = {
      {"/", "/index.html=<html>page</html>"},
      {"", "/index.html=<html>page</html>"},
      {"/index.html", "/index.html=<html>page</html>"},
      {"/index", "/index.html=<html>page</html>"},
      {"/assets/index-abc.css", "/assets/index-abc.css=body{}"},
      {"/assets/index-abc.css/", "/assets/index-abc.css=body{}"},
      {"/guide", "/guide/index.html=docs"},
      {"/guide/", "/guide/index.html=docs"},
      {"/a%20b.txt", "/a b.txt=spaced"},
      // Interface routes are not keys: they get the page.
      {"/workbench", "/index.html=<html>page</html>"},
      {"/workbench/settings", "/index.html=<html>page</html>"},
      {"/%FF", "/index.html=<html>page</html>"},
  };
  for (const auto& c : cases) EXPECT_EQ(resolve(c.path), c.expected) << c.path;
}

TEST_F(AssetResolution, CorruptEntryCountsAsAbsentAndFallsBackToThePage) {
  // The lookup has no fallback and shows the entry as absent; the resolver, given the same path,
  // moves on to the page.
  EXPECT_FALSE(yorl::shell::lookup_asset(set_, "/broken.js").has_value());
  EXPECT_EQ(resolve("/broken.js"), "/index.html=<html>page</html>");
}

TEST_F(AssetResolution, LookupIsExactAndFailsWithoutThePage) {
  // A missing leading slash or a different case is a different key.
  EXPECT_FALSE(yorl::shell::lookup_asset(set_, "index.html").has_value());
  EXPECT_FALSE(yorl::shell::lookup_asset(set_, "/INDEX.HTML").has_value());
  AssetSet empty;
  // The page is the last fallback, so a set without it can leave a request unanswered.
  EXPECT_FALSE(yorl::shell::resolve_asset_request(empty, "/").has_value());
}

TEST(AssetPrefetch, HandsOutThePageAndTheFilesItNamesOnceEach) {
  // The page names two of the four other files. `/assets/app.js.map` is there because a named key
  // is its prefix, which must not be enough to have it decoded ahead.
  const auto page = compress(R"(<script src="/assets/app.js"></script><link href="/assets/app.css">)");
  const auto script = compress("run()");
  const auto style = compress("body{}");
  const auto unnamed = compress("other");
  const auto map = compress("{}");
  const std::vector<EmbeddedAsset> entries = {
      {"/index.html", page.data(), page.size()},
      {"/assets/app.js", script.data(), script.size()},
      {"/assets/app.js.map", map.data(), map.size()},
      {"/assets/app.css", style.data(), style.size()},
      {"/assets/other.js", unnamed.data(), unnamed.size()},
  };
  AssetSet set;
  set.assets = entries;
  yorl::shell::AssetPrefetch ahead(set.assets, "/index.html");
  // The route resolves to the page, taken from what was decoded ahead; the files the page names
  // are handed out once, and a second request (a reload) decodes them anew.
  for (int round = 0; round < 2; ++round) {
    // The first round uses up what was decoded ahead and the second finds it gone, yet both must
    // give the same answers.
    const auto routed = yorl::shell::resolve_asset_request(set, "/workbench", &ahead);
    ASSERT_TRUE(routed.has_value());
    EXPECT_EQ(routed->key, "/index.html");
    EXPECT_EQ(text(yorl::shell::resolve_asset_request(set, "/assets/app.js", &ahead)->bytes), "run()");
    EXPECT_EQ(text(yorl::shell::resolve_asset_request(set, "/assets/app.css", &ahead)->bytes), "body{}");
  }
  // Only the page and what it names by their exact key are decoded ahead.
  EXPECT_FALSE(ahead.take("/assets/other.js").has_value());
  EXPECT_FALSE(ahead.take("/assets/app.js.map").has_value());
  // A file that was not decoded ahead is still served, from the set itself.
  EXPECT_EQ(text(yorl::shell::resolve_asset_request(set, "/assets/other.js", &ahead)->bytes), "other");
}

TEST(AssetPrefetch, APageThatDoesNotDecodeNamesNothing) {
  const std::vector<unsigned char> corrupt = {0x1b, 0xff, 0x00, 0x12};
  const auto script = compress("run()");
  const std::vector<EmbeddedAsset> entries = {{"/index.html", corrupt.data(), corrupt.size()},
                                              {"/assets/app.js", script.data(), script.size()}};
  AssetSet set;
  set.assets = entries;
  yorl::shell::AssetPrefetch ahead(set.assets, "/index.html");
  // With a corrupt page there is nothing to hand out and no list of names to follow. The request
  // for `/` then fails because its last fallback is the page, while the script, an intact entry,
  // is still decoded on request.
  EXPECT_FALSE(ahead.take("/index.html").has_value());
  EXPECT_FALSE(yorl::shell::resolve_asset_request(set, "/", &ahead).has_value());
  EXPECT_EQ(text(yorl::shell::resolve_asset_request(set, "/assets/app.js", &ahead)->bytes), "run()");
}

TEST(PercentDecoding, ReplacesInvalidUtf8AndKeepsMalformedEscapes) {
  using yorl::shell::percent_decode_lossy;
  EXPECT_EQ(percent_decode_lossy("a%2Fb"), "a/b");
  EXPECT_EQ(percent_decode_lossy("%C3%A9"), "\xC3\xA9");
  EXPECT_EQ(percent_decode_lossy("%FF"), "\xEF\xBF\xBD");
  // 0xC3 opens a two-byte sequence that never continues, so it becomes one replacement character.
  EXPECT_EQ(percent_decode_lossy("%C3"), "\xEF\xBF\xBD");
  // `%zz` has no hex digits and `%4` is cut short; both stay as written.
  EXPECT_EQ(percent_decode_lossy("%zz%4"), "%zz%4");
  // 0xED may not be followed by 0xA0 in UTF-8, so the sequence breaks at once and each of the
  // three bytes is replaced separately.
  EXPECT_EQ(percent_decode_lossy("%ED%A0%80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");  // a surrogate
}

TEST(MimeTypes, FollowTheExtension) {
  using yorl::shell::mime_type_for;
  EXPECT_EQ(mime_type_for("/index.html"), "text/html");
  EXPECT_EQ(mime_type_for("/assets/index-x.js"), "text/javascript");
  EXPECT_EQ(mime_type_for("/assets/index-x.css"), "text/css");
  EXPECT_EQ(mime_type_for("/assets/font.woff2"), "font/woff2");
  // Without an extension the answer is the generic binary type, not an error.
  EXPECT_EQ(mime_type_for("/noextension"), "application/octet-stream");
}

}  // namespace

// The build records each file's length: the lookup decodes into a buffer of that length, and an
// entry whose bytes do not decode to exactly that length is absent like a corrupt one.
TEST(AssetLookup, RecordedLengthMustMatchTheDecodedFile) {
  // The long run of one letter packs into a very small stream, so the decoded size cannot be
  // judged from the packed size. The different ending `end` would expose output that was cut off.
  const std::string script(300000, 'x');
  const auto packed = compress(script + "end");
  const std::size_t length = script.size() + 3;
  // The same stream is listed four times: with its true length of 300003, with 300002, with
  // 300004, and with no length at all.
  const std::vector<EmbeddedAsset> entries = {
      {"/exact.js", packed.data(), packed.size(), length},
      {"/short.js", packed.data(), packed.size(), length - 1},
      {"/long.js", packed.data(), packed.size(), length + 1},
      {"/unrecorded.js", packed.data(), packed.size()},
  };
  AssetSet set;
  set.assets = entries;
  const auto exact = yorl::shell::lookup_asset(set, "/exact.js");
  ASSERT_TRUE(exact.has_value());
  EXPECT_EQ(text(*exact), script + "end");
  EXPECT_FALSE(yorl::shell::lookup_asset(set, "/short.js").has_value());
  EXPECT_FALSE(yorl::shell::lookup_asset(set, "/long.js").has_value());
  // Leaving out the length is not a mismatch: the lookup must then find the size by itself and
  // still return all 300003 bytes.
  const auto unrecorded = yorl::shell::lookup_asset(set, "/unrecorded.js");
  ASSERT_TRUE(unrecorded.has_value());
  EXPECT_EQ(text(*unrecorded), script + "end");
}
