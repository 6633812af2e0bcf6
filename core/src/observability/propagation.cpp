/*
 * Makes the trace headers of one outgoing request. StandardPropagator turns 24 random bytes into a
 * W3C or B3 header; PropagationRegistry::prepare picks a propagator by policy, adds nothing when
 * the request already carries trace context, and checks what the propagator returned.
 * prepare_mapped goes through prepare, cuts the two ids out of the header it made and writes them
 * into the templates, which then take that header's place. An empty list means that no trace
 * headers are added, while an error stops the request.
 */
#include "observability/propagation.h"

#include "observability/header_rules.h"
#include "security/random.h"
#include "support/hex.h"
#include "yorl/base/ascii.h"
#include "yorl/base/expected.h"

#include <algorithm>
#include <array>

namespace yorl::observability {

namespace {

// Both formats claim this whole list, so a request that carries b3 gets no traceparent under the
// W3C policy, and the reverse.
constexpr std::array<std::string_view, 7> kContextHeaders{"traceparent", "tracestate",   "b3",        "x-b3-traceid",
                                                          "x-b3-spanid", "x-b3-sampled", "x-b3-flags"};

// These limits bind custom propagators too. The standard values fit: a traceparent is 3 + 32 + 1 +
// 16 + 3 = 55 bytes, a b3 value 32 + 1 + 16 + 2 = 51.
constexpr std::size_t kMaxPreparedPairs = 4;
constexpr std::size_t kMaxPreparedNameBytes = 64;
constexpr std::size_t kMaxPreparedValueBytes = 128;
constexpr std::size_t kMaxTemplates = 32;
constexpr std::size_t kMaxTemplateNameBytes = 256;
constexpr std::size_t kMaxTemplateValueBytes = 8192;

constexpr std::string_view kUnavailable = "Trace propagation format is unavailable";
constexpr std::string_view kInvalidPrepared = "Invalid trace propagation headers";
constexpr std::string_view kTooManyTemplates = "Too many tracing headers";
constexpr std::string_view kTemplatesNeedStandard = "Custom header templates require W3C or B3 propagation";
constexpr std::string_view kInvalidTemplate = "Invalid tracing header template";

// Matched by position with the replacements array in prepare_mapped, so a change of order or
// number here needs the same change there.
constexpr std::array<std::string_view, 4> kPlaceholders{"{{$traceparent}}", "{{$b3}}", "{{$traceId}}", "{{$spanId}}"};

using base::fail;

bool has_header(const HeaderPairs& headers, std::string_view name) {
  return std::any_of(headers.begin(), headers.end(),
                     [&](const auto& header) { return base::ascii_iequals(header.first, name); });
}

bool has_placeholder(std::string_view value) {
  return std::any_of(kPlaceholders.begin(), kPlaceholders.end(),
                     [&](std::string_view placeholder) { return value.find(placeholder) != std::string_view::npos; });
}

// The search resumes after the inserted text, so a replacement that contains `from` is not
// replaced again. `from` must not be empty: it would match at every position and the loop would
// never end.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  std::size_t at = 0;
  while ((at = text.find(from, at)) != std::string::npos) {
    text.replace(at, from.size(), to);
    at += to.size();
  }
}

// The value of one template with its placeholders filled, or none when it breaks a rule.
std::optional<std::string> filled_template(const std::string& name, std::string_view value,
                                           const std::array<std::string, 4>& replacements) {
  if (name.size() > kMaxTemplateNameBytes || !header_token(name)) return std::nullopt;
  // Every placeholder grows when filled, so a value already over the limit stays over it;
  // refusing it first keeps a huge template from being copied and grown.
  if (value.size() > kMaxTemplateValueBytes) return std::nullopt;
  std::string filled(value);
  for (std::size_t i = 0; i < kPlaceholders.size(); ++i) replace_all(filled, kPlaceholders[i], replacements[i]);
  // The size is checked again because filling grows the text: {{$traceId}} has 12 bytes, its id
  // 32. A "{{" still left is a placeholder not in the table, such as {{$trace}}, and refuses the
  // template instead of going out as literal text.
  if (filled.size() > kMaxTemplateValueBytes || filled.find("{{") != std::string::npos ||
      !header_value_without_controls(filled)) {
    return std::nullopt;
  }
  return filled;
}

}  // namespace

StandardPropagator::StandardPropagator(Format format) : StandardPropagator(format, &security::random_nonce_bytes) {}
StandardPropagator::StandardPropagator(Format format, RandomSource random) : format_(format), random_(random) {}

std::string_view StandardPropagator::id() const { return format_ == Format::W3c ? "w3c" : "b3"; }

std::span<const std::string_view> StandardPropagator::context_headers() const { return kContextHeaders; }

