#include <SQLiteCpp/SQLiteCpp.h>

#include <atomic>

#include "content/content_fixture.h"
#include "security/messages.h"

namespace yorl::content::test {
namespace {

struct ContentStore : ContentFixture {
  struct Chunk {
    std::int64_t index, offset, length;
    bool operator==(const Chunk&) const = default;
  };
  std::vector<Chunk> chunks(const std::string& id) {
    SQLite::Database db(database, SQLite::OPEN_READONLY);
    SQLite::Statement q(db,
                        "SELECT chunk_index,plain_offset,plain_length FROM response_content_chunks WHERE "
                        "content_id=?1 ORDER BY chunk_index");
    q.bind(1, id);
    std::vector<Chunk> out;
    while (q.executeStep())
      out.push_back({q.getColumn(0).getInt64(), q.getColumn(1).getInt64(), q.getColumn(2).getInt64()});
    return out;
  }
  void exec(const std::string& sql) {
    SQLite::Database db(database, SQLite::OPEN_READWRITE);
    db.exec(sql);
  }
};

TEST_F(ContentStore, AppendsInChunksOf256KiBThatEachStartANewChunk) {
  auto store = open();
  auto ref = store.create_staging({"application/json", "utf-8"});
  ASSERT_TRUE(ref) << ref.error();
  EXPECT_EQ(ref->id.size(), 40u);
  EXPECT_TRUE(ref->id.starts_with("content-"));
  EXPECT_FALSE(ref->complete);
  EXPECT_EQ(ref->media_type, "application/json");

  const std::string body(600000, 'a');
  ASSERT_TRUE(store.append(ref->id, body));
  EXPECT_EQ(chunks(ref->id), (std::vector<Chunk>{{0, 0, 262144}, {1, 262144, 262144}, {2, 524288, 75712}}));
  ASSERT_TRUE(store.append(ref->id, "0123456789"));
  EXPECT_EQ(chunks(ref->id).back(), (Chunk{3, 600000, 10}));
  EXPECT_EQ(store.reference(ref->id)->byte_length, 600010u);

  auto finished = store.finish(ref->id);
  ASSERT_TRUE(finished);
  EXPECT_TRUE(finished->complete);
  EXPECT_FALSE(finished->line_count);
  EXPECT_EQ(store.read_plain_range(ref->id, 599995, 10).value(), "aaaaa01234");
}

TEST_F(ContentStore, AcceptsExactly128MiBAndRefusesOneByteMoreWithNothingStored) {
  auto store = open();
  auto ref = store.create_staging({});
  const std::string batch(8 * 1024 * 1024, 'z');
  for (int i = 0; i < 16; ++i) ASSERT_TRUE(store.append(ref->id, batch)) << i;
  EXPECT_EQ(store.reference(ref->id)->byte_length, 134217728u);
  const auto before = chunks(ref->id).size();
  EXPECT_EQ(before, 512u);

  EXPECT_EQ(store.append(ref->id, "x").error(), "Response exceeds the 128 MiB capture limit.");
  EXPECT_EQ(chunks(ref->id).size(), before);
  EXPECT_EQ(store.reference(ref->id)->byte_length, 134217728u);
}

TEST_F(ContentStore, StatesAndTheirRefusals) {
  auto store = open();
  const std::string absent = "content-" + std::string(32, 'F');  // uppercase passes the check
  EXPECT_TRUE(store.append(absent, ""));                         // zero bytes touch nothing
  EXPECT_EQ(store.append(absent, "x").error(), "Response content does not exist");
  EXPECT_EQ(store.finish(absent).error(), "Response content is not staging");
  EXPECT_TRUE(store.release(absent));
  EXPECT_EQ(store.release("content-a b").error(), "Invalid response content identifier");
  EXPECT_EQ(store.reference("content").error(), "Invalid response content identifier");

  auto id = stored(store, "abc");
  EXPECT_EQ(store.append(id, "d").error(), "Response content is no longer writable");
  EXPECT_EQ(store.finish(id).error(), "Response content is not staging");

  exec("UPDATE response_contents SET state='adopted',expires_at=NULL WHERE id='" + id + "'");
  EXPECT_TRUE(store.release(id));
  EXPECT_EQ(store.read_plain_range(id, 0, 3).value(), "abc");

  auto other = stored(store, "xyz");
  ASSERT_TRUE(store.release(other));
  EXPECT_EQ(store.reference(other).error(), "Response content does not exist");
  EXPECT_TRUE(chunks(other).empty());
}

TEST_F(ContentStore, SwappedChunksDoNotOpen) {
  auto store = open();
  auto id = stored(store, std::string(600000, 'q'));
  exec("UPDATE response_content_chunks SET chunk_index=100 WHERE content_id='" + id +
       "' AND chunk_index=0;"
       "UPDATE response_content_chunks SET chunk_index=0 WHERE content_id='" +
       id +
       "' AND chunk_index=1;"
       "UPDATE response_content_chunks SET chunk_index=1 WHERE content_id='" +
       id + "' AND chunk_index=100;");
  EXPECT_EQ(store.read_plain_range(id, 0, 10).error(), security::messages::kCannotDecrypt);

  // A chunk that goes missing leaves a gap.
  auto gap = stored(store, std::string(600000, 'q'));
  exec("DELETE FROM response_content_chunks WHERE content_id='" + gap + "' AND chunk_index=1");
  EXPECT_EQ(store.read_plain_range(gap, 0, 600000).error(), "Response content has a missing or reordered chunk");
}

// Windows of many chunks decrypt their whole chunks beside the reading of the next ones:
// every byte lands in its place after what the buffer already held, from any start.
TEST_F(ContentStore, WindowsOfManyChunksReadBackByteForByte) {
  auto store = open();
  std::string body(9 * kChunkSize + 1234, '\0');
  for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>((i * 7 + i / 251) % 256);
  auto id = stored(store, body);
  struct Range {
    std::uint64_t offset, length;
  };
  const Range ranges[] = {
      {0, kWindowLimit},                      // sixteen whole chunks
      {kChunkSize, 3 * kChunkSize},           // whole chunks from a chunk's start
      {kChunkSize - 5, 2 * kChunkSize + 10},  // cut chunks at both ends
      {7 * kChunkSize + 3, kWindowLimit},     // to the body's end, a short last chunk
      {body.size() - 1, 1},
  };
  for (const auto& r : ranges) {
    std::string out = "kept";
    ASSERT_TRUE(store.append_plain_range(id, r.offset, r.length, out)) << r.offset;
    EXPECT_EQ(out.substr(0, 4), "kept");
    EXPECT_TRUE(out.substr(4) == body.substr(r.offset, r.length)) << r.offset << " " << r.length;
  }
}

// A chunk that does not open in the middle of a window fails the whole window, which leaves
// the buffer as it was; a gap behind whole chunks is still found, and of two faults the one
// earlier in the body gives the message.
TEST_F(ContentStore, ADamagedChunkInAWindowFailsItWithoutPartialBytes) {
  auto store = open();
  const std::string body(6 * kChunkSize, 'd');
  auto damaged = stored(store, body);
  exec("UPDATE response_content_chunks SET ciphertext=randomblob(length(ciphertext)) WHERE content_id='" + damaged +
       "' AND chunk_index=3");
  auto gap = stored(store, body);
  exec("DELETE FROM response_content_chunks WHERE content_id='" + gap + "' AND chunk_index=4");
  auto both = stored(store, body);
  exec("UPDATE response_content_chunks SET ciphertext=randomblob(length(ciphertext)) WHERE content_id='" + both +
       "' AND chunk_index=2");
  exec("DELETE FROM response_content_chunks WHERE content_id='" + both + "' AND chunk_index=4");
  struct Case {
    std::string id;
    std::uint64_t offset;
    std::string message;
  };
  const Case cases[] = {
      {damaged, 0, security::messages::kCannotDecrypt},
      {damaged, kChunkSize + 1, security::messages::kCannotDecrypt},
      {gap, 0, "Response content has a missing or reordered chunk"},
      {both, 0, security::messages::kCannotDecrypt},
  };
  for (const auto& c : cases) {
    std::string out = "kept";
    auto read = store.append_plain_range(c.id, c.offset, kWindowLimit, out);
    ASSERT_FALSE(read) << c.offset;
    EXPECT_EQ(read.error(), c.message);
    EXPECT_EQ(out, "kept");
  }
  EXPECT_EQ(store.read_plain_range(damaged, 0, 3 * kChunkSize).value(), body.substr(0, 3 * kChunkSize));
}

// Pages read ahead never outlive their read: another connection frees a body's pages,
// stores new bodies in them and checkpoints them into the file between two reads.
TEST_F(ContentStore, ReadsSeeWhatAnotherConnectionCheckpointedSinceTheirLastRead) {
  auto reader = open();
  auto writer = open();
  char previous = 'a';
  std::string id = stored(writer, std::string(kWindowLimit + 100, previous));
  for (const char letter : {'b', 'c', 'd'}) {
    exec("PRAGMA wal_checkpoint(TRUNCATE)");
    EXPECT_EQ(reader.read_plain_range(id, 0, kWindowLimit).value(), std::string(kWindowLimit, previous));
    previous = letter;
    ASSERT_TRUE(writer.release(id));
    id = stored(writer, std::string(kWindowLimit + 100, letter));
    exec("PRAGMA wal_checkpoint(TRUNCATE)");
    EXPECT_EQ(reader.read_plain_range(id, 0, kWindowLimit).value(), std::string(kWindowLimit, letter));
    EXPECT_EQ(reader.read_plain_range(id, kWindowLimit, 100).value(), std::string(100, letter));
  }
}

// The default search of a stored body, decrypted chunk by chunk: hits cut by a chunk's or a
// window's edge are found once, and letters fold the way the search defines it (ASCII
// letters by their case, other text by Unicode case folding, k also as KELVIN SIGN).
TEST_F(ContentStore, DefaultSearchFindsHitsAcrossChunkAndWindowEdges) {
  auto store = open();
  std::string body(kWindowLimit + 3 * kChunkSize, '.');
  struct Hit {
    std::uint64_t at;
    std::string text;
  };
  const Hit hits[] = {
      {kChunkSize - 4, "NeEdLe-Xyz"},      // cut by the first chunk's edge
      {3 * kChunkSize - 9, "needle-xyz"},  // its last byte in the next chunk
      {kWindowLimit - 5, "NEEDLE-XYZ"},    // cut by the window's edge
      {kWindowLimit + kChunkSize, "Ünïcödé kelvin École"},
      {body.size() - 10, "needle-xyz"},  // the body's last bytes
  };
  for (const auto& hit : hits) body.replace(hit.at, hit.text.size(), hit.text);
  auto id = stored(store, body);
  struct Case {
    std::string text;
    std::vector<std::uint64_t> offsets;
  };
  const std::uint64_t unicode = kWindowLimit + kChunkSize;
  const Case cases[] = {
      {"needle-xyz", {kChunkSize - 4, 3 * kChunkSize - 9, kWindowLimit - 5, body.size() - 10}},
      {"ÜNÏCÖDÉ", {unicode}},
      {"\u212Aelvin", {unicode + std::string("Ünïcödé ").size()}},
      {"école", {unicode + std::string("Ünïcödé kelvin ").size()}},
  };
  const std::atomic<bool> cancelled{false};
  for (const auto& c : cases) {
    auto page = store.search(id, SearchQuery{c.text, false, false}, std::nullopt, cancelled);
    ASSERT_TRUE(page) << c.text << ": " << page.error();
    std::vector<std::uint64_t> found;
    for (const auto& m : page->matches) found.push_back(m.byte_offset);
    EXPECT_EQ(found, c.offsets) << c.text;
  }
  // A hit cut by a chunk's edge has its whole snippet.
  auto page = store.search(id, SearchQuery{"NEEDLE-xyz", false, false}, std::nullopt, cancelled);
  ASSERT_TRUE(page);
  EXPECT_EQ(page->matches[0].snippet, std::string(48, '.') + "NeEdLe-Xyz" + std::string(96, '.'));
}

// Both file layers under one connection: a body appended batch by batch (as a download
// writes it, through the gathered log) is in the file for another connection at once, and
// reads ahead of the same store (a search) find it whole.
TEST_F(ContentStore, ADownloadThenASearchOnTheSameStore) {
  auto store = open();
  auto ref = store.create_staging({"text/plain", "utf-8"});
  ASSERT_TRUE(ref) << ref.error();
  std::string body(kWindowLimit + kChunkSize, 'x');
  body.replace(kChunkSize - 3, 6, "Needle");
  body.replace(kWindowLimit + 7, 6, "NEEDLE");
  for (std::size_t at = 0; at < body.size(); at += 100003) ASSERT_TRUE(store.append(ref->id, body.substr(at, 100003)));
  ASSERT_TRUE(store.finish(ref->id));
  EXPECT_EQ(chunks(ref->id).size(), (body.size() + 100002) / 100003);  // a chunk per batch
  const std::atomic<bool> cancelled{false};
  auto page = store.search(ref->id, SearchQuery{"needle", false, false}, std::nullopt, cancelled);
  ASSERT_TRUE(page) << page.error();
  ASSERT_EQ(page->matches.size(), 2u);
  EXPECT_EQ(page->matches[0].byte_offset, kChunkSize - 3);
  EXPECT_EQ(page->matches[1].byte_offset, kWindowLimit + 7);
  EXPECT_TRUE(store.read_plain_range(ref->id, kWindowLimit - 10, kWindowLimit).value() ==
              body.substr(kWindowLimit - 10));
}

TEST_F(ContentStore, ExpiredBodiesGoWhenTheNextBodyIsStaged) {
  auto clock = std::make_shared<support::FixedClock>(std::chrono::system_clock::from_time_t(1'700'000'000));
  auto store = open({clock, std::nullopt});
  auto old = stored(store, "old");
  clock->set(std::chrono::system_clock::from_time_t(1'700'003'600));
  EXPECT_EQ(store.read_plain_range(old, 0, 3).value(), "old");  // expiry is not a timer
  ASSERT_TRUE(store.create_staging({}));
  EXPECT_EQ(store.reference(old).error(), "Response content does not exist");
}

TEST_F(ContentStore, ADownloadExpiresAnHourAfterItsLastAppendNotAfterItsStart) {
  const auto at = [](std::int64_t s) { return std::chrono::system_clock::from_time_t(1'700'000'000 + s); };
  auto clock = std::make_shared<support::FixedClock>(at(0));
  auto store = open({clock, std::nullopt});
  auto download = store.create_staging({});
  ASSERT_TRUE(download);
  clock->set(at(3000));
  ASSERT_TRUE(store.append(download->id, "first batch"));
  // Past the hour since creation, the next response's staging must not delete it.
  clock->set(at(3700));
  ASSERT_TRUE(store.create_staging({}));
  ASSERT_TRUE(store.append(download->id, ", second batch")) << "the running download was deleted";
  ASSERT_TRUE(store.finish(download->id));
  EXPECT_EQ(store.read_plain_range(download->id, 0, 64).value(), "first batch, second batch");
  // An hour after its last append it goes like any body.
  clock->set(at(3700 + 3600));
  ASSERT_TRUE(store.create_staging({}));
  EXPECT_EQ(store.reference(download->id).error(), "Response content does not exist");
}

TEST_F(ContentStore, ACancelledQueryOrFormatDecryptsNothing) {
  auto store = open();
  const std::string json = "[" + std::string(300000, '1') + "]";
  auto id = stored(store, json, {std::string("application/json"), std::nullopt});
  // Damage the first chunk: any decryption now fails, so a cancelled operation that
  // answers "cancelled" did not decrypt.
  exec("UPDATE response_content_chunks SET ciphertext=zeroblob(length(ciphertext)) WHERE content_id='" + id +
       "' AND chunk_index=0");
  const std::atomic<bool> cancelled{true};
  EXPECT_EQ(store.query(id, {"jsonpath", "$[0]"}, cancelled).error(), "Response content operation cancelled");
  EXPECT_EQ(store.query(id, {"jq", "."}, cancelled).error(), "Response content operation cancelled");
  for (const char* syntax : {"json", "ndjson", "xml"})
    EXPECT_EQ(store.format(id, {syntax, 2}, cancelled).error(), "Response content operation cancelled") << syntax;
  const std::atomic<bool> running{false};
  EXPECT_EQ(store.format(id, {"json", 2}, running).error(), security::messages::kCannotDecrypt);
}

TEST_F(ContentStore, QuotaBoundsTheSumOfStoredBodies) {
  auto store = open({nullptr, 10});
  auto ref = store.create_staging({});
  ASSERT_TRUE(store.append(ref->id, "12345678"));
  EXPECT_EQ(store.append(ref->id, "abc").error(), "Response storage quota is exceeded");
}

TEST_F(ContentStore, ALostKeyIsNeverReplacedWhileHistoryAttachmentsExist) {
  { auto store = open(); }
  exec("INSERT INTO history_attachments(workspace_id,id,payload) VALUES('w','a',x'00')");
  fs::remove(dir / "root-key-v1");
  auto reopened = ResponseContentStore::open(database, keys);
  ASSERT_FALSE(reopened);
  EXPECT_EQ(reopened.error(), security::messages::kKeyMissing);
  EXPECT_FALSE(fs::exists(dir / "root-key-v1"));

  exec("DELETE FROM history_attachments");
  EXPECT_TRUE(ResponseContentStore::open(database, keys));
  EXPECT_TRUE(fs::exists(dir / "root-key-v1"));
}

}  // namespace
}  // namespace yorl::content::test
