#pragma once
// JSONPath and jq queries over a stored JSON or NDJSON body. Every route collects the values
// it found and answers: none, the message "The query did not match any response value.";
// one, that value; more, an array of them in the order found. Values travel as compact JSON
// text (integers of 64 bits keep their digits, other numbers are written from their double
// value; a number beyond the double's range has no value, and the query refuses it).
#include <atomic>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "content/query/jq_client.h"
#include "content/query/jsonpath.h"
#include "content/search/body_source.h"

namespace yorl::content::query {

inline constexpr std::size_t kExpressionLimit = 4096;
inline constexpr std::uint64_t kParseTier = 33554432;
inline constexpr const char* kNoMatch = "The query did not match any response value.";

struct QueryValue {
  std::string json;  // compact JSON text
};

// Where a query runs: the jq helper, the operation's cancellation flag (the jq helper is
// killed on it, JSONPath evaluation looks at it as it goes) and the budget that bounds the
// nodes and result bytes of the whole query (one is made per query when none is given).
struct QueryContext {
  const JqRunner& jq;
  const std::atomic<bool>* cancelled = nullptr;
  ResultBudget* budget = nullptr;
};

// A body up to the parse tier, parsed as one tree (jq reads it in its helper).
std::expected<QueryValue, std::string> query_document(BodySource& body, std::string_view language,
                                                      std::string_view expression, const QueryContext& context);

// A body above the parse tier, or an NDJSON body line by line.
std::expected<QueryValue, std::string> query_large_document(BodySource& body, std::string_view language,
                                                            std::string_view expression, bool ndjson,
                                                            const QueryContext& context);

// The streaming route for one large JSON document: plain paths only, no tree.
std::expected<QueryValue, std::string> query_large_json(BodySource& body, std::string_view language,
                                                        std::string_view expression);

// How the store picks the route: NDJSON by media type, then the size against the parse tier.
bool is_ndjson_media_type(std::string_view media_type);

// Pretty JSON text of a value (two spaces for the store's answers); stops with the cancelled
// sentence once `cancelled` is set.
std::expected<std::string, std::string> pretty_json(const QueryValue& value, unsigned indent = 2,
                                                    const std::atomic<bool>* cancelled = nullptr);

}  // namespace yorl::content::query
