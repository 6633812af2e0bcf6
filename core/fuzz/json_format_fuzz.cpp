// Reading and formatting JSON bodies: any bytes either format or get a message. Where the
// fast pass finishes, the careful reader writes the same bytes; what was formatted reads
// back and formats to itself; numbers read for their value write a text that reads back to
// the same value; the tree and streaming queries answer JSON or a message. The first byte
// chooses the indentation (1 to 8, as formatting uses it).
#include "content/format/format_document.h"
#include "content/format/json_fast.h"
#include "content/query/query.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

using namespace yorl::content;

namespace {

constexpr std::size_t kLimit = 1 << 20;

void require(bool condition) {
  if (!condition) std::abort();
}

std::expected<std::string, format::JsonFailure> careful(std::string_view text, unsigned indent,
                                                        format::Numbers numbers) {
  MemoryBody body(text);
  format::LimitedWriter out(text.size(), kLimit);
  if (auto rewritten = format::rewrite_json(body, out, indent, numbers); !rewritten)
    return std::unexpected(rewritten.error());
  return std::move(out.bytes());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const unsigned indent = 1 + data[0] % 8;
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);

  MemoryBody body(text);
  std::string fast;
  auto fast_done = format::rewrite_fast(body, indent, kLimit, fast);
  require(static_cast<bool>(fast_done));
  auto written = careful(text, indent, format::Numbers::as_written);
  if (*fast_done == format::FastResult::done) {
    require(written && *written == fast);
  }
  if (written) {
    // Formatted text is JSON and formats to itself.
    auto again = careful(*written, indent, format::Numbers::as_written);
    require(again && *again == *written);
  } else {
    require(!written.error().message.empty());
  }

  // As values, the re-written text reads to the same values: it is its own value form.
  if (auto values = careful(text, 0, format::Numbers::as_values)) {
    auto again = careful(*values, 0, format::Numbers::as_values);
    require(again && *again == *values);
  } else {
    require(!values.error().message.empty());
  }

  MemoryBody formatted_body(text);
  auto formatted = format::format_document(formatted_body, "json", indent, kLimit);
  require(formatted ? written && *formatted == *written : !formatted.error().empty());
  MemoryBody lines_body(text);
  auto lines = format::format_document(lines_body, "ndjson", indent, kLimit);
  require(lines || !lines.error().empty());

  const query::JqRunner jq;  // never started: only JSONPath runs here
  query::ResultBudget budget(nullptr, kLimit);
  const query::QueryContext context{jq, nullptr, &budget};
  for (const char* path : {"$..*", "$.a[0]", "$[*]"}) {
    MemoryBody tree_body(text);
    if (auto value = query::query_document(tree_body, "jsonpath", path, context)) {
      require(static_cast<bool>(careful(value->json, 0, format::Numbers::as_values)));
    }
  }
  for (const char* path : {"$.a", "$[*]"}) {
    MemoryBody stream_body(text);
    if (auto value = query::query_large_json(stream_body, "jsonpath", path)) {
      auto again = careful(value->json, 0, format::Numbers::as_values);
      require(again && *again == value->json);
    }
  }
  return 0;
}
