// Local records: batches written in one transaction with their side rows, and reading back.
#include "persistence/records/local_records.h"

#include <SQLiteCpp/SQLiteCpp.h>
#include <openssl/crypto.h>

#include "persistence/history/history_summary.h"
#include "persistence/local_state_store.h"
#include "persistence/records/associated_data.h"
#include "persistence/records/response_bodies.h"
#include "persistence/schema.h"
#include "persistence/sql_support.h"
#include "security/secret_json.h"
#include "support/json_members.h"
#include "support/json_record.h"
#include "yorl/base/expected.h"
#include "yorl/base/json_decode.h"

namespace yorl::persistence {
namespace {

using Json = nlohmann::ordered_json;
using support::find_member;

using support::fail;

// Serialised text that is wiped when it goes, and every buffer it grew out of with it: it
// is the plaintext of an encrypted row.
struct PlainText {
  security::SecretString text;
  PlainText() = default;
  // A copy would be a second plaintext buffer, so the text is handed on by reference only.
  PlainText(const PlainText&) = delete;
  PlainText& operator=(const PlainText&) = delete;
  // OPENSSL_cleanse is not optimised away, as a plain memset on a buffer about to be freed may be.
  ~PlainText() { OPENSSL_cleanse(text.data(), text.size()); }
};

bool dump_into(const Json& value, PlainText& out) { return security::dump_secret(value, out.text); }

// A missing member and one of another type both give nothing, which the callers store as SQL NULL.
std::optional<std::int64_t> int64_of(const Json* value) {
  if (value == nullptr || !history::is_int64(*value)) return std::nullopt;
  return value->get<std::int64_t>();
}

// Only the JSON literal true counts; 1 and "true" do not.
bool is_true(const Json* value) { return value != nullptr && value->is_boolean() && value->get<bool>(); }

// nlohmann keeps a parsed 5 as unsigned but an int assigned in code as signed, so both forms are
// accepted. Negative numbers and floats such as 5.0 are refused.
bool is_non_negative_integer(const Json& value) {
  return value.is_number_unsigned() || (value.is_number_integer() && value.get<std::int64_t>() >= 0);
}

std::expected<void, std::string> delete_inline_body(SQLite::Database& connection, std::string_view workspace,
                                                    std::string_view execution) {
  return sql::call([&] {
    sql::run_pair(connection, "DELETE FROM response_bodies WHERE workspace_id=?1 AND execution_id=?2", workspace,
                  execution);
  });
}

// Pulls the inline body out of an execution's stored copy, or adopts its streamed content,
// or drops both; a `response` that is missing or not an object leaves those rows alone.
std::expected<void, std::string> split_response(SQLite::Database& connection, const security::LocalCipher& cipher,
                                                std::string_view workspace, std::string_view execution, Json& copy) {
  Json* response = find_member(copy, "response");
  if (response == nullptr || !response->is_object()) return {};

  // Either member is enough, and an inline body takes precedence over a `content` reference in the
  // same response.
  const bool inline_body = find_member(*response, "text") || find_member(*response, "bodyBase64");
  if (inline_body) {
    // Both keys are always written, the absent one as null: a response with only "text":"hi" is
    // stored as {"text":"hi","bodyBase64":null}.
    Json body = Json::object();
    for (const char* key : {"text", "bodyBase64"}) {
      const Json* member = find_member(*response, key);
      body[key] = member ? *member : Json(nullptr);
    }
    // Taking the body out of the copy keeps it from being encrypted a second time in the
    // execution's own row, and means that a changed body alone does not change that row's text.
    support::remove_member(*response, "text");
    support::remove_member(*response, "bodyBase64");
    PlainText text;
    if (!dump_into(body, text)) return fail("Invalid response body");
    auto envelope = YORL_TRY(cipher.encrypt(text.text, response_body_context(workspace, execution)));
    YORL_TRY(sql::call([&] {
      SQLite::Statement upsert(connection,
                               "INSERT INTO response_bodies(workspace_id,execution_id,payload) VALUES(?1,?2,?3) ON "
                               "CONFLICT(workspace_id,execution_id) DO UPDATE SET payload=excluded.payload");
      sql::bind_text(upsert, 1, workspace);
      sql::bind_text(upsert, 2, execution);
      sql::bind_blob(upsert, 3, envelope);
      upsert.exec();
    }));
    // An execution keeps its body either inline or as streamed content, so storing one form drops
    // the other.
    return delete_execution_content(connection, workspace, execution);
  }

  if (const Json* content = find_member(*response, "content")) {
    const Json* id = find_member(*content, "id");
    const Json* length = find_member(*content, "byteLength");
    const Json* complete = find_member(*content, "complete");
    // All three fields must be present and well typed. A reference with a byteLength of -1, or
    // without `complete`, fails here, and the whole batch rolls back with it.
    if (!id || !id->is_string() || !length || !is_non_negative_integer(*length) || !complete ||
        !complete->is_boolean()) {
      return fail(kInvalidContentReference);
    }
    // The sign was checked above, so the cast from a signed value cannot wrap.
    const std::uint64_t byte_length = length->is_number_unsigned()
                                          ? length->get<std::uint64_t>()
                                          : static_cast<std::uint64_t>(length->get<std::int64_t>());
    YORL_TRY(adopt_content(connection, workspace, execution, id->get_ref<const std::string&>(), byte_length,
                           complete->get<bool>()));
    return delete_inline_body(connection, workspace, execution);
  }

  // The response is an object with neither form of body, so whatever an earlier write of this
  // execution stored is removed.
  YORL_TRY(delete_inline_body(connection, workspace, execution));
  return delete_execution_content(connection, workspace, execution);
}

// Attachment bytes of an execution move to `history_attachments`; the stored copy keeps
// metadata records marked native.
void strip_file_contents(Json& copy) {
  // Works on the copy only. The caller's value still holds the base64 text, which
  // write_history_attachments reads later, so the two functions must be given different objects.
  Json* files = find_member(copy, "files");
  if (files == nullptr || !files->is_object()) return;
  for (auto& [key, entry] : files->items()) {
    (void)key;
    if (!entry.is_object()) continue;
    support::remove_member(entry, "base64");
    support::set_member(entry, "native", true);
  }
}

// Removes the row together with the side rows that write_record made for it; an id that does not
// exist is no error. The history summary is a column of the execution's row and goes with it.
// Attachment bytes are not deleted here: only the links go, and the sweep at the end of the batch
// removes bytes that no link names any more.
std::expected<void, std::string> delete_record(SQLite::Database& connection, std::string_view workspace,
                                               std::string_view table, std::string_view id) {
  return sql::call([&]() -> std::expected<void, std::string> {
    // A table name cannot be a bound parameter, so it is spliced into the text. It must come from
    // find_record_table, as it does in write_record, and not from the record itself.
    sql::run_pair(connection, sql::with_table("DELETE FROM ", table, " WHERE workspace_id=?1 AND id=?2").c_str(),
                  workspace, id);
    if (table == "request_executions") {
      sql::run_pair(connection, "DELETE FROM response_bodies WHERE workspace_id=?1 AND execution_id=?2", workspace, id);
      YORL_TRY(delete_execution_content(connection, workspace, id));
      sql::run_pair(connection, "DELETE FROM history_attachment_links WHERE workspace_id=?1 AND execution_id=?2",
                    workspace, id);
    } else if (table == "cookie_jar") {
      sql::run_pair(connection, "DELETE FROM cookie_metadata WHERE workspace_id=?1 AND id=?2", workspace, id);
    }
    return {};
  });
}

// Copies a few values out of the encrypted payload into plain columns, because SQL cannot look
// inside the payload and LocalStateStore::read selects and orders by them. It is an UPDATE, so the
// row must already exist.
void write_history_columns(SQLite::Database& connection, std::string_view workspace, std::string_view id,
                           const Json& copy) {
  const Json* response = find_member(copy, "response");
  std::optional<std::int64_t> status = response ? int64_of(find_member(*response, "status")) : std::nullopt;
  // The status may sit one level deeper: {"response":{"response":{"status":200}}} also gives 200.
  // If neither place has an integer the column becomes NULL, and read leaves the execution out.
  if (!status && response) {
    if (const Json* inner = find_member(*response, "response")) status = int64_of(find_member(*inner, "status"));
  }
  std::optional<std::string> document;
  if (const Json* d = find_member(copy, "documentId"); d && d->is_string()) document = d->get<std::string>();
  std::optional<std::int64_t> started = int64_of(find_member(copy, "startedAt"));
  // The record's own startedAt wins; the response's timeline is only the fallback.
  if (!started && response) {
    if (const Json* timeline = find_member(*response, "timeline")) {
      started = int64_of(find_member(*timeline, "startedAtMs"));
    }
  }
  SQLite::Statement update(connection,
                           "UPDATE request_executions SET document_id=?3,started_at=?4,status=?5 WHERE "
                           "workspace_id=?1 AND id=?2");
  sql::bind_text(update, 1, workspace);
  sql::bind_text(update, 2, id);
  sql::bind_optional(update, 3, document);
  sql::bind_optional(update, 4, started);
  sql::bind_optional(update, 5, status);
  update.exec();
}

std::expected<void, std::string> write_summary(SQLite::Database& connection, const security::LocalCipher& cipher,
                                               std::string_view workspace, std::string_view id, const Json& value) {
  PlainText text;
  // The summary is built from the full value and not from the stripped copy, so it can still use
  // the body and files that were moved out. It is sealed under its own context and cannot be
  // exchanged with the record's payload.
  if (!dump_into(history::summary(id, value, false), text)) return fail("Invalid history metadata");
  auto envelope = YORL_TRY(cipher.encrypt(text.text, history_summary_context(workspace, id)));
  return sql::call([&] {
    SQLite::Statement update(connection, "UPDATE request_executions SET summary=?3 WHERE workspace_id=?1 AND id=?2");
    sql::bind_text(update, 1, workspace);
    sql::bind_text(update, 2, id);
    sql::bind_blob(update, 3, envelope);
    update.exec();
  });
}

// Gives an execution its own hold on its files, so they outlast the removal of the matching
// `attachments` rows. Both inserts ignore an id that is already stored, so the first bytes stored
// under an id stay while they are kept.
std::expected<void, std::string> write_history_attachments(SQLite::Database& connection,
                                                           const security::LocalCipher& cipher,
                                                           std::string_view workspace, std::string_view execution,
                                                           const Json& value) {
  const Json* files = find_member(value, "files");
  if (files == nullptr || !files->is_object()) return {};
  for (const auto& [attachment, entry] : files->items()) {
    YORL_TRY(sql::call([&]() -> std::expected<void, std::string> {
      // A native entry carries no bytes. Its sealed payload is copied straight from `attachments`,
      // which works without decrypting because both tables use the same context for an id.
      if (is_true(find_member(entry, "native"))) {
        sql::run_pair(connection,
                      "INSERT OR IGNORE INTO history_attachments SELECT workspace_id,id,payload FROM attachments "
                      "WHERE workspace_id=?1 AND id=?2",
                      workspace, attachment);
      } else {
        PlainText text;
        if (!dump_into(entry, text)) return fail("Invalid history attachment");
        auto envelope = YORL_TRY(cipher.encrypt(text.text, attachment_context(workspace, attachment)));
        SQLite::Statement insert(connection,
                                 "INSERT OR IGNORE INTO history_attachments(workspace_id,id,payload) VALUES(?1,?2,?3)");
        sql::bind_text(insert, 1, workspace);
        sql::bind_text(insert, 2, attachment);
        sql::bind_blob(insert, 3, envelope);
        insert.exec();
      }
      // The INSERT ... SELECT above succeeds even when it finds no attachment to copy, so the row
      // is looked up. Without this check the link would point to bytes that do not exist.
      if (!sql::exists_pair(connection,
                            "SELECT EXISTS(SELECT 1 FROM history_attachments WHERE workspace_id=?1 AND id=?2)",
                            workspace, attachment)) {
        return fail("History attachment is unavailable");
      }
      // The link is what keeps the bytes from the sweep at the end of the batch, so it has to be
      // written in the same transaction.
      SQLite::Statement link(connection,
                             "INSERT OR IGNORE INTO history_attachment_links(workspace_id,execution_id,attachment_id) "
                             "VALUES(?1,?2,?3)");
      sql::bind_text(link, 1, workspace);
      sql::bind_text(link, 2, execution);
      sql::bind_text(link, 3, attachment);
      link.exec();
      return {};
    }));
  }
  return {};
}

// Keeps the cookie's attributes in plain columns beside the encrypted record; no column holds the
// cookie's value. A conflict overwrites every attribute, so a member dropped from the record goes
// back to its default.
void write_cookie_metadata(SQLite::Database& connection, std::string_view workspace, std::string_view id,
                           const Json& copy) {
  // The fallback also replaces a member of the wrong type: "path":5 is stored as "/".
  auto text_or = [&](const char* key, std::optional<std::string> fallback) -> std::optional<std::string> {
    const Json* member = find_member(copy, key);
    return member && member->is_string() ? std::optional<std::string>(member->get<std::string>()) : fallback;
  };
  auto flag_or = [&](const char* key, bool fallback) {
    const Json* member = find_member(copy, key);
    return member && member->is_boolean() ? member->get<bool>() : fallback;
  };
  SQLite::Statement upsert(
      connection,
      "INSERT INTO cookie_metadata(workspace_id,id,name,domain,path,expires,secure,http_only,same_site,host_only,"
      "enabled) VALUES(?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11) ON CONFLICT(workspace_id,id) DO UPDATE SET "
      "name=excluded.name,domain=excluded.domain,path=excluded.path,expires=excluded.expires,secure=excluded.secure,"
      "http_only=excluded.http_only,same_site=excluded.same_site,host_only=excluded.host_only,enabled=excluded."
      "enabled");
  sql::bind_text(upsert, 1, workspace);
  sql::bind_text(upsert, 2, id);
  sql::bind_optional(upsert, 3, text_or("name", ""));
  sql::bind_optional(upsert, 4, text_or("domain", ""));
  sql::bind_optional(upsert, 5, text_or("path", "/"));
  sql::bind_optional(upsert, 6, text_or("expires", std::nullopt));
  upsert.bind(7, flag_or("secure", false) ? 1 : 0);
  upsert.bind(8, flag_or("httpOnly", false) ? 1 : 0);
  sql::bind_optional(upsert, 9, text_or("sameSite", std::nullopt));
  upsert.bind(10, flag_or("hostOnly", false) ? 1 : 0);
  // The one flag that defaults to true: a cookie without `enabled` counts as enabled.
  upsert.bind(11, flag_or("enabled", true) ? 1 : 0);
  upsert.exec();
}

// One record of a batch, inside the batch's transaction.
std::expected<void, std::string> write_record(SQLite::Database& connection, const security::LocalCipher& cipher,
                                              std::string_view workspace, const LocalRecord& record) {
  // From here on `table` is the entry of the known list and not the caller's string, which is what
  // allows it to be spliced into SQL.
  const std::string_view* found = find_record_table(record.table);
  if (found == nullptr) return fail("Unknown local state table");
  const std::string_view table = *found;
  const std::string_view id = record.id;
  const Json& value = record.value;

  // A null value is the request to delete. It is handled before the checks on content, which have
  // nothing to examine in it.
  if (value.is_null()) return delete_record(connection, workspace, table, id);
  // parse_stored_record reads with the same limit, so a deeper record could be stored but not read
  // back.
  if (support::nested_deeper_than(value, kMaxRecordDepth)) return fail(kRecordTooDeep);

  if (table == "attachments" && is_true(find_member(value, "native"))) {
    // Metadata only: the bytes must already be stored here or among the history attachments.
    return sql::call([&]() -> std::expected<void, std::string> {
      // An attachment that survives only in the history is copied back, for example when a past
      // request is opened again; an existing row is left as it is. The sweep runs after all
      // records, so this still works when the same batch deletes the execution that held the
      // bytes.
      sql::run_pair(connection,
                    "INSERT OR IGNORE INTO attachments(workspace_id,id,payload) SELECT workspace_id,id,payload FROM "
                    "history_attachments WHERE workspace_id=?1 AND id=?2",
                    workspace, id);
      if (!sql::exists_pair(connection, "SELECT EXISTS(SELECT 1 FROM attachments WHERE workspace_id=?1 AND id=?2)",
                            workspace, id)) {
        return fail("Local attachment is unavailable");
      }
      return {};
    });
  }

  // What a later read could not hand out is refused now (the read sets aside one that an
  // earlier version stored).
  if (table == "attachments") YORL_TRY(LocalStateStore::attachment_fields(value));

  const bool execution = table == "request_executions";
  // Only an execution's stored copy differs from the value (its body and files go to their
  // own rows); other records are written as they are, without a copy of their text.
  std::optional<Json> split_copy;
  if (execution) {
    // A deep copy, because the record is const and its full value is still needed for the summary
    // and the attachments below.
    split_copy.emplace(value);
    YORL_TRY(split_response(connection, cipher, workspace, id, *split_copy));
    strip_file_contents(*split_copy);
  }
  const Json& copy = split_copy ? *split_copy : value;
  PlainText text;
  if (!dump_into(copy, text)) return fail("Invalid local data");

  const std::string context = record_context(workspace, table, id);
  // The comparison is between plaintexts, since the question is whether the record changed and not
  // whether its sealed form did. A stored payload that does not decrypt fails the batch here
  // instead of being overwritten.
  auto unchanged = YORL_TRY(sql::call([&]() -> std::expected<bool, std::string> {
    SQLite::Statement query(connection,
                            sql::with_table("SELECT payload FROM ", table, " WHERE workspace_id=?1 AND id=?2"));
    sql::bind_text(query, 1, workspace);
    sql::bind_text(query, 2, id);
    if (!query.executeStep()) return false;
    auto stored = YORL_TRY(cipher.decrypt(sql::blob_of(query.getColumn(0)), context));
    return security::as_text(stored) == text.text;
  }));
  // This return also skips the history columns, the summary, the attachments and the cookie
  // metadata, which were written with the same text before. An execution's response body is not
  // affected: split_response has already stored it above.
  if (unchanged) return {};  // keep ciphertext and updated_at

  auto envelope = YORL_TRY(cipher.encrypt(text.text, context));
  YORL_TRY(sql::call([&] {
    SQLite::Statement upsert(connection, sql::with_table("INSERT INTO ", table,
                                                         "(workspace_id,id,payload) VALUES(?1,?2,?3) ON "
                                                         "CONFLICT(workspace_id,id) DO UPDATE SET "
                                                         "payload=excluded.payload,updated_at=CURRENT_TIMESTAMP"));
    sql::bind_text(upsert, 1, workspace);
    sql::bind_text(upsert, 2, id);
    sql::bind_blob(upsert, 3, envelope);
    upsert.exec();
    // Has to follow the upsert, because it updates the row that the upsert may just have created.
    if (execution) write_history_columns(connection, workspace, id, copy);
  }));

  if (execution) {
    // Both calls take `value`, not `copy`: the copy has lost the body and the file contents and
    // marks its object entries as native.
    YORL_TRY(write_summary(connection, cipher, workspace, id, value));
    YORL_TRY(write_history_attachments(connection, cipher, workspace, id, value));
  }
  if (table == "cookie_jar") return sql::call([&] { write_cookie_metadata(connection, workspace, id, copy); });
  return {};
}

// Deletes the workspace's history attachments that no execution links to. It runs once, after the
// last record of a batch: if the batch deletes one execution and adds another that uses the same
// file, the new link is in place by then and the bytes stay.
constexpr const char* kSweepHistoryAttachments =
    "DELETE FROM history_attachments WHERE workspace_id=?1 AND NOT EXISTS(SELECT 1 FROM history_attachment_links l "
    "WHERE l.workspace_id=history_attachments.workspace_id AND l.attachment_id=history_attachments.id)";

}  // namespace

std::expected<Json, StoredRecordFault> parse_stored_record(std::string_view text) {
  auto parsed = support::parse_json(text, kMaxRecordDepth);
  if (parsed) return std::move(*parsed);
  // The two faults are told apart by the parser's exact message, so this text must match the one
  // support::parse_json returns; any other failure counts as not_json.
  return std::unexpected(parsed.error() == "recursion limit exceeded" ? StoredRecordFault::too_deep
                                                                      : StoredRecordFault::not_json);
}

// Two levels of failure: an error means the payload did not decrypt, while an empty optional means
// it decrypted but is not JSON that can be read within the depth limit.
std::expected<std::optional<Json>, std::string> parse_record_json(const security::LocalCipher& cipher,
                                                                  security::ByteView payload,
                                                                  const std::string& context) {
  const auto plaintext = YORL_TRY(cipher.decrypt(payload, context));
  auto parsed = parse_stored_record(security::as_text(plaintext));
  if (!parsed) return std::optional<Json>{};
  return std::optional<Json>(std::move(*parsed));
}

Json to_json(const LocalRecord& record) {
  static constexpr support::FieldTable kFields{
      support::field("table", &LocalRecord::table),
      support::field("id", &LocalRecord::id),
      support::field("value", &LocalRecord::value),
  };
  return support::write_record(record, kFields);
}

// Accepts an object with the three named members or an array in the order table, id, value, such
// as ["cookie_jar","c1",null]. The value may be null, which write_record takes as a deletion, but
// it may not be left out. Other members of an object are ignored.
std::expected<LocalRecord, std::string> local_record_from_json(const Json& json) {
  if (json.is_array()) {
    if (json.size() != 3) return fail("invalid length " + std::to_string(json.size()) + ", expected 3 elements");
    if (!json[0].is_string() || !json[1].is_string()) return fail("invalid type: expected a string");
    return LocalRecord{json[0].get<std::string>(), json[1].get<std::string>(), json[2]};
  }
  if (!json.is_object()) return fail("invalid type: expected a local record");
  // Must come before the lookups below: operator[] on a const JSON object requires that the key
  // exists.
  for (const char* key : {"table", "id", "value"}) {
    if (!json.contains(key)) return fail(std::string("missing field `") + key + "`");
  }
  if (!json["table"].is_string() || !json["id"].is_string()) return fail("invalid type: expected a string");
  return LocalRecord{json["table"].get<std::string>(), json["id"].get<std::string>(), json["value"]};
}

std::expected<void, std::string> LocalStateStore::write(std::string_view workspace,
                                                        const std::vector<LocalRecord>& records) {
  return write_batch(workspace, records, true);
}

std::expected<void, std::string> LocalStateStore::check_write(std::string_view workspace,
                                                              const std::vector<LocalRecord>& records) {
  // Runs the full batch, with its encryption, lookups and constraints, and then lets the
  // transaction roll back. It reports what write would report for the same stored rows, without
  // keeping anything.
  return write_batch(workspace, records, false);
}

std::expected<void, std::string> LocalStateStore::write_batch(std::string_view workspace,
                                                              const std::vector<LocalRecord>& records, bool keep) {
  return write_batch(workspace, records, keep, nullptr);
}

// Applies the whole batch or none of it: seal the kept texts, begin, write the records, sweep,
// settle the save if there is one, and commit only when `keep` is set.
std::expected<void, std::string> LocalStateStore::write_batch(std::string_view workspace,
                                                              const std::vector<LocalRecord>& records, bool keep,
                                                              const SaveEnd* save) {
  // A kept text is sealed before the transaction begins: it may be large, and the lock is held
  // for no longer than the rows take.
  std::vector<std::pair<const std::string*, security::Bytes>> sealed;
  if (save != nullptr) {
    for (const auto& text : save->keep) {
      auto envelope = YORL_TRY(database_.encrypt(text.content, kept_text_context(workspace, text.path)));
      // Holds a pointer to the path and not a copy, so the texts in `save` must stay in place
      // until the inserts below have run.
      sealed.emplace_back(&text.path, std::move(envelope));
    }
  }
  // An optional lets the transaction be opened inside sql::call, which turns an exception into an
  // error, and still live until this function returns.
  std::optional<SQLite::Transaction> transaction;
  // Invariant 6: the batch reads stored rows before it writes, and a deferred transaction
  // could not then wait for the response content store's connection to finish writing.
  YORL_TRY(sql::call([&] { transaction.emplace(*connection_, SQLite::TransactionBehavior::IMMEDIATE); }));
  // Leaving early destroys the transaction, which rolls everything back.
  for (const auto& record : records) YORL_TRY(write_record(*connection_, database_, workspace, record));
  return sql::call([&] {
    // Must follow the record loop, because the links written there decide what is still in use.
    SQLite::Statement sweep(*connection_, kSweepHistoryAttachments);
    sql::bind_text(sweep, 1, workspace);
    sweep.exec();
    if (save != nullptr) {
      // Invariant 4: the save's journal entry and its kept texts change with its records, in
      // one transaction, and only here.
      SQLite::Statement journal(*connection_, "DELETE FROM pending_commits WHERE workspace_id=?1");
      sql::bind_text(journal, 1, workspace);
      journal.exec();
      // Drops come before inserts, so a path that is in both lists ends up with its new text.
      for (const auto& path : save->drop) {
        SQLite::Statement dropped(*connection_, "DELETE FROM kept_texts WHERE workspace_id=?1 AND path=?2");
        sql::bind_text(dropped, 1, workspace);
        sql::bind_text(dropped, 2, path);
        dropped.exec();
      }
      for (const auto& [path, envelope] : sealed) {
        SQLite::Statement kept(*connection_,
                               "INSERT INTO kept_texts(workspace_id,path,payload) VALUES(?1,?2,?3) ON "
                               "CONFLICT(workspace_id,path) DO UPDATE SET payload=excluded.payload");
        sql::bind_text(kept, 1, workspace);
        sql::bind_text(kept, 2, *path);
        sql::bind_blob(kept, 3, envelope);
        kept.exec();
      }
    }
    if (keep) transaction->commit();  // otherwise the transaction rolls back as it goes
  });
}

// Ends a save: the records, the removal of the workspace's pending commit and the changes to kept
// texts become visible together or not at all. With no records it still clears the pending commit.
std::expected<void, std::string> LocalStateStore::finish(std::string_view workspace,
                                                         const std::vector<LocalRecord>& records,
                                                         const std::vector<KeptText>& keep,
                                                         const std::vector<std::string>& drop) {
  const SaveEnd save{keep, drop};
  return write_batch(workspace, records, true, &save);
}

// Reads only the plain path column, so it decrypts nothing and works even when a payload cannot be
// opened.
std::expected<std::vector<std::string>, std::string> LocalStateStore::kept_paths(std::string_view workspace) {
  return sql::call([&] {
    std::vector<std::string> out;
    SQLite::Statement query(*connection_, "SELECT path FROM kept_texts WHERE workspace_id=?1 ORDER BY path");
    sql::bind_text(query, 1, workspace);
    while (query.executeStep()) out.push_back(query.getColumn(0).getString());
    return out;
  });
}

std::expected<std::vector<KeptText>, std::string> LocalStateStore::kept_texts(std::string_view workspace) {
  return sql::call([&]() -> std::expected<std::vector<KeptText>, std::string> {
    std::vector<KeptText> out;
    SQLite::Statement query(*connection_, "SELECT path,payload FROM kept_texts WHERE workspace_id=?1 ORDER BY path");
    sql::bind_text(query, 1, workspace);
    while (query.executeStep()) {
      std::string path = query.getColumn(0).getString();
      // The path is part of the context, so it must be used here before the next line moves it
      // away. One text that does not decrypt fails the whole call.
      auto plain = YORL_TRY(database_.decrypt(sql::blob_of(query.getColumn(1)), kept_text_context(workspace, path)));
      out.push_back({std::move(path), std::string(security::as_text(plain))});
    }
    return out;
  });
}

// Moves the pending commit to set_aside_commits in one transaction, so it is never in both tables
// or in neither. With nothing pending the insert selects no row and the call still succeeds.
std::expected<void, std::string> LocalStateStore::set_aside(std::string_view workspace, std::string_view reason) {
  return sql::call([&] {
    SQLite::Transaction transaction(*connection_, SQLite::TransactionBehavior::IMMEDIATE);
    // The payload moves as it is: it stays sealed under the workspace's journal context.
    SQLite::Statement move(*connection_,
                           "INSERT INTO set_aside_commits(workspace_id,reason,payload) SELECT workspace_id,?2,payload "
                           "FROM pending_commits WHERE workspace_id=?1");
    sql::bind_text(move, 1, workspace);
    sql::bind_text(move, 2, reason);
    move.exec();
    SQLite::Statement journal(*connection_, "DELETE FROM pending_commits WHERE workspace_id=?1");
    sql::bind_text(journal, 1, workspace);
    journal.exec();
    transaction.commit();
  });
}

// Returns the id and the reason only; the sealed payload stays in its row.
std::expected<std::vector<SetAsideCommit>, std::string> LocalStateStore::set_aside_commits(std::string_view workspace) {
  return sql::call([&] {
    std::vector<SetAsideCommit> out;
    SQLite::Statement query(*connection_, "SELECT id,reason FROM set_aside_commits WHERE workspace_id=?1 ORDER BY id");
    sql::bind_text(query, 1, workspace);
    while (query.executeStep()) out.push_back({query.getColumn(0).getInt64(), query.getColumn(1).getString()});
    return out;
  });
}

std::expected<std::vector<LocalRecord>, std::string> LocalStateStore::read(std::string_view workspace) {
  std::vector<LocalRecord> out;
  for (const auto table : kRecordTables) {
    const bool execution = table == "request_executions";
    struct Row {
      std::string id;
      security::Bytes payload;
    };
    // The rows are collected before any is processed, so the statement is finished by the time
    // restore_response_body is called for an execution.
    std::vector<Row> rows;
    YORL_TRY(sql::call([&] {
      // Executions without a status are left out, and for each document only the newest is read:
      // with e1 started at 100 and e2 at 200 the result has e2, and equal times are settled by the
      // higher id. A NULL start sorts last. Executions without a document are all returned.
      const std::string sql_text =
          execution ? std::string(
                          "SELECT id,payload FROM request_executions e WHERE workspace_id=?1 AND status IS NOT NULL "
                          "AND (document_id IS NULL OR id=(SELECT newest.id FROM request_executions newest WHERE "
                          "newest.workspace_id=e.workspace_id AND newest.document_id=e.document_id AND newest.status "
                          "IS NOT NULL ORDER BY started_at DESC,id DESC LIMIT 1)) ORDER BY id")
                    : sql::with_table("SELECT id,payload FROM ", table, " WHERE workspace_id=?1 ORDER BY id");
      SQLite::Statement query(*connection_, sql_text);
      sql::bind_text(query, 1, workspace);
      while (query.executeStep()) {
        const auto bytes = sql::blob_of(query.getColumn(1));
        // SQLite may reuse a column's memory at the next step, so the bytes are copied into the
        // row.
        rows.push_back({query.getColumn(0).getString(), security::Bytes(bytes.begin(), bytes.end())});
      }
    }));

    for (auto& row : rows) {
      auto plaintext = YORL_TRY(database_.decrypt(row.payload, record_context(workspace, table, row.id)));
      auto parsed = parse_stored_record(security::as_text(plaintext));
      // A record that decrypts but cannot be handed out (not JSON, or too deep: see
      // kMaxRecordDepth), as an earlier version could store it, is set aside: it stays in its
      // row, a later write of the same record replaces it, and the rest of the workspace (or of
      // the application's own records) still loads. A payload that does not decrypt is another
      // matter: a wrong key or a changed file, where setting rows aside would let the next save
      // replace records the right key still reads, so it stays the load's failure.
      if (!parsed) continue;
      Json value = std::move(*parsed);
      if (table == "attachments") {
        auto read = attachment_fields(value);
        // An attachment that cannot be read is set aside as a record too deep is: it stays in
        // its row and is not handed out, so the rest of the workspace still opens (and a
        // draft that names it is the one the interface finds damaged).
        if (!read) continue;
        auto& fields = *read;
        // Only metadata is handed out, not the bytes. Because it is marked native, writing it back
        // takes the short path in write_record and leaves the stored payload alone.
        Json metadata = Json::object();
        metadata["version"] = 1;
        metadata["native"] = true;
        metadata["name"] = fields.name;
        metadata["type"] = fields.type;
        metadata["lastModified"] = fields.last_modified;
        metadata["size"] = fields.size;
        value = std::move(metadata);
      } else if (execution) {
        if (!value.is_object()) continue;
        // The counterpart of split_response: puts back the body that was stored apart. Unlike an
        // unreadable record, a failure here ends the whole read.
        YORL_TRY(restore_response_body(workspace, row.id, value));
      }
      // The id is moved last, because the decryption context and the body lookup above still need
      // it.
      out.push_back({std::string(table), std::move(row.id), std::move(value)});
    }
  }
  return out;
}

}  // namespace yorl::persistence
