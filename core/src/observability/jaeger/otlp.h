#pragma once

// Reading the answer of a Jaeger query service: OTLP JSON, one or more values written one
// after another (a streamed answer sends one value a chunk), each {"result": {"resourceSpans":
// [...]}}; every span of every value joins the one trace.
//
// The reader takes nothing on trust: nesting deeper than 127 levels is a syntax error, the
// text must be UTF-8, ids are 32 (trace) or 16 (span) hexadecimal digits or the canonical
// base64 of 16 or 8 bytes, times are unsigned 64-bit nanoseconds, and the attribute and span
// limits below end the reading with `LimitExceeded` as soon as they are passed. Every span
// gets a copy of its resource's attributes, so the reading also stops once the trace's JSON
// would pass the 16 MiB that a lookup accepts: a small answer cannot grow into a huge trace.

#include "observability/domain.h"

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace yorl::observability::jaeger {

inline constexpr std::size_t kMaxNesting = 127;
inline constexpr std::size_t kMaxSpans = 50'000;
inline constexpr std::size_t kMaxAttributeKeyBytes = 128;
inline constexpr std::size_t kMaxAttributeListValues = 128;
inline constexpr std::size_t kMaxAttributeStringBytes = 4'096;
inline constexpr std::size_t kMaxAttributeKeys = 256;
// What a lookup accepts of a trace's compact JSON.
inline constexpr std::size_t kMaxTraceJsonBytes = 16ULL * 1024 * 1024;

inline constexpr std::string_view kUnknownService = "unknown service";

// The trace of an answer body; none when the body holds no span (also an empty body).
// `ProviderFailed` for text that is not such an answer, `LimitExceeded` past a limit.
Result<std::optional<Trace>> decode_otlp(std::string_view body);

}  // namespace yorl::observability::jaeger
