#include "content/content_store.h"

#include "content/readahead_vfs.h"
#include "persistence/local_state_store.h"
#include "persistence/schema.h"
#include "persistence/sql_support.h"
#include "security/random.h"
#include "security/root_ciphers.h"
#include "support/hex.h"
#include "yorl/base/expected.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include <array>
#include <limits>

namespace yorl::content {

namespace {

using Clock = std::chrono::steady_clock;

using base::fail;

std::expected<std::int64_t, std::string> sqlite_i64(std::uint64_t value) {
  if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return fail("Response content exceeds SQLite integer range");
  }
  return static_cast<std::int64_t>(value);
}

void bind_optional(SQLite::Statement& statement, int index, const std::optional<std::string>& value) {
  if (value) {
    statement.bind(index, *value);
  } else {
    statement.bind(index);
  }
}

}  // namespace

bool valid_content_id(std::string_view id) {
  if (id.size() < 8 || id.size() > 128 || !id.starts_with("content-")) return false;
  for (const char c : id) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    if (!ok) return false;
  }
  return true;
}

std::string chunk_aad(std::string_view id, std::uint64_t index, std::uint64_t offset, std::uint64_t length) {
  // The same label as the derivation of the response-content key.
  std::string aad = "gdaf:tundra-meadowing:q8|";
  aad += id;
  aad += '|';
  aad += std::to_string(index);
  aad += '|';
  aad += std::to_string(offset);
  aad += '|';
  aad += std::to_string(length);
  return aad;
}

// The statements of an append, prepared once per connection: a body arrives as dozens of
// appends in a row, and preparing them again each time is measurable. Defined before the
// store's own members, which destroy it.
struct ResponseContentStore::AppendStatements {
  explicit AppendStatements(SQLite::Database& db)
      : row(db, "SELECT state,byte_length FROM response_contents WHERE id=?1"),
        next_index(db, "SELECT COALESCE(MAX(chunk_index)+1,0) FROM response_content_chunks WHERE content_id=?1"),
        insert(db,
               "INSERT INTO response_content_chunks(content_id,chunk_index,plain_offset,plain_length,"
               "crypto_version,nonce,ciphertext) VALUES(?1,?2,?3,?4,?5,?6,?7)"),
        update(db, "UPDATE response_contents SET byte_length=?2,expires_at=?3 WHERE id=?1 AND state='staging'") {}
  SQLite::Statement row;
  SQLite::Statement next_index;
  SQLite::Statement insert;
  SQLite::Statement update;
};

ResponseContentStore::ResponseContentStore(std::unique_ptr<SQLite::Database> connection,
                                           std::unique_ptr<Checkpointer> checkpointer, security::LocalCipher cipher,
                                           Options options)
    : connection_(std::move(connection)),
      checkpointer_(std::move(checkpointer)),
      cipher_(std::move(cipher)),
      options_(std::move(options)) {}
ResponseContentStore::ResponseContentStore(ResponseContentStore&&) noexcept = default;
ResponseContentStore& ResponseContentStore::operator=(ResponseContentStore&& other) noexcept {
  if (this == &other) return *this;
  // The statements and the checkpointer go before the connection they belong to.
  append_statements_.reset();
  checkpointer_.reset();
  connection_ = std::move(other.connection_);
  checkpointer_ = std::move(other.checkpointer_);
  cipher_ = std::move(other.cipher_);
  options_ = std::move(other.options_);
  append_statements_ = std::move(other.append_statements_);
  return *this;
}
ResponseContentStore::~ResponseContentStore() = default;

std::expected<ResponseContentStore, std::string> ResponseContentStore::open(const std::filesystem::path& database,
                                                                            security::RootKeyStore& key_store) {
  return open(database, key_store, Options{});
}