HeaderPairs StandardPropagator::prepare() const {
  std::array<std::uint8_t, 24> bytes{};
  if (!random_(bytes)) return {};
  const std::span<std::uint8_t> trace(bytes.data(), 16);
  const std::span<std::uint8_t> span(bytes.data() + 16, 8);
  // Both parts are views of `bytes`, so the write reaches the ids encoded below. W3C treats an
  // all-zero id as invalid; eight zero bytes become the span id 0100000000000000.
  for (const auto part : {trace, span}) {
    if (std::all_of(part.begin(), part.end(), [](std::uint8_t b) { return b == 0; })) part[0] = 1;
  }
  const std::string trace_id = support::hex_encode(trace);
  const std::string span_id = support::hex_encode(span);
  if (format_ == Format::W3c) return {{"traceparent", "00-" + trace_id + "-" + span_id + "-01"}};
  return {{"b3", trace_id + "-" + span_id + "-1"}};
}

std::expected<HeaderPairs, std::string> PropagationRegistry::prepare(std::string_view policy,
                                                                     const HeaderPairs& headers) const {
  if (policy == kOffPolicy) return HeaderPairs{};
  // Looked up before the request's headers, so an unknown policy fails even when the request
  // already carries trace context.
  const auto chosen = propagators_.find(policy);
  if (chosen == propagators_.end()) return fail(std::string(kUnavailable));
  // Trace context the request already carries, in any registered format, is kept as it is.
  for (const auto& [id, propagator] : propagators_) {
    for (const std::string_view name : propagator->context_headers()) {
      if (has_header(headers, name)) return HeaderPairs{};
    }
  }
  HeaderPairs prepared = chosen->second->prepare();
  if (prepared.size() > kMaxPreparedPairs) return fail(std::string(kInvalidPrepared));
  const auto own = chosen->second->context_headers();
  for (const auto& [name, value] : prepared) {
    // A propagator may only return headers it lists in context_headers. With any other name, the
    // check above could miss the header on a request that already has it.
    const bool known =
        std::any_of(own.begin(), own.end(), [&](std::string_view header) { return base::ascii_iequals(name, header); });
    if (name.size() > kMaxPreparedNameBytes || value.size() > kMaxPreparedValueBytes || !known)
      return fail(std::string(kInvalidPrepared));
  }
  return prepared;
}

std::expected<HeaderPairs, std::string> PropagationRegistry::prepare_mapped(std::string_view policy,
                                                                            const HeaderPairs& headers,
                                                                            const HeaderPairs& templates) const {
  if (templates.empty()) return prepare(policy, headers);
  if (policy == kOffPolicy) return HeaderPairs{};
  if (templates.size() > kMaxTemplates) return fail(std::string(kTooManyTemplates));
  // A template with a placeholder names a context header of its own; a request that already
  // carries it gets no trace headers at all.
  for (const auto& [name, value] : templates) {
    if (has_placeholder(value) && has_header(headers, name)) return HeaderPairs{};
  }
  auto prepared = prepare(policy, headers);
  // An empty list ends the call here as an error does, so even templates without placeholders are
  // not sent. It also guarantees the pair that front() reads next.
  if (!prepared || prepared->empty()) return prepared;

  const auto fields = split_dashes(prepared->front().second);
  std::string_view trace_id;
  std::string_view span_id;
  // Splitting a traceparent gives 00, trace, span, 01, so the ids are fields 1 and 2; a b3 value
  // starts with them. The layout of a custom propagator's header is not known here, so templates
  // are refused for it.
  if (policy == "w3c" && fields.size() == 4) {
    trace_id = fields[1];
    span_id = fields[2];
  } else if (policy == "b3" && fields.size() >= 2) {
    trace_id = fields[0];
    span_id = fields[1];
  } else {
    return fail(std::string(kTemplatesNeedStandard));
  }
  // All four forms are built whatever the policy, so a template may use {{$b3}} under w3c.
  const std::array<std::string, 4> replacements{
      "00-" + std::string(trace_id) + "-" + std::string(span_id) + "-01",
      std::string(trace_id) + "-" + std::string(span_id) + "-1",
      std::string(trace_id),
      std::string(span_id),
  };

  HeaderPairs out;
  for (const auto& [name, value] : templates) {
    // Only templates without a placeholder can be skipped here, as the others ended the call
    // above. The request's own value stands, and the skipped template is not validated.
    if (has_header(headers, name)) continue;
    auto filled = filled_template(name, value, replacements);
    if (!filled) return fail(std::string(kInvalidTemplate));
    out.emplace_back(name, std::move(*filled));
  }
  return out;
}

}  // namespace yorl::observability
