/*
 * Finds trace ids in the headers of an exchange and copies mapped headers under standard names.
 * Both lookups pass headers through `collect`, which picks a candidate by header name, tests it
 * and adds it lower-cased. `extract` shares one list over all headers, while `references` starts a
 * fresh list per header, so repeats survive. `TracingHeaders::apply` changes the exchange itself,
 * so it has to run before a lookup for mapped headers to count.
 */
#include "observability/correlation.h"

#include "observability/header_rules.h"
#include "support/hex.h"
#include "support/json_record.h"
#include "yorl/base/ascii.h"
#include "yorl/base/json_decode.h"

#include <algorithm>

namespace yorl::observability {

namespace {

constexpr std::size_t kMaxMappingRows = 32;

// Also true for empty text, so callers test the length first.
bool hex_digits(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return support::is_hex_digit(c); });
}

// The trace id candidate a header carries, before the trace id test; none when the header
// is not one of the three formats or its value is malformed.
std::optional<std::string_view> candidate(std::string_view name, std::string_view value) {
  const std::string lowered = base::ascii_lower(name);
  if (lowered == "traceparent") {
    const auto fields = split_dashes(value);
    // Only the length of the trace id field is tested here; its digits and the all-zero case are
    // left to `valid_trace_id` in `collect`.
    if (fields.size() != 4 || fields[0] != "00" || fields[1].size() != 32) return std::nullopt;
    const std::string_view parent = fields[2];
    if (parent.size() != 16 || !hex_digits(parent) || parent.find_first_not_of('0') == std::string_view::npos)
      return std::nullopt;
    if (fields[3].size() != 2 || !hex_digits(fields[3])) return std::nullopt;
    return fields[1];
  }
  // Without a dash `find` gives npos and `substr` keeps the whole value, so a lone id is read as
  // well as one followed by further fields. A value of "0" passes here and then fails the trace id
  // length test.
  if (lowered == "b3") return value.substr(0, value.find('-'));
  if (lowered == "x-b3-traceid") return value;
  return std::nullopt;
}

// Adds the id of one header to `ids` unless it is there already; true when `ids` is full.
bool collect(std::string_view name, std::string_view value, std::vector<std::string>& ids) {
  const auto found = candidate(name, value);
  if (!found || !valid_trace_id(*found)) return false;
  std::string id = base::ascii_lower(*found);
  if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(std::move(id));
  return ids.size() >= kMaxTraceReferences;
}

// With a row {"X-Trace", "{{$traceId}}", enabled}, a header "x-trace: abc" gains the copy
// "x-b3-traceid: abc" ahead of all original headers. The originals stay, and copies are gathered
// apart, so no row maps a copy again.
void apply_side(const std::vector<HeaderMapping>& rows, HeaderPairs& headers) {
  HeaderPairs copies;
  std::size_t used = 0;
  for (const HeaderMapping& row : rows) {
    if (!row.enabled) continue;
    // Enabled rows are counted before their value is looked up, so one with an unknown value still
    // uses up a place; disabled rows do not. The 33rd enabled row ends the loop.
    if (used++ == kMaxMappingRows) break;
    const auto standard = mapped_standard_name(row.value);
    if (!standard) continue;
    for (const auto& [name, value] : headers) {
      if (base::ascii_iequals(name, row.name)) copies.emplace_back(std::string(*standard), value);
    }
  }
  if (copies.empty()) return;
  copies.insert(copies.end(), std::make_move_iterator(headers.begin()), std::make_move_iterator(headers.end()));
  headers = std::move(copies);
}

}  // namespace

Result<std::vector<std::string>> StandardCorrelation::extract(const ExchangeInput& exchange) const {
  std::vector<std::string> ids;
  // The search stops at eight ids, so with a full response the request ids are the ones left out.
  for (const HeaderPairs* side : {&exchange.response_headers, &exchange.request_headers}) {
    for (const auto& [name, value] : *side) {
      if (collect(name, value, ids)) return ids;
    }
  }
  return ids;
}

Result<std::vector<TraceReference>> StandardCorrelation::references(const ExchangeInput& exchange) const {
  std::vector<TraceReference> out;
  const std::pair<std::string_view, const HeaderPairs*> sides[] = {{"response", &exchange.response_headers},
                                                                   {"request", &exchange.request_headers}};
  for (const auto& [source, headers] : sides) {
    for (const auto& [name, value] : *headers) {
      // One header holds at most one id, so this is `extract` over that header alone.
      std::vector<std::string> ids;
      // The result can be ignored: a fresh list gets at most one id, and the limit is applied to
      // `out` below.
      collect(name, value, ids);
      for (std::string& id : ids) {
        out.push_back(TraceReference{std::move(id), std::string(source), base::ascii_lower(name)});
        if (out.size() >= kMaxTraceReferences) return out;
      }
    }
  }
  return out;
}

std::optional<std::string_view> mapped_standard_name(std::string_view value) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!value.empty() && blank(value.front())) value.remove_prefix(1);
  while (!value.empty() && blank(value.back())) value.remove_suffix(1);
  // The match is whole and case-sensitive: " {{$b3}} " gives "b3", but "B3" gives none. The
  // returned views point at literals and so outlive `value`.
  if (value == "traceparent" || value == "{{$traceparent}}") return "traceparent";
  if (value == "b3" || value == "{{$b3}}") return "b3";
  if (value == "traceId" || value == "{{$traceId}}") return "x-b3-traceid";
  return std::nullopt;
}

void TracingHeaders::apply(ExchangeInput& exchange) const {
  apply_side(request_headers, exchange.request_headers);
  apply_side(response_headers, exchange.response_headers);
}

}  // namespace yorl::observability

namespace {

using yorl::support::field;
using yorl::support::Rule;

constexpr yorl::support::FieldTable kMappingFields{
    field("name", &yorl::observability::HeaderMapping::name),
    field("value", &yorl::observability::HeaderMapping::value),
    field("enabled", &yorl::observability::HeaderMapping::enabled),
};

// Either side may be left out: it maps nothing.
constexpr yorl::support::FieldTable kTracingFields{
    field("requestHeaders", &yorl::observability::TracingHeaders::request_headers, Rule::defaulted),
    field("responseHeaders", &yorl::observability::TracingHeaders::response_headers, Rule::defaulted),
};

}  // namespace

std::expected<yorl::observability::HeaderMapping, std::string>
yorl::base::JsonDecode<yorl::observability::HeaderMapping>::decode(const Json& value) {
  return support::read_record(value, expected, kMappingFields, Strictness::lenient, support::ArrayForm::prefix);
}

std::expected<yorl::observability::TracingHeaders, std::string>
yorl::base::JsonDecode<yorl::observability::TracingHeaders>::decode(const Json& value) {
  return support::read_record(value, expected, kTracingFields, Strictness::lenient, support::ArrayForm::prefix);
}
