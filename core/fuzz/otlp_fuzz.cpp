// Jaeger answers: any body either gives a trace that keeps every limit the reader promises,
// no trace, or one of the two failure codes; never a crash, a throw or a deep recursion.
#include "observability/jaeger/otlp.h"
#include "yorl/base/json_writer.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

using namespace yorl::observability;
using namespace yorl::observability::jaeger;

namespace {

bool lower_hex(std::string_view text, std::size_t digits) {
  if (text.size() != digits) return false;
  for (const char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return text.find_first_not_of('0') != std::string_view::npos;
}

bool scalar_within(const AttributeScalar& scalar) {
  if (const auto* text = std::get_if<std::string>(&scalar)) return text->size() <= kMaxAttributeStringBytes;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto decoded = decode_otlp(std::string(reinterpret_cast<const char*>(data), size));
  if (!decoded) {
    const LookupFailure& failure = decoded.error();
    if (failure.code != ObservabilityError::ProviderFailed && failure.code != ObservabilityError::LimitExceeded)
      std::abort();
    // Every failed reading says why, in text the command can answer with, however hostile the
    // answer (an error message it quotes included).
    if (failure.code == ObservabilityError::ProviderFailed &&
        (failure.sentence.empty() || !yorl::base::write_json(yorl::base::Json(failure.sentence))))
      std::abort();
    return 0;
  }
  if (!*decoded) return 0;
  const Trace& trace = **decoded;
  if (!lower_hex(trace.id, 32) || trace.spans.empty() || trace.spans.size() > kMaxTraceSpans) std::abort();
  for (const Span& span : trace.spans) {
    if (!lower_hex(span.id, 16)) std::abort();
    if (span.parent_span_id && !lower_hex(*span.parent_span_id, 16)) std::abort();
    for (const auto& [key, value] : span.attributes) {
      if (key.size() > kMaxAttributeKeyBytes) std::abort();
      if (const auto* scalar = std::get_if<AttributeScalar>(&value)) {
        if (!scalar_within(*scalar)) std::abort();
      } else {
        const auto& list = std::get<std::vector<AttributeScalar>>(value);
        if (list.size() > kMaxAttributeListValues) std::abort();
        for (const AttributeScalar& item : list) {
          if (!scalar_within(item)) std::abort();
        }
      }
    }
  }
  // What was read is UTF-8 throughout, so the lookup can always write it.
  if (!trace_json(trace)) std::abort();
  return 0;
}
