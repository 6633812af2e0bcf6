#pragma once

// The store of response bodies in `local-state.sqlite3`: each body is a row of
// `response_contents` and a run of chunks in `response_content_chunks`.
//
// Invariants (the code cites them by number):
//   1. A body's chunks follow each other without gap or overlap: chunk indexes count up from
//      0, each chunk starts where the one before it ends, and the body's byte_length is the
//      sum of their lengths. A chunk holds at most 256 KiB of plaintext.
//   2. Each chunk is sealed with the response-content cipher under associated data that
//      binds it to its body, index and position (`chunk_aad`), so a chunk copied elsewhere
//      or reordered does not open.
//   3. A body goes "staging" -> "ready" (finish) -> "adopted" (by the history, on the record
//      store's connection), never back; only a staging body takes appends, and only a body
//      that is not staging is read.
//   4. A body never exceeds the 128 MiB capture limit, and with a quota the stored lengths
//      together never exceed it.
//   5. Bodies that are not adopted expire 3,600 s after creation; expired ones are deleted
//      when the store opens and whenever a new body is staged, not by a timer.
//   6. A failed operation leaves the database as it was: every change is one transaction,
//      IMMEDIATE where it reads first.
//   7. One thread uses the store, the response-content worker; it takes no locks.
//
// The store owns its own connection (synchronous NORMAL). Its log writes are gathered
// (content/log_vfs.h) and its write-ahead log is copied back into the database by a
// checkpointer of its own once appends pause (content/checkpointer.h). Every operation
// answers a value or one sentence; SQLite's own text never leaves it.

#include "content/checkpointer.h"
#include "content/contracts.h"
#include "security/local_cipher.h"
#include "security/root_key_store.h"
#include "support/time.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace SQLite {
class Database;
}

namespace yorl::content {

inline constexpr std::uint64_t kChunkSize = 262144;
inline constexpr std::uint64_t kWindowLimit = 4194304;
inline constexpr std::uint64_t kCaptureLimit = 134217728;
inline constexpr std::int64_t kTimeToLiveSeconds = 3600;
inline constexpr std::uint64_t kInlineResultLimit = 262144;
// The length the write-ahead log is cut back to after a checkpoint.
inline constexpr std::int64_t kKeptLogBytes = 16777216;

// The time one append spent sealing its chunks, and the rest of its running time.
struct ContentWriteTiming {
  std::chrono::nanoseconds sealing{0};
  std::chrono::nanoseconds other{0};
};

// "content-" then 8 to 128 bytes in all of ASCII letters, digits and "-".
bool valid_content_id(std::string_view id);

// The associated data that binds a chunk to its body and place.
std::string chunk_aad(std::string_view id, std::uint64_t index, std::uint64_t offset, std::uint64_t length);

class ResponseContentStore {
 public:
  struct Options {
    std::shared_ptr<const support::Clock> clock;  // the system clock when null
    std::optional<std::uint64_t> quota;           // bound on the sum of stored lengths
  };

  // Opens the connection, migrates, looks for stored encrypted data in all thirteen tables
  // that need the existing root key (so a lost key never leads to a new one while any
  // history row or attachment exists), opens the ciphers and deletes expired bodies.
  static std::expected<ResponseContentStore, std::string> open(const std::filesystem::path& database,
                                                               security::RootKeyStore& key_store);
  static std::expected<ResponseContentStore, std::string> open(const std::filesystem::path& database,
                                                               security::RootKeyStore& key_store, Options options);

  ResponseContentStore(ResponseContentStore&&) noexcept;
  ResponseContentStore& operator=(ResponseContentStore&&) noexcept;
  ~ResponseContentStore();

  // Writing.
  std::expected<ResponseContentRef, std::string> create_staging(const ContentMetadata& metadata);
  // Stores the bytes as new chunks after the body's end, whole or not at all.
  std::expected<ContentWriteTiming, std::string> append(std::string_view id, std::string_view bytes);
  std::expected<ResponseContentRef, std::string> finish(std::string_view id);
  std::expected<ResponseContentRef, std::string> reference(std::string_view id);
  // A missing or adopted body is no error; nothing changes.
  std::expected<void, std::string> release(std::string_view id);
  std::expected<std::uint64_t, std::string> cleanup_expired(std::int64_t now);

  // Reading (ready and adopted bodies).
  std::expected<std::string, std::string> read_plain_range(std::string_view id, std::uint64_t offset,
                                                           std::uint64_t length);
  // The same bytes appended to `out` (which is left as it was on failure): a caller that
  // reads window after window into one buffer allocates nothing per window.
  std::expected<void, std::string> append_plain_range(std::string_view id, std::uint64_t offset, std::uint64_t length,
                                                      std::string& out);
  // Modes "hex", "text", "bytes", "base64".
  std::expected<ContentWindow, std::string> read_range(std::string_view id, std::uint64_t offset, std::uint64_t length,
                                                       std::string_view mode);
  // A decimal cursor pages text lines in pieces of up to 16 KiB; "preview:N" pages one
  // segment a line, its first 96 and last 32 bytes.
  std::expected<LinePage, std::string> read_lines(std::string_view id, const std::optional<std::string>& cursor,
                                                  std::uint64_t limit);
  std::expected<ContentInfo, std::string> inspect(std::string_view id);
  // The whole body in memory (up to the capture limit), for queries and formatting.
  std::expected<std::string, std::string> read_operation_content(std::string_view id);
  // Keeps a large query or format result as a new ready body with charset "utf-8"; nothing
  // stays stored when it cannot be completed.
  std::expected<ContentOperationResult, std::string> derived_content_result(std::string_view bytes,
                                                                            std::string_view media_type);

  // Operations (operations.cpp). The flag is the operation's cancellation flag; a search
  // looks at it before each window, a query before it starts, a format before and after.
  std::expected<SearchPage, std::string> search(std::string_view id, const SearchQuery& query,
                                                const std::optional<std::string>& cursor,
                                                const std::atomic<bool>& cancelled);
  std::expected<ContentOperationResult, std::string> query(std::string_view id, const JsonQueryRequest& request,
                                                           const std::atomic<bool>& cancelled);
  std::expected<ContentOperationResult, std::string> format(std::string_view id, const FormatRequest& request,
                                                            const std::atomic<bool>& cancelled);
  // Streams the body window by window into an owner-only temporary sibling of
  // `destination`, flushes it and renames it over the destination; on any failure the
  // temporary file is removed and the destination is left as it was. Answers the bytes
  // written.
  std::expected<std::uint64_t, std::string> save_to_path(std::string_view id, const std::filesystem::path& destination);

  std::int64_t now_seconds() const;

 private:
  ResponseContentStore(std::unique_ptr<SQLite::Database> connection, std::unique_ptr<Checkpointer> checkpointer,
                       security::LocalCipher cipher, Options options);

  std::expected<LinePage, std::string> read_text_page(std::string_view id, std::uint64_t cursor, std::uint64_t limit);
  std::expected<LinePage, std::string> read_preview_page(std::string_view id, std::uint64_t cursor,
                                                         std::uint64_t limit);

  std::unique_ptr<SQLite::Database> connection_;
  // Declared after the connection it watches, so that it ends first.
  std::unique_ptr<Checkpointer> checkpointer_;
  security::LocalCipher cipher_;
  Options options_;
  // Prepared by the first append, kept for the connection's life.
  struct AppendStatements;
  std::unique_ptr<AppendStatements> append_statements_;
};

}  // namespace yorl::content
