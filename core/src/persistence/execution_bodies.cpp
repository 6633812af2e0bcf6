// Stored response bodies of executions and the bytes of request attachments.
#include <SQLiteCpp/SQLiteCpp.h>

#include <limits>

#include "persistence/local_state_store.h"
#include "persistence/records/associated_data.h"
#include "persistence/schema.h"
#include "persistence/sql_support.h"
#include "support/base64.h"
#include "support/json_members.h"
#include "yorl/base/expected.h"

namespace yorl::persistence {
namespace {

using Json = nlohmann::ordered_json;

constexpr const char* kDamagedAttachment = "Damaged local attachment";

using base::fail;

// Takes a lookup result directly: a missing member, a negative number, a fraction and a non-number
// all give nullopt. A float such as 1.0 is refused as well, because its JSON type is not integer.
std::optional<std::uint64_t> non_negative_integer(const Json* value) {
  if (value == nullptr) return std::nullopt;
  if (value->is_number_unsigned()) return value->get<std::uint64_t>();
  if (value->is_number_integer() && value->get<std::int64_t>() >= 0) {
    return static_cast<std::uint64_t>(value->get<std::int64_t>());
  }
  return std::nullopt;
}

// The pointer refers into `value` and holds only while that value lives unchanged.
const std::string* text_member(const Json& value, std::string_view key) {
  const Json* member = support::find_member(value, key);
  return member && member->is_string() ? &member->get_ref<const std::string&>() : nullptr;
}

}  // namespace

// Puts the separately stored body back into `value`, the execution's JSON. No stored row counts as
// success and leaves `value` untouched. Decryption and parsing come before the first change, so a
// failure there leaves it untouched too.
std::expected<void, std::string> LocalStateStore::restore_response_body(std::string_view workspace,
                                                                        std::string_view execution, Json& value) {
  security::Bytes payload;
  auto found = YORL_TRY(sql::call([&] {
    SQLite::Statement query(*connection_,
                            "SELECT payload FROM response_bodies WHERE workspace_id=?1 AND execution_id=?2");
    sql::bind_text(query, 1, workspace);
    sql::bind_text(query, 2, execution);
    if (!query.executeStep()) return false;
    const auto bytes = sql::blob_of(query.getColumn(0));
    // Copied because SQLite's column memory does not outlive the statement, which ends with this
    // lambda.
    payload.assign(bytes.begin(), bytes.end());
    return true;
  }));
  if (!found) return {};
  auto plaintext = YORL_TRY(database_.decrypt(payload, response_body_context(workspace, execution)));
  Json body;
  try {
    body = Json::parse(security::as_text(plaintext));
  } catch (const std::exception&) {
    return fail("Damaged response body");
  }

  // Only an object can carry the body again. An execution that is not an object, or whose
  // `response` is some other kind of value, is handed back as it was stored.
  if (!value.is_object()) return {};
  Json* response = support::find_member(value, "response");
  if (response == nullptr || response->is_null()) {
    support::set_member(value, "response", Json::object());
    // Looked up again because the earlier pointer may be null, and adding a member can move the
    // object's storage.
    response = support::find_member(value, "response");
  }
  if (!response->is_object()) return {};
  // Both keys are written every time. One that the stored body lacks becomes null, replacing
  // whatever the execution held under it.
  for (const char* key : {"text", "bodyBase64"}) {
    const Json* stored = support::find_member(body, key);
    support::set_member(*response, key, stored ? *stored : Json(nullptr));
  }
  return {};
}

// Checks the decrypted record and works out the decoded size without decoding. The base64
// characters themselves are not examined here; `read_attachment` compares the computed size with
// the real one.
std::expected<AttachmentFields, std::string> LocalStateStore::attachment_fields(const Json& value) {
  const auto version = non_negative_integer(support::find_member(value, "version"));
  if (!version || *version != 1) return fail(kDamagedAttachment);
  const std::string* name = text_member(value, "name");
  if (name == nullptr) return fail(kDamagedAttachment);
  const std::string* type = text_member(value, "type");
  if (type == nullptr) return fail(kDamagedAttachment);
  const auto last_modified = non_negative_integer(support::find_member(value, "lastModified"));
  if (!last_modified) return fail(kDamagedAttachment);
  const std::string* base64 = text_member(value, "base64");
  // The size arithmetic below needs whole groups of four. An empty string passes and stands for an
  // empty file of size 0.
  if (base64 == nullptr || base64->size() % 4 != 0) return fail(kDamagedAttachment);

  const std::uint64_t length = base64->size();
  // Keeps `length * 3` from wrapping around.
  if (length > std::numeric_limits<std::uint64_t>::max() / 3) return fail("Local attachment is too large");
  std::uint64_t size = length * 3 / 4;
  // Each padding sign stands for one byte less: 8 characters give 6, so 4 with "==" and 5 with
  // "=". The double sign must be tested first, since such text also ends with a single one.
  if (base64->ends_with("==")) {
    size -= 2;
  } else if (base64->ends_with("=")) {
    size -= 1;
  }
  // A record without `size` is accepted. A present one must equal the computed size, so null or
  // text there is damage.
  if (const Json* declared = support::find_member(value, "size")) {
    const auto declared_size = non_negative_integer(declared);
    if (!declared_size || *declared_size != size) return fail(kDamagedAttachment);
  }
  // Name, type and base64 are copied, so the result does not depend on `value`.
  return AttachmentFields{*name, *type, *last_modified, size, *base64};
}

std::expected<LocalAttachment, std::string> LocalStateStore::read_attachment(std::string_view workspace,
                                                                             std::string_view attachment) {
  security::Bytes payload;
  auto found = YORL_TRY(sql::call([&] {
    // The id is looked for among current and history attachments in one query, and one row is
    // enough when both tables have it.
    SQLite::Statement query(*connection_,
                            "SELECT payload FROM attachments WHERE workspace_id=?1 AND id=?2 UNION ALL SELECT "
                            "payload FROM history_attachments WHERE workspace_id=?1 AND id=?2 LIMIT 1");
    sql::bind_text(query, 1, workspace);
    sql::bind_text(query, 2, attachment);
    if (!query.executeStep()) return false;
    const auto bytes = sql::blob_of(query.getColumn(0));
    payload.assign(bytes.begin(), bytes.end());
    return true;
  }));
  // Unlike a missing response body, a missing attachment is an error, as there is nothing to hand
  // back.
  if (!found) return fail("Local attachment is unavailable");
  // Both tables use the same associated data, so a payload copied between them opens.
  auto plaintext = YORL_TRY(database_.decrypt(payload, attachment_context(workspace, attachment)));
  Json value;
  try {
    value = Json::parse(security::as_text(plaintext));
  } catch (const std::exception&) {
    return fail(kDamagedAttachment);
  }
  auto fields = YORL_TRY(attachment_fields(value));
  auto bytes = support::base64_decode(fields.base64);
  // The expected size came from text length and padding alone, so this is where the decoded bytes
  // are held against it.
  if (!bytes || bytes->size() != fields.size) return fail(kDamagedAttachment);
  return LocalAttachment{std::move(fields.name), std::move(fields.type), std::move(*bytes)};
}

}  // namespace yorl::persistence
