#pragma once
// The streaming route for bodies above the parse tier: a path of member, wildcard and index
// steps matched against the reader's events, without a tree. Only matched values are kept,
// as compact JSON text.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "content/search/body_source.h"

namespace yorl::content::query {

struct StreamStep {
  enum class Kind { name, wildcard, index } kind = Kind::wildcard;
  std::string name;
  std::uint64_t index = 0;
};

struct StreamPath {
  std::vector<StreamStep> steps;
};

// Compiles a JSONPath for the scanner; descendant steps, unions, slices and negative
// indexes are refused with the scanner's message.
std::expected<StreamPath, std::string> compile_stream_path(std::string_view path);

struct ScanFailure {
  std::string message;
  bool from_body = false;  // the body's own read failure
  bool json = false;       // the text is not one JSON document
};

// The matched values, joined by commas as they are found (a million small values are one
// string, not a million), after an opening bracket kept for the array of many.
struct ScanValues {
  std::size_t count = 0;
  void add(std::string_view value);
  // The answer of the query: the one value alone, or the array of all (empty for none).
  std::string take_answer();

 private:
  std::string joined_ = "[";
};

// Scans `body` (one JSON document) for `path` (nothing captured when null, only checked).
std::expected<ScanValues, ScanFailure> scan_json(BodySource& body, const StreamPath* path);

}  // namespace yorl::content::query
