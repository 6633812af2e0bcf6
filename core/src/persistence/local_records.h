#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace yorl::persistence {

// One workspace-scoped record of a record table (schema.h: kRecordTables). A null value
// means "delete this record" when written.
struct LocalRecord {
  std::string table;
  std::string id;
  nlohmann::ordered_json value;
};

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
