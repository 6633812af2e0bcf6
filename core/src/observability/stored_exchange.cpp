/*
 * Turns the JSON of one execution into two header lists and an optional content id, in two passes.
 * `stored_response` first reads every known member that is present into optionals, through one
 * small reader per shape; `exchange` then picks the form by the protocol version, demands that
 * form's members and moves them out. Size limits are checked last, on the chosen headers only. The
 * functions share no mutable state, and a shape error at any depth ends the whole read.
 */
#include "observability/stored_exchange.h"

#include "yorl/base/json_decode.h"

namespace yorl::observability {

namespace {

using base::RecordReader;
using base::Strictness;

constexpr std::uint32_t kContentBackedVersion = 2;
constexpr std::size_t kMaxContentIdBytes = 256;

// Every record of the stored exchange, read leniently (other keys are the interface's).
// A present member of the wrong shape fails the whole record, even where the form that is
// chosen later would not consult it.
struct StoredResponse {
  std::optional<std::uint32_t> protocol_version;
  std::optional<HeaderPairs> request;
  std::optional<HeaderPairs> response;
  std::optional<std::string> content;
  std::optional<HeaderPairs> headers;
  std::optional<HeaderPairs> timeline;
};

using Failure = std::unexpected<ObservabilityError>;
// Converts to a failed `Result` of whatever type the returning function has, so each reader can
// return it directly.
const Failure kUnreadable(ObservabilityError::StorageUnavailable);

// A member that holds null counts as absent.
const Json* present(const RecordReader& record, std::string_view key) {
  const Json* member = record.find(key);
  return member == nullptr || member->is_null() ? nullptr : member;
}

// Keeps the stored order and repeated names. One malformed pair fails the whole list rather than
// being skipped, so no caller sees a partial set of headers.
Result<HeaderPairs> pairs(const Json& value) {
  if (!value.is_array()) return kUnreadable;
  HeaderPairs out;
  out.reserve(value.size());
  for (const Json& pair : value) {
    if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() || !pair[1].is_string()) return kUnreadable;
    out.emplace_back(pair[0].get<std::string>(), pair[1].get<std::string>());
  }
  return out;
}

// {"headers": [[name, value], ...]} (or its array form), `headers` required.
Result<HeaderPairs> headers_record(const Json& value) {
  auto record = RecordReader::open(value, "struct Headers", {"headers"}, Strictness::lenient);
  if (!record) return kUnreadable;
  const Json* headers = present(*record, "headers");
  if (headers == nullptr) return kUnreadable;
  return pairs(*headers);
}

Result<std::string> content_record(const Json& value) {
  auto record = RecordReader::open(value, "struct Content", {"id"}, Strictness::lenient);
  if (!record) return kUnreadable;
  const Json* id = present(*record, "id");
  if (id == nullptr || !id->is_string()) return kUnreadable;
  return id->get<std::string>();
}

Result<HeaderPairs> timeline_record(const Json& value) {
  auto record = RecordReader::open(value, "struct LegacyTimeline", {"request"}, Strictness::lenient);
  if (!record) return kUnreadable;
  const Json* request = present(*record, "request");
  if (request == nullptr) return kUnreadable;
  return headers_record(*request);
}

// Absent or null leaves `out` empty and succeeds; a present member that `read` refuses passes its
// error on. Whether an empty member is acceptable is left to `exchange`, which knows the form.
template <class T>
Result<void> read_optional(const RecordReader& record, std::string_view key, std::optional<T>& out,
                           Result<T> (*read)(const Json&)) {
  const Json* member = present(record, key);
  if (member == nullptr) return {};
  out = YORL_TRY(read(*member));
  return {};
}

Result<StoredResponse> stored_response(const Json& value) {
  auto record = RecordReader::open(value, "struct StoredResponse",
                                   {"protocolVersion", "request", "response", "content", "headers", "timeline"},
                                   Strictness::lenient);
  if (!record) return kUnreadable;
  StoredResponse out;
  // A null version counts as absent, so such a record is later read as the older form.
  if (const Json* version = present(*record, "protocolVersion")) {
    auto number = base::JsonDecode<std::uint32_t>::decode(*version);
    if (!number) return kUnreadable;
    out.protocol_version = *number;
  }
  // The pairs hold pointers into `out`, so copying them in the loop still fills the real fields.
  for (auto [key, field] : {std::pair{"request", &out.request}, std::pair{"response", &out.response}}) {
    YORL_TRY(read_optional(*record, key, *field, &headers_record));
  }
  YORL_TRY(read_optional(*record, "content", out.content, &content_record));
  // Here `headers` is the bare array of pairs, while `request` and `response` above wrap theirs in
  // an object.
  YORL_TRY(read_optional(*record, "headers", out.headers, &pairs));
  YORL_TRY(read_optional(*record, "timeline", out.timeline, &timeline_record));
  return out;
}

// Counts name and value bytes only, without separators. Both limits are inclusive: 256 pairs of
// 256 bytes each make 65,536 and pass, one byte more fails.
bool within_limits(const HeaderPairs& headers) {
  if (headers.size() > kMaxStoredHeaderPairs) return false;
  std::size_t bytes = 0;
  for (const auto& [name, value] : headers) bytes += name.size() + value.size();
  return bytes <= kMaxStoredHeaderBytes;
}

}  // namespace

Result<ExchangeInput> exchange(Json value) {
  auto execution = RecordReader::open(value, "struct Execution", {"response"}, Strictness::lenient);
  if (!execution) return kUnreadable;
  const Json* response = present(*execution, "response");
  if (response == nullptr) return kUnreadable;
  auto stored = YORL_TRY(stored_response(*response));

  ExchangeInput out;
  if (stored.protocol_version) {
    // Any version other than 2 is refused, even when the older form's members are there too; only
    // a record without a version falls through to that form.
    if (*stored.protocol_version != kContentBackedVersion || !stored.request || !stored.response || !stored.content) {
      return kUnreadable;
    }
    out.request_headers = std::move(*stored.request);
    out.response_headers = std::move(*stored.response);
    out.content_id = std::move(*stored.content);
  } else {
    if (!stored.timeline || !stored.headers) return kUnreadable;
    out.request_headers = std::move(*stored.timeline);
    out.response_headers = std::move(*stored.headers);
  }
  if (!within_limits(out.request_headers) || !within_limits(out.response_headers))
    return std::unexpected(ObservabilityError::LimitExceeded);
  // Runs after the header limits, so a record that breaks both rules reports `LimitExceeded`. The
  // older form leaves the id unset and skips this check.
  if (out.content_id && (out.content_id->empty() || out.content_id->size() > kMaxContentIdBytes)) return kUnreadable;
  return out;
}

}  // namespace yorl::observability
