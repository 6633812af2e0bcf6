#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "security/local_cipher.h"

namespace yorl::persistence {

// One workspace-scoped record of a record table (schema.h: kRecordTables). A null value
// means "delete this record" when written.
struct LocalRecord {
  std::string table;
  std::string id;
  nlohmann::ordered_json value;
};

// How deep a record's value may nest (an array or object counts as level 1). The
// interface's records stay within a few dozen levels; a deeper one is refused when written,
// and one that an earlier version stored is set aside when read (it stays in its row, is
// not handed out, and a later write of the same record replaces it), so that nothing that
// walks a record can exhaust a thread's stack and the store still opens.
inline constexpr std::size_t kMaxRecordDepth = 256;
inline constexpr const char* kRecordTooDeep = "Local record is nested more than 256 levels deep";

// Parses the stored text of a record, without recursion, refusing text that is not JSON
// and values that nest deeper than kMaxRecordDepth.
enum class StoredRecordFault { not_json, too_deep };
std::expected<nlohmann::ordered_json, StoredRecordFault> parse_stored_record(std::string_view text);

// Decrypts a stored payload under `context` and parses it as above: a cipher failure is
// its sentence; plaintext that is not JSON, or nests too deep to hand out, answers nothing.
std::expected<std::optional<nlohmann::ordered_json>, std::string> parse_record_json(const security::LocalCipher& cipher,
                                                                                    security::ByteView payload,
                                                                                    const std::string& context);

// {"table", "id", "value"}, in that order.
nlohmann::ordered_json to_json(const LocalRecord& record);
// An object with the three members (others ignored; `table` and `id` text) or the array
// [table, id, value].
std::expected<LocalRecord, std::string> local_record_from_json(const nlohmann::ordered_json& json);

// What LocalStateStore::attachment_fields finds in an attachment record.
struct AttachmentFields {
  std::string name;
  std::string type;
  std::uint64_t last_modified = 0;
  std::uint64_t size = 0;  // the decoded byte count of `base64`
  std::string base64;
};

// The answer of a history operation: JSON, or the raw bytes of a history attachment.
using HistoryAnswer = std::variant<nlohmann::ordered_json, std::vector<std::uint8_t>>;

// An attachment's name, media type and decoded content.
struct LocalAttachment {
  std::string name;
  std::string type;
  std::vector<std::uint8_t> bytes;
};

// One execution of the plain per-document listing. Executions that ended without an HTTP
// status have none.
struct ExecutionListingItem {
  std::string id;
  std::int64_t started_at = 0;
  std::optional<std::int64_t> status;
};

}  // namespace yorl::persistence
