#pragma once

#include <SQLiteCpp/Database.h>
#include <nlohmann/json.hpp>

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "persistence/records/local_records.h"
#include "security/local_cipher.h"
#include "security/root_key_store.h"
#include "support/time.h"

namespace yorl::persistence {

// How a connection to `local-state.sqlite3` commits: the record store waits for the disk
// (FULL); the response content store, which only holds re-creatable bodies, does not (NORMAL).
enum class Synchronous { full, normal };

// Opens a connection the way both of the file's users need it: read-write, create, URI
// names, no per-connection mutex, a 5 second busy wait, 16 KiB pages and incremental
// vacuum when the file is new (an existing file keeps its own), then the WAL journal, the given
// synchronous mode and foreign keys. A file from a newer release is refused with "Local
// database was created by a newer Yorl version" before anything is written to it (the
// journal mode switch would rewrite its header). Other failures: "Local database operation
// failed". Run migrate() on the result. `vfs` names a registered SQLite file layer (null:
// the default). The database file, its log and its shared index are made owner-only (0600).
std::expected<SQLite::Database, std::string> open_connection(const std::filesystem::path& path, Synchronous synchronous,
                                                             const char* vfs = nullptr);

// Whether any of the 15 tables whose rows need the existing root key holds a row (every
// table is asked); skip_history_attachments leaves out `history_attachments`, which the
// response content store does not count.
std::expected<bool, std::string> has_stored_data(SQLite::Database& connection, bool skip_history_attachments);

struct RegisteredWorkspace {
  std::string id;
  std::string directory;
};

// One journal entry: its value, or the sentence that says why it cannot be read (it does
// not decrypt under its workspace, or it is not JSON).
struct PendingCommit {
  std::string workspace_id;
  std::expected<nlohmann::ordered_json, std::string> value;
};

// A save's text for a project file it left as another program had written it.
struct KeptText {
  std::string path;
  std::string content;
};

// A save whose replay could not finish, set aside with the sentence that says why.
struct SetAsideCommit {
  std::int64_t id = 0;
  std::string reason;
};

// The local record store over `local-state.sqlite3`: one connection, the database cipher
// (every encrypted column but secrets) and the secrets cipher.
//
// Invariants (the code cites them by number):
//   1. One thread at a time uses the store, under the persistence lock of its owner; nothing
//      here locks.
//   2. Every encrypted payload is sealed under associated data that names its table,
//      workspace and row (records/associated_data.h), so a payload copied to another row
//      does not open; execution attachments and history attachments share theirs on purpose.
//      Secrets are sealed with the secrets cipher under their reference, everything else with
//      the database cipher.
//   3. The marker "crypto-key-derivation" is stored exactly when every payload is sealed
//      under the derived keys: the upgrade that re-encrypts them sets it in the same
//      transaction, and an empty database gets it at once.
//   4. A workspace has at most one pending commit. It, and the texts a save kept, belong to
//      the save alone: only the commit or the replay that finished them removes them
//      (`finish`, in the records' own transaction), and no other write of the store touches
//      them. A kept text is written once and removed once, never carried from commit to commit.
//   5. A directory belongs to at most one workspace (the registry's UNIQUE column).
//   6. A transaction that reads before it writes begins IMMEDIATE, so no other writer slips
//      between the read and the write.
//   7. A history row's plain summary columns are NULL or what its payload says; NULL ones are
//      filled at the next opening.
//
// Every operation answers a value or one user-facing sentence. SQLite failures are "Local
// database operation failed"; cipher failures keep their own sentences.
//
// The record, history, body and deletion operations live in their own files and reach the
// connection, the ciphers and the clock through the accessors at the end.
class LocalStateStore {
 public:
  // Opens (and creates) the database: connection settings, migration, the stored-data and
  // derivation-marker tests, the root key (a new one for an empty database; a refusal when
  // rows exist but no key does), the one-time upgrade from root-key encryption to derived
  // keys, and the history metadata backfill. The clock is the store's "now"; the system
  // clock when none is given.
  static std::expected<LocalStateStore, std::string> open(const std::filesystem::path& database,
                                                          security::RootKeyStore& key_store,
                                                          std::shared_ptr<const support::Clock> clock = nullptr);

  LocalStateStore(LocalStateStore&&) noexcept;
  LocalStateStore& operator=(LocalStateStore&&) noexcept;
  ~LocalStateStore();

  // Re-encrypts every record, journal and response-body payload from the root-key cipher
  // to the database cipher and sets the marker "crypto-key-derivation", in one transaction:
  // either everything changes or nothing does.
  static std::expected<void, std::string> upgrade_database_cipher(SQLite::Database& connection,
                                                                  const security::LocalCipher& legacy,
                                                                  const security::LocalCipher& database);

  // Gives every execution stored without a history summary its plain columns and its
  // summary. Rows are updated one by one; a row whose payload is not JSON or whose summary is
  // not usable keeps NULL and is tried again at the next opening.
  std::expected<void, std::string> backfill_history_metadata();

  // Application state: plain key/value pairs. Setting the stored value writes nothing.
  std::expected<std::optional<std::string>, std::string> app(std::string_view key);
  std::expected<void, std::string> set_app(std::string_view key, std::string_view value);

  // Workspace registry: a directory belongs to at most one workspace; re-registering a
  // workspace moves it. The path is stored as UTF-8 text, ill-formed bytes as U+FFFD.
  // (Named register_workspace: "register" is a reserved word in C++.)
  std::expected<void, std::string> register_workspace(std::string_view workspace_id,
                                                      const std::filesystem::path& directory);
  // Ordered by id, byte by byte.
  std::expected<std::vector<RegisteredWorkspace>, std::string> workspaces();