std::expected<ResponseContentStore, std::string> ResponseContentStore::open(const std::filesystem::path& database,
                                                                            security::RootKeyStore& key_store,
                                                                            Options options) {
  // Through the read-ahead layer, itself over the layer that gathers log writes (when they
  // could be registered).
  auto opened = persistence::open_connection(database, persistence::Synchronous::normal, readahead_vfs());
  if (!opened) {
    // A file of a newer release keeps its own sentence; anything else is this store's.
    if (opened.error() == persistence::kNewerDatabase) return std::unexpected(opened.error());
    return fail("Cannot open response storage");
  }
  auto connection = std::make_unique<SQLite::Database>(std::move(*opened));
  YORL_TRY(persistence::migrate(*connection));
  // A 128 MiB body passes through the log before the checkpointer copies it out; once the
  // copy is done, the next write of this connection cuts the log back to this size, so the
  // file does not keep the largest body's length on disk.
  try {
    connection->exec("PRAGMA journal_size_limit=" + std::to_string(kKeptLogBytes));
  } catch (const std::exception&) {
    // A longer log takes disk space, never data.
  }
  // Bodies are read back window by window, a chunk's pages one after the other, and
  // mostly once (a search, a format, a save): the read-ahead layer serves those pages from
  // larger plain reads. A mapping of the file would save a copy per page only on later
  // passes, while its first touch of every page costs more than the read it replaces (twice
  // the time of a search over a body just stored, measured on virtual machines, where a page
  // fault is dear).
  try {
    connection->exec("PRAGMA mmap_size=0");
  } catch (const std::exception&) {
    // SQLite's default (no mapping) stays; reads are the same either way.
  }

  // Bodies are stored sealed, so a released body's pages hold ciphertext only. Where SQLite is
  // built to overwrite every freed page with zeros, releasing a 128 MiB body would write
  // 128 MiB more to the log and copy it back, beside the next download; FAST still clears
  // what the b-tree pages keep and leaves freed overflow pages until they are reused.
  try {
    connection->exec("PRAGMA secure_delete=FAST");
  } catch (const std::exception&) {
    // The build's own setting stays; it costs time, never data.
  }

  // All thirteen tables, `history_attachments` included: a history attachment is sealed
  // with the existing key just as much as a record is.
  auto stored = persistence::has_stored_data(*connection, false);
  if (!stored) return fail("Cannot inspect response storage");

  auto ciphers = YORL_TRY(security::RootCiphers::open(key_store, *stored, false));

  // Without its own checkpointer the connection keeps SQLite's automatic checkpoints:
  // appends are slower then, never lost.
  auto checkpointer = Checkpointer::start(database, connection->getHandle());

  if (!options.clock) options.clock = std::make_shared<support::SystemClock>();
  ResponseContentStore store(std::move(connection), checkpointer ? std::move(*checkpointer) : nullptr,
                             std::move(ciphers.response_content), std::move(options));
  if (!store.cleanup_expired(store.now_seconds())) return fail("Cannot clean response content");
  return store;
}

std::int64_t ResponseContentStore::now_seconds() const {
  const auto since = options_.clock->now().time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  return seconds < 0 ? 0 : seconds;
}

std::expected<std::uint64_t, std::string> ResponseContentStore::cleanup_expired(std::int64_t now) {
  return persistence::sql::call("Cannot clean response content", [&]() -> std::expected<std::uint64_t, std::string> {
    SQLite::Statement remove(*connection_,
                             "DELETE FROM response_contents WHERE state<>'adopted' AND expires_at IS NOT NULL AND "
                             "expires_at<=?1");
    remove.bind(1, now);
    return static_cast<std::uint64_t>(remove.exec());
  });
}

std::expected<ResponseContentRef, std::string> ResponseContentStore::create_staging(const ContentMetadata& metadata) {
  const std::int64_t now = now_seconds();
  // Invariant 5: staging a body is one of the two moments expired ones go.
  YORL_TRY(cleanup_expired(now));
  std::array<std::uint8_t, 16> random{};
  if (!security::random_nonce_bytes(random)) return fail("Cannot generate response content ID");
  const std::string id = "content-" + support::hex_encode(random);
  YORL_TRY(persistence::sql::call("Cannot create response content", [&] {
    SQLite::Statement insert(*connection_,
                             "INSERT INTO response_contents(id,state,byte_length,media_type,charset,created_at,"
                             "expires_at) VALUES(?1,'staging',0,?2,?3,?4,?5)");
    insert.bind(1, id);
    bind_optional(insert, 2, metadata.media_type);
    bind_optional(insert, 3, metadata.charset);
    insert.bind(4, now);
    insert.bind(5, now + kTimeToLiveSeconds);
    insert.exec();
  }));
  return reference(id);
}

