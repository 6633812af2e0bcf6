#pragma once

// Reading the answer of a Jaeger query service: OTLP JSON, one or more values written one
// after another (a streamed answer sends one value a chunk), each {"result": {"resourceSpans":
// [...]}}; every span of every value joins the one trace.
//
// The reader takes nothing on trust: nesting deeper than 127 levels is a syntax error, the
// text must be UTF-8, ids are 32 (trace) or 16 (span) hexadecimal digits or the canonical
// base64 of 16 or 8 bytes, times are unsigned 64-bit nanoseconds, and the attribute and span
// limits of a lookup (prepared_trace.h) end the reading with `LimitExceeded`. Every span gets a
// copy of its resource's attributes, so the reading also counts the trace's compact JSON exactly
// as it grows and stops once it passes the 16 MiB that a lookup accepts: a small answer cannot
// grow into a huge trace.
//
// The answer is read as a stream of parser events, in place in its own buffer: no tree of the
// document is built, and what the reading holds besides the answer is the trace it keeps, the
// span being read and, for a resource whose spans come before its attributes, those spans until
// the attributes arrive. Members are judged as the first member of each name, in the order the
// checks below name them, whatever order the answer writes them in: within a value the first
// failure of a span decides, a syntax error or an "error" member anywhere in the value before
// it. A stop flag is looked at every few thousand events, so a reading nobody waits for any
// more ends within a fraction of a millisecond.

#include "observability/domain.h"
#include "observability/prepared_trace.h"

#include <atomic>
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace yorl::observability::jaeger {

inline constexpr std::size_t kMaxNesting = 127;

inline constexpr std::string_view kUnknownService = "unknown service";
// The sentence of every `ProviderFailed` of the reading but an answer that reports an error.
inline constexpr std::string_view kNotATrace = "The trace provider’s answer is not a trace.";

// The trace of an answer body; none when the body holds no span (also an empty body). The
// body is taken over, because it is read in place. `ProviderFailed` (with its sentence) for
// text that is not such an answer, `LimitExceeded` past a limit, `Cancelled` once `stop` turned
// true.
LookupResult<std::optional<Trace>> decode_otlp(std::string body, const std::atomic<bool>* stop = nullptr);

}  // namespace yorl::observability::jaeger
