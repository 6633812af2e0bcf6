// JSONPath: the parser takes any text (a query or a message), a parsed query evaluates over
// a document without faults, and the viewer's plain-path subset check takes any expression.
// The first byte chooses the parser's dot-bracket spelling.
#include "content/query/jsonpath.h"
#include "content/query/path_subset.h"

#include <rapidjson/document.h>

#include <cstdint>
#include <cstdlib>
#include <string_view>

using namespace yorl::content::query;

namespace {

const rapidjson::Document& sample() {
  static const rapidjson::Document document = [] {
    rapidjson::Document d;
    d.Parse(R"({"a":[1,{"b":[2,3,{"c":null}]},"x"],"b":{"":0,"a b":[[],{}],"\u00e9":true},"c":[0,1,2,3,4,5,6,7]})");
    return d;
  }();
  return document;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const bool lenient = (data[0] & 1) != 0;
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  if (auto path = parse_jsonpath(text, lenient)) {
    ResultBudget budget;
    // Running out of budget is an answer too; only a null node is a fault.
    if (auto nodes = evaluate(*path, sample(), budget)) {
      for (const rapidjson::Value* node : *nodes) {
        if (node == nullptr) std::abort();
      }
    } else if (nodes.error().empty()) {
      std::abort();
    }
  } else if (path.error().empty()) {
    std::abort();
  }
  (void)validate_path_subset(text, "jsonpath");
  (void)validate_path_subset(text, "jq");
  (void)validate_jq_subset(text);
  (void)json_string(trim(text));
  return 0;
}