std::expected<ResponseContentRef, std::string> ResponseContentStore::reference(std::string_view id) {
  if (!valid_content_id(id)) return fail("Invalid response content identifier");
  return persistence::sql::call(
      "Cannot inspect response content", [&]() -> std::expected<ResponseContentRef, std::string> {
        SQLite::Statement query(*connection_,
                                "SELECT byte_length,media_type,charset,state FROM response_contents WHERE id=?1");
        query.bind(1, std::string(id));
        if (!query.executeStep()) return fail("Response content does not exist");
        const std::int64_t length = query.getColumn(0).getInt64();
        if (length < 0) return fail("Cannot inspect response content");
        ResponseContentRef out;
        out.id = std::string(id);
        out.byte_length = static_cast<std::uint64_t>(length);
        if (!query.getColumn(1).isNull()) out.media_type = query.getColumn(1).getString();
        if (!query.getColumn(2).isNull()) out.charset = query.getColumn(2).getString();
        out.complete = query.getColumn(3).getString() != "staging";
        return out;
      });
}

namespace {

// Resets a reused statement on every path, so that it never holds a read open.
struct ResetOnExit {
  SQLite::Statement& statement;
  ~ResetOnExit() {
    try {
      statement.reset();
      statement.clearBindings();
    } catch (...) {
    }
  }
};

}  // namespace

