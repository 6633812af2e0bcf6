/*
 * Checks how stored response bytes are read back: as raw windows, as pages of lines, as shortened
 * previews and as whole bodies. The tests put a body into the store, then ask for parts of it by
 * byte offset, or by a cursor, which is a byte offset written as text with an optional "preview:"
 * prefix. Expected offsets are counted by hand from the body, so changing a body means recounting
 * them. Refusals are compared by their exact sentence.
 */
#include <SQLiteCpp/SQLiteCpp.h>

#include "content/content_fixture.h"

namespace yorl::content::test {
namespace {

// The store is a member, so it opens after the ContentFixture base is built; googletest makes a
// new fixture for each test, so no test sees another's bodies through this member.
struct Reading : ContentFixture {
  ResponseContentStore store = open();
};

TEST_F(Reading, WindowsInEveryMode) {
  // The explicit length 2 keeps the leading NUL, which would otherwise end the literal. The body
  // is four bytes: 00 ff 68 69.
  auto id = stored(store, std::string("\x00\xff", 2) + "hi");
  EXPECT_EQ(store.read_range(id, 0, 2, "hex")->content, "00ff");
  EXPECT_EQ(store.read_range(id, 0, 4, "bytes")->content, store.read_range(id, 0, 4, "base64")->content);
  EXPECT_EQ(store.read_range(id, 0, 4, "base64")->content, "AP9oaQ==");
  // Text mode replaces the stray ff with U+FFFD instead of failing; line pages refuse such bytes.
  EXPECT_EQ(store.read_range(id, 1, 3, "text")->content, "\xEF\xBF\xBDhi");
  EXPECT_EQ(store.read_range(id, 0, 1, "utf8").error(), "Unsupported response window mode");
  // The read is answered before the mode.
  EXPECT_EQ(store.read_range(id, 5, 1, "utf8").error(), "Response window starts beyond the content");

  // Offset 4 equals the body's size, which is still a valid start: it gives no bytes and counts as
  // complete. The length here is exactly 4 MiB, the largest accepted; one byte more is refused
  // even though the body is tiny.
  auto end = store.read_range(id, 4, 4194304, "hex");
  ASSERT_TRUE(end);
  EXPECT_EQ(end->bytes_read, 0u);
  EXPECT_TRUE(end->complete);
  EXPECT_EQ(store.read_range(id, 0, 4194305, "hex").error(), "Response window exceeds the configured limit");
  auto part = store.read_range(id, 0, 2, "hex");
  EXPECT_FALSE(part->complete);

  // A staged body that was never finished refuses windows and line pages alike, but a preview
  // cursor gets a different sentence.
  auto staging = store.create_staging({});
  EXPECT_EQ(store.read_range(staging->id, 0, 1, "hex").error(), "Response content is incomplete");
  EXPECT_EQ(store.read_lines(staging->id, std::nullopt, 10).error(), "Response content is incomplete");
  EXPECT_EQ(store.read_lines(staging->id, "preview:0", 10).error(), "Invalid or incomplete response content");
}

TEST_F(Reading, TextPagesSplitLinesAndDropTheCarriageReturn) {
  auto crlf = stored(store, "a\r\nb");
  auto page = store.read_lines(crlf, "0", 10);
  ASSERT_TRUE(page) << page.error();
  ASSERT_EQ(page->segments.size(), 2u);
  // The length 2 covers "a" and its carriage return although the text drops the latter. The
  // newline at offset 2 belongs to neither segment, so the next one starts at 3.
  EXPECT_EQ(page->segments[0], (LineSegment{0, 2, 0, std::nullopt, std::nullopt, "a", false, false}));
  EXPECT_EQ(page->segments[1], (LineSegment{3, 1, 3, std::nullopt, std::nullopt, "b", false, false}));
  EXPECT_TRUE(page->complete);
  EXPECT_FALSE(page->next_cursor);
  EXPECT_FALSE(page->previous_cursor);

  // A segment holds at most 16384 bytes, so 20000 bytes split into 16384 and 3616, joined by the
  // continues flags.
  auto long_line = stored(store, std::string(20000, 'x'));
  page = store.read_lines(long_line, std::nullopt, 10);
  ASSERT_EQ(page->segments.size(), 2u);
  EXPECT_EQ(page->segments[0].byte_length, 16384u);
  EXPECT_TRUE(page->segments[0].continues_to_next);
  EXPECT_EQ(page->segments[1].byte_offset, 16384u);
  EXPECT_EQ(page->segments[1].byte_length, 3616u);
  EXPECT_TRUE(page->segments[1].continues_from_previous);
  EXPECT_FALSE(page->segments[1].continues_to_next);

  // The limit: 0 counts as 1.
  auto lines = stored(store, "1\n2\n3\n");
  page = store.read_lines(lines, std::nullopt, 0);
  ASSERT_EQ(page->segments.size(), 1u);
  EXPECT_EQ(page->next_cursor, "2");
  // A leading plus is accepted, and a huge limit is not an error. From offset 2 the lines are "2"
  // and "3"; the final newline adds no empty segment.
  page = store.read_lines(lines, "+2", 1000000);
  EXPECT_EQ(page->segments.size(), 2u);
  EXPECT_EQ(page->segments[0].line_start_offset, 2u);
  EXPECT_EQ(page->previous_cursor, "0");
}

TEST_F(Reading, PagingBackAndCharactersAtTheEdges) {
  auto big = stored(store, std::string(400000, 'y'));
  auto page = store.read_lines(big, "300000", 1000);
  ASSERT_TRUE(page);
  // Paging back steps 196608 bytes: 300000 - 196608 = 103392. No newline lies in between, so the
  // line's start is left unset.
  EXPECT_EQ(page->previous_cursor, "103392");
  EXPECT_TRUE(page->segments[0].continues_from_previous);
  EXPECT_FALSE(page->segments[0].line_start_offset);
  // A cursor equal to the size is valid and can still page back; one past it is not.
  EXPECT_EQ(store.read_lines(big, "400000", 1)->previous_cursor, "203392");
  EXPECT_EQ(store.read_lines(big, "400001", 1).error(), "Invalid line cursor");

  // The 196,608th byte opens a two-byte character: the page stops before it.
  std::string body(300000, 'a');
  // Index 196607 is the last byte a full page could hold, so its second half at 196608 would fall
  // outside. The next cursor is therefore 196607, and the character is read whole on the following
  // page.
  body[196607] = '\xC3';
  body[196608] = '\xA9';
  auto split = stored(store, body);
  page = store.read_lines(split, "0", 1000);
  ASSERT_TRUE(page) << page.error();
  EXPECT_EQ(page->bytes_read, 196607u);
  EXPECT_TRUE(page->segments.back().continues_to_next);
  EXPECT_EQ(page->segments.back().byte_offset + page->segments.back().byte_length, 196607u);
  EXPECT_EQ(page->next_cursor, "196607");

  // A cursor inside a character starts after it.
  auto inside = store.read_lines(split, "196608", 1);
  EXPECT_EQ(inside->offset, 196609u);
  EXPECT_TRUE(inside->segments[0].continues_from_previous);

  auto broken = stored(store, "\xff\xfe");
  EXPECT_EQ(store.read_lines(broken, "0", 1).error(), "Response content is not valid UTF-8");

  // The last cursor is 2^64, one more than an unsigned 64-bit offset can hold.
  for (const char* cursor : {"preview:", "-1", "", "+", "1x", "18446744073709551616"}) {
    EXPECT_EQ(store.read_lines(big, std::string(cursor), 1).error(), "Invalid line cursor") << cursor;
  }
}

TEST_F(Reading, PreviewPagesShowTheHeadAndTailOfEachLine) {
  auto one = stored(store, std::string(1000, 'p'));
  auto page = store.read_lines(one, "preview:0", 10);
  ASSERT_TRUE(page) << page.error();
  ASSERT_EQ(page->segments.size(), 1u);
  // The first 96 and last 32 bytes are shown, which hides 1000 - 96 - 32 = 872.
  EXPECT_EQ(page->segments[0].text.size(), 96u);
  EXPECT_EQ(page->segments[0].suffix->size(), 32u);
  EXPECT_EQ(page->segments[0].hidden_bytes, 872u);
  EXPECT_EQ(page->segments[0].line_start_offset, 0u);
  EXPECT_TRUE(page->complete);

  auto lines = stored(store, "short\r\n" + std::string(300000, 'l') + "\nend");
  page = store.read_lines(lines, "preview:0", 2);
  ASSERT_TRUE(page) << page.error();
  ASSERT_EQ(page->segments.size(), 2u);
  // Unlike text pages, previews keep the carriage return. A line this short is shown whole, so it
  // has no suffix.
  EXPECT_EQ(page->segments[0].text, "short\r");
  EXPECT_FALSE(page->segments[0].suffix);
  EXPECT_EQ(page->segments[1].byte_offset, 7u);
  EXPECT_EQ(page->segments[1].byte_length, 300000u);
  EXPECT_EQ(page->next_cursor, "preview:300008");
  auto rest = store.read_lines(lines, *page->next_cursor, 2);
  EXPECT_EQ(rest->segments[0].text, "end");
  EXPECT_TRUE(rest->complete);
  EXPECT_FALSE(rest->next_cursor);

  auto middle = store.read_lines(lines, "preview:3", 1);
  EXPECT_TRUE(middle->segments[0].continues_from_previous);
  EXPECT_FALSE(middle->segments[0].line_start_offset);
  EXPECT_EQ(store.read_lines(lines, "preview:9999999", 1).error(), "Invalid or incomplete response content");
}

TEST_F(Reading, InspectionAndWholeBodies) {
  auto one = stored(store, "a\n", {"text/plain", "latin1"});
  // The last two numbers are the line count and the longest line without its newline. A trailing
  // newline counts as opening another line, so "a\n" has 2, while an empty body has 0.
  EXPECT_EQ(store.inspect(one).value(), (ContentInfo{2, "text/plain", "latin1", 2, 1}));
  auto empty = stored(store, "");
  EXPECT_EQ(store.inspect(empty).value(), (ContentInfo{0, std::nullopt, std::nullopt, 0, 0}));
  auto lines = stored(store, "ab\r\ncde\n\nf");
  EXPECT_EQ(store.inspect(lines)->max_line_bytes, 3u);
  EXPECT_EQ(store.inspect(lines)->line_count, 4u);

  // The body is larger than the 4 MiB window limit, which does not apply here. The odd byte lies
  // past the first 4 MiB, so a misplaced or repeated piece would show in the comparison.
  std::string big(9 * 1024 * 1024 + 5, 'w');
  big[5000000] = '!';
  auto large = stored(store, big);
  EXPECT_EQ(store.read_operation_content(large).value(), big);
}

TEST_F(Reading, DerivedBodiesAreReadyOrLeaveNothing) {
  auto result = store.derived_content_result(std::string(300000, '1'), "application/json");
  ASSERT_TRUE(result) << result.error();
  const auto& ref = std::get<ResponseContentRef>(result->result);
  EXPECT_TRUE(ref.complete);
  EXPECT_EQ(ref.media_type, "application/json");
  EXPECT_EQ(ref.charset, "utf-8");
  EXPECT_EQ(ref.byte_length, 300000u);

  // This is 128 MiB plus one byte.
  auto too_big = store.derived_content_result(std::string(134217729, '2'), "text/plain");
  EXPECT_EQ(too_big.error(), "Response exceeds the 128 MiB capture limit.");
  // A separate read-only connection counts the rows directly: only the first body is there, so the
  // refused one left no row behind.
  SQLite::Database db(database, SQLite::OPEN_READONLY);
  EXPECT_EQ(db.execAndGet("SELECT COUNT(*) FROM response_contents").getInt(), 1);
}

}  // namespace
}  // namespace yorl::content::test
