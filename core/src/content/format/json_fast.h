#pragma once
// The fast pass over JSON text for formatting and the streaming query: a tokenizer over a
// body read window by window that validates the text as it goes and hands complete tokens
// to a sink, without a tree and without parsing numbers or strings it can pass on as they
// are. It accepts only what it is sure of: on anything else (malformed text, nesting past
// 128 levels, a lone surrogate, a sink that gives up, such as a query sink at a number out
// of the double's range) it bails, and
// the careful reader (json_reader.h) runs instead and gives the exact answer and message.
//
// Tokens are written the way the careful route writes them: strings without escapes byte
// for byte, other strings decoded and escaped again. The re-writer keeps every number's
// digits as written; append_number (for query values) keeps integers that fit in 64 bits
// and writes other numbers through their double value in the shortest form.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "content/search/body_source.h"

namespace yorl::content::format {

enum class FastResult { done, bail };

// What the tokenizer hands over. `escaped` strings hold backslash escapes still to decode.
enum class NumberKind { verbatim, negative_zero, through_double };

struct FastSink {
  // Every member answers false to stop (the pass then bails).
  virtual ~FastSink() = default;
  virtual bool begin(bool array) = 0;
  virtual bool end(bool array, bool empty) = 0;
  virtual bool key(std::string_view raw, bool escaped) = 0;
  virtual bool string(std::string_view raw, bool escaped) = 0;
  virtual bool number(std::string_view text, NumberKind kind) = 0;
  virtual bool literal(std::string_view text) = 0;
};

// Runs the pass over `body`; a failed read of the body is its message.
std::expected<FastResult, std::string> parse_fast(BodySource& body, FastSink& sink);

// Appends a token as the careful writer writes it; false when it cannot (the pass bails).
bool append_string(std::string& out, std::string_view raw, bool escaped);
bool append_number(std::string& out, std::string_view text, NumberKind kind);
// Decodes an escaped string's content (for comparing keys); false on a lone surrogate.
bool decode_string(std::string_view raw, std::string& out);

// Asks for the memory of a large buffer that is about to be written front to back in 2 MiB
// pages, where the system grants them on request (advice only; small buffers are left alone).
void advise_large_pages(char* buffer, std::size_t size);

// Pretty (indent 1 to 8) or compact (indent 0) re-writing of one JSON document into a
// buffer reserved once at `capacity` (never grown: pages the output does not reach are never
// touched). Bails when the output would pass `capacity`.
std::expected<FastResult, std::string> rewrite_fast(BodySource& body, unsigned indent, std::size_t capacity,
                                                    std::string& out);

}  // namespace yorl::content::format