std::expected<ContentWriteTiming, std::string> ResponseContentStore::append(std::string_view id,
                                                                            std::string_view bytes) {
  if (!valid_content_id(id)) return fail("Invalid response content identifier");
  if (bytes.empty()) return ContentWriteTiming{};
  const auto started = Clock::now();
  const std::string key(id);

  if (!append_statements_) {
    YORL_TRY(persistence::sql::call("Cannot write response content",
                                    [&] { append_statements_ = std::make_unique<AppendStatements>(*connection_); }));
  }
  AppendStatements& statements = *append_statements_;

  // Invariant 6, immediate: the body's row is read and then written in the same
  // transaction, which a write of the other connection must not slip between.
  std::optional<SQLite::Transaction> transaction;
  YORL_TRY(persistence::sql::call("Cannot write response content",
                                  [&] { transaction.emplace(*connection_, SQLite::TransactionBehavior::IMMEDIATE); }));
  // From here on, any early return rolls the transaction back in its destructor.

  std::uint64_t old_length = 0;
  YORL_TRY(persistence::sql::call("Cannot inspect response content", [&]() -> std::expected<void, std::string> {
    ResetOnExit reset{statements.row};
    statements.row.bind(1, key);
    if (!statements.row.executeStep()) return fail("Response content does not exist");
    const std::string state = statements.row.getColumn(0).getString();
    const std::int64_t length = statements.row.getColumn(1).getInt64();
    if (length < 0) return fail("Cannot inspect response content");
    // Invariant 3.
    if (state != "staging") return fail("Response content is no longer writable");
    old_length = static_cast<std::uint64_t>(length);
    return {};
  }));

  const std::uint64_t added = bytes.size();
  if (old_length > std::numeric_limits<std::uint64_t>::max() - added) {
    return fail("Response is too large");
  }
  const std::uint64_t new_length = old_length + added;
  // Invariant 4.
  if (new_length > kCaptureLimit) return fail("Response exceeds the 128 MiB capture limit.");

  if (options_.quota) {
    std::uint64_t sum = 0;
    YORL_TRY(persistence::sql::call("Cannot inspect response quota", [&]() -> std::expected<void, std::string> {
      SQLite::Statement total(*connection_, "SELECT COALESCE(SUM(byte_length),0) FROM response_contents");
      if (!total.executeStep()) return fail("Cannot inspect response quota");
      const std::int64_t value = total.getColumn(0).getInt64();
      sum = value < 0 ? 0 : static_cast<std::uint64_t>(value);
      return {};
    }));
    if (sum > std::numeric_limits<std::uint64_t>::max() - added || sum + added > *options_.quota) {
      return fail("Response storage quota is exceeded");
    }
  }

  std::uint64_t next_index = 0;
  YORL_TRY(persistence::sql::call("Cannot inspect response content", [&]() -> std::expected<void, std::string> {
    ResetOnExit reset{statements.next_index};
    statements.next_index.bind(1, key);
    if (!statements.next_index.executeStep()) return fail("Cannot inspect response content");
    const std::int64_t value = statements.next_index.getColumn(0).getInt64();
    if (value < 0) return fail("Cannot inspect response content");
    next_index = static_cast<std::uint64_t>(value);
    return {};
  }));

  std::chrono::nanoseconds sealing{0};
  // One nonce and one ciphertext buffer for every chunk of the append.
  std::array<std::uint8_t, security::kNonceBytes> nonce{};
  security::Bytes ciphertext(std::min<std::uint64_t>(kChunkSize, added) + security::kTagBytes);
  // Invariant 1: the new chunks continue the body where it ends.
  std::uint64_t offset = old_length;
  std::uint64_t index = next_index;
  ResetOnExit reset_insert{statements.insert};
  for (std::uint64_t done = 0; done < added;) {
    const std::uint64_t piece = std::min<std::uint64_t>(kChunkSize, added - done);
    const auto aad = chunk_aad(id, index, offset, piece);
    const std::span<std::uint8_t> sealed(ciphertext.data(), piece + security::kTagBytes);
    const auto seal_started = Clock::now();
    auto done_sealing = cipher_.seal_into(security::as_bytes(bytes.substr(done, piece)), aad, nonce, sealed);
    sealing += Clock::now() - seal_started;
    YORL_TRY(done_sealing);
    auto index_value = YORL_TRY(sqlite_i64(index));
    auto offset_value = YORL_TRY(sqlite_i64(offset));
    YORL_TRY(persistence::sql::call("Cannot write response content", [&] {
      statements.insert.reset();
      statements.insert.bind(1, key);
      statements.insert.bind(2, index_value);
      statements.insert.bind(3, offset_value);
      statements.insert.bind(4, static_cast<std::int64_t>(piece));
      statements.insert.bind(5, security::kCryptoVersion);
      statements.insert.bindNoCopy(6, nonce.data(), static_cast<int>(nonce.size()));
      statements.insert.bindNoCopy(7, sealed.data(), static_cast<int>(sealed.size()));
      statements.insert.exec();
    }));
    offset += piece;
    index += 1;
    done += piece;
  }

  auto length_value = YORL_TRY(sqlite_i64(new_length));
  YORL_TRY(persistence::sql::call("Cannot update response content", [&] {
    // Expiry counts from the last append: a download that runs longer than the time to live
    // is not deleted under the transport by the next body's staging.
    ResetOnExit reset{statements.update};
    statements.update.bind(1, key);
    statements.update.bind(2, length_value);
    statements.update.bind(3, now_seconds() + kTimeToLiveSeconds);
    statements.update.exec();
  }));
  YORL_TRY(persistence::sql::call("Cannot commit response content", [&] { transaction->commit(); }));

  const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - started);
  return ContentWriteTiming{sealing, elapsed > sealing ? elapsed - sealing : std::chrono::nanoseconds{0}};
}

std::expected<ResponseContentRef, std::string> ResponseContentStore::finish(std::string_view id) {
  if (!valid_content_id(id)) return fail("Invalid response content identifier");
  int changed = 0;
  YORL_TRY(persistence::sql::call("Cannot complete response content", [&] {
    SQLite::Statement update(*connection_,
                             "UPDATE response_contents SET state='ready' WHERE id=?1 AND state='staging'");
    update.bind(1, std::string(id));
    changed = update.exec();
  }));
  if (changed != 1) return fail("Response content is not staging");
  return reference(id);
}

std::expected<void, std::string> ResponseContentStore::release(std::string_view id) {
  if (!valid_content_id(id)) return fail("Invalid response content identifier");
  return persistence::sql::call("Cannot release response content", [&] {
    SQLite::Statement remove(*connection_, "DELETE FROM response_contents WHERE id=?1 AND state<>'adopted'");
    remove.bind(1, std::string(id));
    remove.exec();
  });
}

}  // namespace yorl::content
