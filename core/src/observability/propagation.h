#pragma once

// Trace context for the requests the user sends: the propagators that make the headers,
// and the propagation table that picks one by the request's policy, leaves a request that
// already carries trace context alone, and fills an integration's header templates.
//
// The policy is the request's `tracePropagation`: "off", or the id of a registered
// propagator ("w3c", "b3" or a custom id). Every failure is the one sentence the request
// then fails with, before anything is sent.

#include "observability/domain.h"

#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace yorl::observability {

// Implementations are immutable and may be called from several threads at once.
class TracePropagator {
 public:
  virtual ~TracePropagator() = default;
  // Also the policy value that selects it.
  virtual std::string_view id() const = 0;
  // Lower-case names of the headers that carry trace context in the formats it knows.
  virtual std::span<const std::string_view> context_headers() const = 0;
  // The trace headers of one request, with fresh ids each call; may be empty.
  virtual HeaderPairs prepare() const = 0;
};

// Fills the span from the operating system's random source; false when it fails.
using RandomSource = bool (*)(std::span<std::uint8_t> out);

// "traceparent: 00-<trace>-<span>-01" (W3C) or "b3: <trace>-<span>-1" (single-header B3),
// sampled, with a 32-digit trace id and a 16-digit span id, never all zeros.
class StandardPropagator final : public TracePropagator {
 public:
  enum class Format { W3c, B3 };
  explicit StandardPropagator(Format format);
  // For tests of a failing or degenerate source.
  StandardPropagator(Format format, RandomSource random);

  std::string_view id() const override;
  std::span<const std::string_view> context_headers() const override;
  // One pair, or none when the random source fails (the request then goes out untraced).
  HeaderPairs prepare() const override;

 private:
  Format format_;
  RandomSource random_;
};

inline constexpr std::string_view kOffPolicy = "off";

// The propagators by id; read by every request without a lock, never changed once built.
class PropagationRegistry {
 public:
  using Propagators = std::map<std::string, std::shared_ptr<const TracePropagator>, std::less<>>;

  PropagationRegistry() = default;
  explicit PropagationRegistry(Propagators propagators) : propagators_(std::move(propagators)) {}

  const Propagators& propagators() const { return propagators_; }

  // The standard headers of the policy's propagator, or nothing when the request already
  // has a context header of any registered propagator.
  std::expected<HeaderPairs, std::string> prepare(std::string_view policy, const HeaderPairs& headers) const;
  // With templates, only the templates are sent, their placeholders ({{$traceparent}},
  // {{$b3}}, {{$traceId}}, {{$spanId}}) filled from the ids of the standard header.
  std::expected<HeaderPairs, std::string> prepare_mapped(std::string_view policy, const HeaderPairs& headers,
                                                         const HeaderPairs& templates) const;

 private:
  Propagators propagators_;
};

}  // namespace yorl::observability
