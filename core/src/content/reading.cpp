// Reading stored bodies back: plain ranges (the base of every other read), windows in a
// display mode, pages of lines for the text viewer, inspection, the whole body for queries
// and formatting, and derived bodies for large results.

#include "content/content_store.h"

#include "content/chunk_opener.h"

#include "support/base64.h"
#include "support/hex.h"
#include "support/utf8.h"
#include "yorl/base/expected.h"

#include <SQLiteCpp/SQLiteCpp.h>
#include <sqlite3.h>

#include <algorithm>
#include <charconv>
#include <limits>
#include <optional>
#include <span>

namespace yorl::content {

namespace {

constexpr std::uint64_t kLinePageMax = 1000;
// Four bytes more than kTextPageScan: up to three are skipped when the cursor falls inside a
// character, and the fourth still leaves one byte beyond the scan (196612 - 3 = 196609), so
// read_text_page can look at scan[kTextPageScan] to see whether the bound cuts a character.
constexpr std::uint64_t kTextPageRead = 196612;
constexpr std::uint64_t kTextPageScan = 196608;
constexpr std::uint64_t kTextPiece = 16384;
constexpr std::uint64_t kPreviousStep = 196608;
constexpr std::uint64_t kPreviewRead = 196608;
constexpr std::size_t kPreviewHead = 96;
constexpr std::size_t kPreviewTail = 32;
// A segment adds at most 96 + 32 = 128 shown bytes and is only begun while the sum is at most this
// value, so a preview page shows at most 196479 + 128 = 196607 bytes of text, one less than
// kPreviewRead.
constexpr std::uint64_t kPreviewBudget = 196479;

constexpr const char* kInvalidCursor = "Invalid line cursor";
constexpr const char* kNotUtf8 = "Response content is not valid UTF-8";

using base::fail;

bool is_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// Keeps offset + length from wrapping round: a huge length then gives the largest 64-bit value,
// which the caller's clipping to the body's end brings back into range.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

struct Cursor {
  bool preview = false;
  std::uint64_t offset = 0;
};

// A decimal offset, optionally after "+", within 64 bits.
std::optional<std::uint64_t> parse_offset(std::string_view text) {
  // Only one sign is taken off, so "+5" is 5 while "++5" and "+" are refused.
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  // The digits are known to be good by now; what can still fail is a number beyond 64 bits, which
  // from_chars reports as an error instead of wrapping.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// No cursor means the start of the body in text pages. "preview:4096" selects preview pages at
// offset 4096, and a bare "4096" selects text pages there. An empty string or "preview:" with
// nothing behind it is invalid, not a start.
std::optional<Cursor> parse_cursor(const std::optional<std::string>& cursor) {
  if (!cursor) return Cursor{};
  std::string_view text = *cursor;
  Cursor out;
  if (text.starts_with("preview:")) {
    out.preview = true;
    text.remove_prefix(8);
  }
  const auto offset = parse_offset(text);
  if (!offset) return std::nullopt;
  out.offset = *offset;
  return out;
}

// Reads a chunk's ciphertext straight into a buffer of ours: a result column would first be
// copied into memory SQLite allocates for every row.
class CiphertextReader {
 public:
  // The connection is borrowed and must outlive the reader, whose destructor closes the blob
  // handle on it.
  explicit CiphertextReader(sqlite3* connection) : connection_(connection) {}
  CiphertextReader(const CiphertextReader&) = delete;
  CiphertextReader& operator=(const CiphertextReader&) = delete;
  ~CiphertextReader() {
    if (blob_ != nullptr) sqlite3_blob_close(blob_);
  }

  // The first call opens a blob handle and later ones move it to another row, which spares SQLite
  // looking up the table and column again. `into` is resized to the exact ciphertext length, so
  // open_range can check that length against the row's plain length.
  bool read(std::int64_t row, security::Bytes& into) {
    const int opened = blob_ != nullptr ? sqlite3_blob_reopen(blob_, row)
                                        : sqlite3_blob_open(connection_, "main", "response_content_chunks",
                                                            "ciphertext", row, 0, &blob_);
    if (opened != SQLITE_OK) return false;
    const int size = sqlite3_blob_bytes(blob_);
    into.resize(static_cast<std::size_t>(size));
    // An empty ciphertext counts as read; the length check or the decryption in open_range then
    // decides what it means.
    return size == 0 || sqlite3_blob_read(blob_, into.data(), size, 0) == SQLITE_OK;
  }

 private:
  sqlite3* connection_;
  sqlite3_blob* blob_ = nullptr;
};

// The sealed bytes of one chunk, kept by the reading thread (the worker) from one read to the
// next: a fresh buffer per chunk would have its pages faulted in anew, which costs about as
// much as reading the chunk.
security::Bytes& sealed_buffer() {
  // The next call on this thread hands out the same buffer, so its content must be used up before
  // another chunk is read.
  thread_local security::Bytes buffer;
  return buffer;
}

// Decrypts the plain bytes [offset, end) of body `id` into `target`. A range of several chunks
// is opened beside its reading (ChunkOpener); a failure is the first in the body's order.
std::expected<void, std::string> open_range(SQLite::Database& connection, const security::LocalCipher& cipher,
                                            std::string_view id, std::uint64_t offset, std::uint64_t end,
                                            char* target) {
  // p is the next body offset still to be produced. Everything in [offset, p) has been written to
  // the target or handed to the opener, and each chunk must continue exactly there.
  std::uint64_t p = offset;
  // Below two chunks' worth of bytes there is too little to gain from working in parallel, and the
  // chunks are then decrypted on this thread.
  ChunkOpener* opener = end - offset >= 2 * kChunkSize ? &chunk_opener() : nullptr;
  // Every way out waits for the chunks handed over: their places are the caller's.
  struct Drain {
    ChunkOpener* opener;
    explicit Drain(ChunkOpener* o) : opener(o) {}
    Drain(const Drain&) = delete;
    Drain& operator=(const Drain&) = delete;
    ~Drain() {
      if (opener) (void)opener->finish();
    }
  } drain(opener);
  // A failure found while reading comes after the chunks already handed over.
  const auto failed = [&](const std::string& message) -> std::expected<void, std::string> {
    // If a chunk handed over earlier turns out not to open, its error is returned in place of
    // `message`, because it lies before the failure just found.
    if (opener) YORL_TRY(opener->finish());
    return fail(message);
  };
  try {
    // From the chunk that holds the offset on, in chunk order along the primary key: SQLite
    // does not sort the rows nor visit the chunks before the window. The loop stops at the
    // window's end.
    SQLite::Statement rows(connection,
                           "SELECT rowid,chunk_index,plain_offset,plain_length,crypto_version,nonce FROM "
                           "response_content_chunks WHERE content_id=?1 AND chunk_index >= COALESCE((SELECT "
                           "chunk_index FROM response_content_chunks WHERE content_id=?1 AND plain_offset <= ?2 "
                           "ORDER BY plain_offset DESC LIMIT 1),0) AND plain_offset < ?3 ORDER BY chunk_index");
    // Both fit: they are at most the stored length, itself a SQLite integer.
    rows.bind(1, std::string(id));
    rows.bind(2, static_cast<std::int64_t>(offset));
    rows.bind(3, static_cast<std::int64_t>(end));
    CiphertextReader ciphertext(connection.getHandle());
    // With chunks of 100 bytes and the range [150, 300), the query starts at the chunk placed at
    // 100. Its bytes from 50 on go to target + 0 and p becomes 200; the next chunk begins at p,
    // ends at 300 and is decrypted whole into target + 50.
    while (p < end && rows.executeStep()) {
      const std::int64_t index = rows.getColumn(1).getInt64();
      const std::int64_t chunk_offset = rows.getColumn(2).getInt64();
      const std::int64_t chunk_length = rows.getColumn(3).getInt64();
      // Checked before the casts below: a negative value would become a huge unsigned one and
      // upset the range arithmetic.
      if (index < 0 || chunk_offset < 0 || chunk_length < 0) return failed("Cannot read response content");
      security::Bytes& sealed = opener ? opener->next_buffer() : sealed_buffer();
      if (!ciphertext.read(rows.getColumn(0).getInt64(), sealed)) return failed("Cannot read response content");
      const auto nonce = rows.getColumn(5);
      const security::ByteView nonce_bytes(static_cast<const std::uint8_t*>(nonce.getBlob()),
                                           static_cast<std::size_t>(nonce.getBytes()));
      const std::int64_t crypto_version = rows.getColumn(4).getInt64();
      const auto begin = static_cast<std::uint64_t>(chunk_offset);
      const auto size = static_cast<std::uint64_t>(chunk_length);
      auto aad = chunk_aad(id, static_cast<std::uint64_t>(index), begin, size);
      auto* at = reinterpret_cast<std::uint8_t*>(target + (p - offset));
      // The length check matters as much as the position: the decryption writes directly into a
      // place of `size` bytes, so the sealed bytes must be exactly that many plus the tag. A chunk
      // that fails any of the three tests goes through a buffer of its own below.
      if (begin == p && begin + size <= end && sealed.size() == size + security::kTagBytes) {
        // A chunk wanted whole (every chunk of a window read from a chunk's start) is
        // decrypted straight into its place.
        const std::span<std::uint8_t> place(at, static_cast<std::size_t>(size));
        if (opener) {
          opener->submit(cipher, crypto_version, nonce_bytes, std::move(aad), place);
        } else {
          // Returning at once is enough here: without an opener no earlier chunk is still waiting
          // for its outcome.
          YORL_TRY(cipher.open_sealed_into(crypto_version, nonce_bytes, sealed, aad, place));
        }
        // For a chunk handed to the opener this runs before the outcome is known; a failure comes
        // out of finish().
        p = begin + size;
        continue;
      }
      // Invariant 2: the associated data names this body, index and place, so a chunk that
      // was moved does not open; invariant 1 lets a gap or an overlap mean damage.
      auto plain = cipher.open_sealed(crypto_version, nonce_bytes, sealed, aad);
      if (!plain) return failed(plain.error());
      if (plain->size() != size) return failed("Response content chunk is damaged");
      // Either a gap lies before this chunk or it ends before the first byte still needed. Past
      // this line begin <= p < begin + size holds, so the copy below starts inside the chunk and
      // moves p forward.
      if (begin > p || begin + size <= p) return failed("Response content has a missing or reordered chunk");
      const std::uint64_t take_end = std::min(end, begin + size);
      std::copy_n(plain->data() + (p - begin), take_end - p, at);
      p = take_end;
    }
  } catch (const std::exception&) {
    return failed("Cannot read response content");
  }
  // The rows ran out before the range was filled, so the chunks at its end are missing.
  if (p != end) return failed("Response content has a missing or reordered chunk");
  // Success may only be reported after this, since the chunks handed over may still be in work or
  // have failed.
  if (opener) YORL_TRY(opener->finish());
  return {};
}

// A limit of 0 becomes 1, so that a page makes progress, and 5000 becomes 1000.
std::uint64_t clamp_limit(std::uint64_t limit) { return std::clamp<std::uint64_t>(limit, 1, kLinePageMax); }

}  // namespace

std::expected<std::string, std::string> ResponseContentStore::read_plain_range(std::string_view id,
                                                                               std::uint64_t offset,
                                                                               std::uint64_t length) {
  std::string out;
  YORL_TRY(append_plain_range(id, offset, length, out));
  return out;
}

// The window limit applies to the length asked for, before it is clipped to the body, so a caller
// must keep within it even near the end. For a body of 120 bytes, offset 100 and length 50 append
// 20 bytes; an offset of 120 appends nothing and succeeds.
std::expected<void, std::string> ResponseContentStore::append_plain_range(std::string_view id, std::uint64_t offset,
                                                                          std::uint64_t length, std::string& out) {
  auto ref = YORL_TRY(reference(id));
  if (!ref.complete) return fail("Response content is incomplete");
  if (length > kWindowLimit) return fail("Response window exceeds the configured limit");
  if (offset > ref.byte_length) return fail("Response window starts beyond the content");
  const std::uint64_t end = std::min(ref.byte_length, saturating_add(offset, length));
  if (end == offset) return {};
  const std::size_t base = out.size();
  std::expected<void, std::string> read;
  // The bytes are decrypted straight into their place in the output: no buffer of their own,
  // no copy. A failure gives back the size the output had.
  const std::size_t size = base + static_cast<std::size_t>(end - offset);
  // The string may move to new memory here, so the target is computed from the pointer passed in,
  // behind the `base` bytes that were there before. The returned size becomes the string's length.
  out.resize_and_overwrite(size, [&](char* data, std::size_t) {
    read = open_range(*connection_, cipher_, id, offset, end, data + base);
    return read ? size : base;
  });
  return read;
}

// Each window is converted on its own, and offset and bytes_read count the body's plain bytes, not
// the characters of the converted content: a hex window of 10 bytes has 20 digits but bytes_read
// is 10. The next window therefore starts at offset + bytes_read.
std::expected<ContentWindow, std::string> ResponseContentStore::read_range(std::string_view id, std::uint64_t offset,
                                                                           std::uint64_t length,
                                                                           std::string_view mode) {
  auto ref = YORL_TRY(reference(id));
  if (!ref.complete) return fail("Response content is incomplete");
  if (length > kWindowLimit) return fail("Response window exceeds the configured limit");
  auto bytes = YORL_TRY(read_plain_range(id, offset, length));
  ContentWindow window;
  if (mode == "hex") {
    window.content = support::hex_encode(std::string_view(bytes));
  } else if (mode == "text") {
    window.content = support::to_utf8_lossy(bytes);
  } else if (mode == "bytes" || mode == "base64") {
    window.content = support::base64_encode(security::as_bytes(bytes));
  } else {
    return fail("Unsupported response window mode");
  }
  window.offset = offset;
  window.bytes_read = bytes.size();
  window.complete = saturating_add(offset, bytes.size()) >= ref.byte_length;
  return window;
}

std::expected<LinePage, std::string> ResponseContentStore::read_lines(std::string_view id,
                                                                      const std::optional<std::string>& cursor,
                                                                      std::uint64_t limit) {
  const auto parsed = parse_cursor(cursor);
  if (!parsed) return fail(kInvalidCursor);
  return parsed->preview ? read_preview_page(id, parsed->offset, limit) : read_text_page(id, parsed->offset, limit);
}

// Splits the body from the cursor on into segments of at most kTextPiece bytes, so one long line
// becomes several: 40000 ASCII bytes give pieces of 16384, 16384 and 7232. The page ends at the
// segment limit or at the end of the scanned bytes, and next_cursor is the plain offset of the
// first byte not used.
std::expected<LinePage, std::string> ResponseContentStore::read_text_page(std::string_view id, std::uint64_t cursor,
                                                                          std::uint64_t limit) {
  auto ref = YORL_TRY(reference(id));
  if (!ref.complete) return fail("Response content is incomplete");
  const std::uint64_t total = ref.byte_length;
  if (cursor > total) return fail(kInvalidCursor);

  // Steps back a fixed number of bytes, not to where an earlier page really began: 200000 gives
  // 3392 and 100000 gives 0. It may land inside a line or a character, which the code below copes
  // with.
  const auto previous = [](std::uint64_t start) -> std::optional<std::string> {
    if (start == 0) return std::nullopt;
    return std::to_string(start > kPreviousStep ? start - kPreviousStep : 0);
  };

  LinePage page;
  // Also the answer for an empty body, where the cursor 0 equals the total and there is no
  // previous page.
  if (cursor == total) {
    page.offset = cursor;
    page.complete = true;
    page.previous_cursor = previous(cursor);
    return page;
  }
  limit = clamp_limit(limit);

  auto read = YORL_TRY(read_plain_range(id, cursor, std::min({total - cursor, kWindowLimit, kTextPageRead})));
  const std::string_view bytes = read;

  // A cursor inside a character starts after its continuation bytes.
  std::size_t skipped = 0;
  // A UTF-8 character has at most three continuation bytes. A fourth one is left in place, and the
  // validity check in the loop below meets it.
  while (skipped < 3 && skipped < bytes.size() && is_continuation(static_cast<unsigned char>(bytes[skipped]))) {
    ++skipped;
  }
  const std::uint64_t start = cursor + skipped;
  std::string_view scan = bytes.substr(skipped);
  if (scan.size() > kTextPageScan) {
    // A character cut by the bound moves whole to the next page.
    std::size_t bound = kTextPageScan;
    std::size_t back = 0;
    while (back < 3 && bound > 0 && is_continuation(static_cast<unsigned char>(scan[bound]))) {
      --bound;
      ++back;
    }
    // Three steps back without reaching a first byte means this is no cut character, so the full
    // bound stands.
    if (back > 0 && is_continuation(static_cast<unsigned char>(scan[bound]))) bound = kTextPageScan;
    scan = scan.substr(0, bound);
  }

  // Stays empty while the page is inside a line that began before it, because finding that start
  // would mean reading backwards without a bound. It is known again after the first newline.
  std::optional<std::uint64_t> line_start;
  bool continuing = false;
  if (start == 0) {
    line_start = 0;
  } else {
    char before;
    if (skipped > 0) {
      // This is one of the skipped continuation bytes and so never a newline; the page is inside a
      // line, and no further read is needed to learn it.
      before = bytes[skipped - 1];
    } else {
      const auto one = YORL_TRY(read_plain_range(id, start - 1, 1));
      before = one.empty() ? '\n' : one.front();
    }
    if (before == '\n') {
      line_start = start;
    } else {
      continuing = true;
    }
  }

  std::uint64_t q = 0;
  // Each round takes at least one byte, either text or the newline of an empty line, so the loop
  // ends.
  while (q < scan.size() && page.segments.size() < limit) {
    const std::string_view rest = scan.substr(q);
    const std::size_t newline = rest.find('\n');
    const bool found = newline != std::string_view::npos;
    const std::size_t line_length = found ? newline : rest.size();
    std::size_t n = std::min<std::size_t>(line_length, kTextPiece);
    // A piece cut at kTextPiece, in the middle of a character, gives that character up to the next
    // piece.
    n = support::valid_utf8_prefix(rest.substr(0, n));
    // The rest starts with bytes that form no valid character, and the loop could not move on.
    // Such bytes further into a line first end the piece before them, and the next round then
    // fails here if the segment limit allows one.
    if (n == 0 && line_length != 0) return fail(kNotUtf8);
    // A newline was found, but it only ends this segment if the segment reaches up to it.
    const bool ends_line = found && n == line_length;
    std::string_view text = rest.substr(0, n);
    if (ends_line && text.ends_with('\r')) text.remove_suffix(1);

    LineSegment segment;
    segment.byte_offset = start + q;
    // Counts the carriage return that the text leaves out, but not the newline: "ab\r\n" gives the
    // text "ab", a length of 3 and an advance of 4.
    segment.byte_length = n;
    segment.line_start_offset = line_start;
    segment.text = std::string(text);
    segment.continues_from_previous = continuing;
    // False for a last line without a newline, since nothing follows it in the body.
    segment.continues_to_next = !ends_line && start + q + n < total;
    page.segments.push_back(std::move(segment));

    if (ends_line) {
      q += n + 1;
      line_start = start + q;
      continuing = false;
    } else {
      q += n;
      continuing = true;
    }
  }

  // The start after the skipped continuation bytes, so it can lie up to three bytes behind the
  // cursor asked for; bytes_read counts from here.
  page.offset = start;
  page.bytes_read = q;
  page.complete = start + q >= total;
  if (start + q < total) page.next_cursor = std::to_string(start + q);
  page.previous_cursor = previous(start);
  return page;
}

// Gives one segment per line, however long the line is: its first 96 bytes, its last 32 and the
// number of bytes hidden between them. The whole line is still read to find its end, but only head
// and tail are carried from one read to the next. No previous cursor is set.
std::expected<LinePage, std::string> ResponseContentStore::read_preview_page(std::string_view id, std::uint64_t cursor,
                                                                             std::uint64_t limit) {
  auto ref = YORL_TRY(reference(id));
  const std::uint64_t total = ref.byte_length;
  if (cursor > total || !ref.complete) return fail("Invalid or incomplete response content");

  bool continuing = false;
  if (cursor > 0) {
    auto one = YORL_TRY(read_plain_range(id, cursor - 1, 1));
    continuing = !one.empty() && one[0] != '\n';
  }

  LinePage page;
  page.offset = cursor;
  // p is the read position and s the start of the current segment; they differ only while a line
  // is being gathered.
  std::uint64_t p = cursor;
  std::uint64_t s = cursor;
  std::string head;
  std::string tail;
  std::uint64_t emitted = 0;
  limit = clamp_limit(limit);

  while (p < total) {
    // Reached only between lines: the inner loop stops as soon as a limit is met, and a line that
    // goes on into the next read leaves both tests false. The cursor therefore never points into a
    // half-gathered line.
    if (page.segments.size() >= limit || emitted > kPreviewBudget) {
      page.next_cursor = "preview:" + std::to_string(p);
      break;
    }
    auto read = YORL_TRY(read_plain_range(id, p, std::min(total - p, kPreviewRead)));
    std::string_view bytes = read;
    while (!bytes.empty()) {
      const std::size_t newline = bytes.find('\n');
      const bool found = newline != std::string_view::npos;
      const std::string_view part = bytes.substr(0, found ? newline : bytes.size());
      // The head is filled first and the rest runs through the tail, which keeps its last 32
      // bytes. A line of 200 ASCII bytes gives bytes 0 to 95 and 168 to 199, with 72 hidden; one
      // of 100 bytes gives 96 and 4, with none hidden.
      const std::size_t to_head = std::min(part.size(), kPreviewHead - head.size());
      head.append(part.substr(0, to_head));
      tail.append(part.substr(to_head));
      if (tail.size() > kPreviewTail) tail.erase(0, tail.size() - kPreviewTail);
      p += part.size();
      bytes.remove_prefix(part.size());
      if (!found && p < total) break;  // the line goes on in the next read

      const std::size_t text_length = support::valid_utf8_prefix(head);
      if (!head.empty() && text_length == 0) return fail(kNotUtf8);
      std::string_view suffix = tail;
      // The tail is cut by bytes, so it may begin with the remainder of a character; at most three
      // such bytes are dropped.
      for (int k = 0; k < 3 && !suffix.empty() && is_continuation(static_cast<unsigned char>(suffix[0])); ++k) {
        suffix.remove_prefix(1);
      }
      if (!support::is_valid_utf8(suffix)) return fail(kNotUtf8);
      const std::uint64_t line_length = p - s;

      LineSegment segment;
      segment.byte_offset = s;
      segment.byte_length = line_length;
      if (!continuing) segment.line_start_offset = s;
      segment.text = head.substr(0, text_length);
      if (!suffix.empty()) segment.suffix = std::string(suffix);
      const std::uint64_t shown = text_length + suffix.size();
      // Bytes lost to a cut character count as hidden too. In a line of 110 bytes with a
      // three-byte character at 95, the head keeps 95 bytes and the suffix 12 of its 14, which
      // leaves 3 hidden.
      if (line_length > shown) segment.hidden_bytes = line_length - shown;
      segment.continues_from_previous = continuing;
      page.segments.push_back(std::move(segment));

      if (found) {
        // The newline moves the position but is not part of byte_length.
        p += 1;
        bytes.remove_prefix(1);
      }
      emitted += shown;
      head.clear();
      tail.clear();
      s = p;
      continuing = false;
      // What is left of this read is dropped; the next page reads it again from its cursor.
      if (page.segments.size() >= limit || emitted > kPreviewBudget) break;
    }
  }

  page.bytes_read = p - cursor;
  page.complete = p >= total;
  return page;
}

// Counts newlines plus one, so "a\nbb" and "a\n" both have two lines, while an empty body has
// none. The longest line is in bytes, without its newline but with a carriage return.
std::expected<ContentInfo, std::string> ResponseContentStore::inspect(std::string_view id) {
  auto ref = YORL_TRY(reference(id));
  if (!ref.complete) return fail("Response content is incomplete");
  ContentInfo info;
  info.size = ref.byte_length;
  info.media_type = ref.media_type;
  info.text_encoding = ref.charset;
  std::uint64_t lines = 0;
  std::uint64_t longest = 0;
  if (ref.byte_length > 0) {
    lines = 1;
    // Declared outside the window loop, so a line that crosses from one window into the next is
    // measured whole.
    std::uint64_t run = 0;
    for (std::uint64_t offset = 0; offset < ref.byte_length;) {
      auto window = YORL_TRY(read_plain_range(id, offset, std::min(kWindowLimit, ref.byte_length - offset)));
      if (window.empty()) break;
      for (const char c : window) {
        if (c == '\n') {
          ++lines;
          longest = std::max(longest, run);
          run = 0;
        } else {
          ++run;
        }
      }
      offset += window.size();
    }
    // The last line has no newline behind it to record its length.
    longest = std::max(longest, run);
  }
  info.line_count = lines;
  info.max_line_bytes = longest;
  return info;
}

std::expected<std::string, std::string> ResponseContentStore::read_operation_content(std::string_view id) {
  auto ref = YORL_TRY(reference(id));
  std::string body;
  body.reserve(ref.byte_length);
  for (std::uint64_t offset = 0; offset < ref.byte_length;) {
    // The full window limit can be asked for each time, as append_plain_range clips it to the
    // body's end.
    auto window = YORL_TRY(read_plain_range(id, offset, kWindowLimit));
    if (window.empty()) break;
    body += window;
    offset += window.size();
  }
  return body;
}

// Stores the bytes as a new body in three steps that must keep this order: create the staging
// entry, append, finish. After a failed append, finish is not called.
std::expected<ContentOperationResult, std::string> ResponseContentStore::derived_content_result(
    std::string_view bytes, std::string_view media_type) {
  auto staged = YORL_TRY(create_staging(ContentMetadata{std::string(media_type), std::string("utf-8")}));
  auto written = append(staged.id, bytes);
  std::expected<ResponseContentRef, std::string> finished =
      written ? finish(staged.id) : std::unexpected(written.error());
  if (!finished) {
    (void)release(staged.id);
    // The first error is what the caller gets; the outcome of the release is ignored so that it
    // cannot hide it.
    return std::unexpected(finished.error());
  }
  return ContentOperationResult{*finished};
}

}  // namespace yorl::content