  // Commit journal: at most one pending entry per workspace, a newer one replacing it; only
  // `finish` and `set_aside` remove it.
  std::expected<void, std::string> journal(std::string_view workspace_id, const nlohmann::ordered_json& value);
  // Finishes a save in one transaction: writes its records, removes the workspace's journal
  // entry, keeps the texts of `keep` (each replacing an earlier one of its path) and drops the
  // kept texts of `drop`, the paths the save wrote or deleted.
  std::expected<void, std::string> finish(std::string_view workspace_id, const std::vector<LocalRecord>& records,
                                          const std::vector<KeptText>& keep, const std::vector<std::string>& drop);
  // The paths that hold a kept text, without opening the texts.
  std::expected<std::vector<std::string>, std::string> kept_paths(std::string_view workspace_id);
  // The kept texts, by path.
  std::expected<std::vector<KeptText>, std::string> kept_texts(std::string_view workspace_id);
  // Moves the workspace's journal entry out of the replay's way, with the sentence of why it
  // could not finish; the entry's text stays in the store.
  std::expected<void, std::string> set_aside(std::string_view workspace_id, std::string_view reason);
  std::expected<std::vector<SetAsideCommit>, std::string> set_aside_commits(std::string_view workspace_id);
  // Every entry, in no particular order. An entry that cannot be read is answered with its
  // sentence beside the others, so that it holds up its own workspace alone.
  std::expected<std::vector<PendingCommit>, std::string> pending();

  // Secure store: secrets sealed with the secrets cipher under their reference. Every call
  // checks the reference first (security::validate_secret_ref). An empty value deletes.
  std::expected<std::optional<std::string>, std::string> get_secret(std::string_view reference);
  std::expected<void, std::string> set_secret(std::string_view reference, std::string_view value);
  std::expected<void, std::string> delete_secret(std::string_view reference);
  std::expected<bool, std::string> secret_exists(std::string_view reference);

  // Local records (records/local_records.cpp): a batch for one workspace in one transaction,
  // with the rows that hang on each record kept in step; reading gives every record of the
  // workspace, tables in their fixed order and records by id.
  std::expected<void, std::string> write(std::string_view workspace, const std::vector<LocalRecord>& records);
  // Runs the same batch and rolls it back: whether `write` would accept it now. A commit
  // asks this before it journals, so that no journalled batch fails for good at replay.
  std::expected<void, std::string> check_write(std::string_view workspace, const std::vector<LocalRecord>& records);
  std::expected<std::vector<LocalRecord>, std::string> read(std::string_view workspace);

  // Execution bodies and attachments (execution_bodies.cpp).
  std::expected<void, std::string> restore_response_body(std::string_view workspace, std::string_view execution,
                                                         nlohmann::ordered_json& value);
  static std::expected<AttachmentFields, std::string> attachment_fields(const nlohmann::ordered_json& value);
  std::expected<LocalAttachment, std::string> read_attachment(std::string_view workspace, std::string_view attachment);

  // Workspace deletion and execution metadata (workspace_deletion.cpp).
  std::expected<void, std::string> delete_workspace(std::string_view workspace);
  std::expected<std::optional<nlohmann::ordered_json>, std::string> execution_metadata(std::string_view workspace,
                                                                                       std::string_view document,
                                                                                       std::uint64_t started_at);

  // Request history (history/history_operations.cpp, history/history_retention.cpp).
  // The "attachment" operation answers the attachment's bytes as they are; every other
  // operation answers JSON.
  std::expected<HistoryAnswer, std::string> request_history(std::string_view workspace,
                                                            const nlohmann::ordered_json& action);
  std::expected<void, std::string> remove_history(std::string_view workspace, const std::vector<std::string>& ids);
  std::expected<std::int64_t, std::string> history_retention(std::string_view workspace);
  std::expected<void, std::string> prune_history(std::string_view workspace);
  std::expected<std::vector<ExecutionListingItem>, std::string> history(std::string_view workspace,
                                                                        std::string_view document, std::int64_t before,
                                                                        std::uint32_t limit);

  // For the store's own modules.
  SQLite::Database& connection() { return *connection_; }
  const security::LocalCipher& database_cipher() const { return database_; }
  const security::LocalCipher& secrets_cipher() const { return secrets_; }
  const support::Clock& clock() const { return *clock_; }

 private:
  LocalStateStore(std::unique_ptr<SQLite::Database> connection, security::LocalCipher database,
                  security::LocalCipher secrets, std::shared_ptr<const support::Clock> clock);

  // What a save's end changes beside its records.
  struct SaveEnd {
    const std::vector<KeptText>& keep;
    const std::vector<std::string>& drop;
  };
  std::expected<void, std::string> write_batch(std::string_view workspace, const std::vector<LocalRecord>& records,
                                               bool keep);
  std::expected<void, std::string> write_batch(std::string_view workspace, const std::vector<LocalRecord>& records,
                                               bool keep, const SaveEnd* save);

  std::unique_ptr<SQLite::Database> connection_;
  security::LocalCipher database_;
  security::LocalCipher secrets_;
  std::shared_ptr<const support::Clock> clock_;
};

// The marker that says the rows use the derived keys, not the root key itself.
inline constexpr std::string_view kKeyDerivationKey = "crypto-key-derivation";
inline constexpr std::string_view kKeyDerivationValue = "hkdf-sha256-v1";

}  // namespace yorl::persistence
