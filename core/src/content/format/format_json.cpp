#include <rapidjson/prettywriter.h>
#include <rapidjson/writer.h>

#include "content/format/format_document.h"
#include "content/format/json_fast.h"
#include "content/format/json_reader.h"
#include "content/format/ndjson_lines.h"
#include "yorl/base/expected.h"

namespace yorl::content::format {
namespace {

// Passes every token to the writer; stops at the first event once the output cap is reached.
template <typename Writer>
struct Rewriter {
  Writer& writer;
  LimitedWriter& out;
  bool go(bool written) { return written && !out.failed(); }
  bool Null() { return go(writer.Null()); }
  bool Bool(bool b) { return go(writer.Bool(b)); }
  bool Int(int i) { return go(writer.Int(i)); }
  bool Uint(unsigned u) { return go(writer.Uint(u)); }
  bool Int64(std::int64_t i) { return go(writer.Int64(i)); }
  bool Uint64(std::uint64_t u) { return go(writer.Uint64(u)); }
  bool Double(double d) { return go(writer.Double(d)); }
  // The writers' own RawNumber quotes the text; a raw value is written as it is.
  bool RawNumber(const char* s, rapidjson::SizeType n, bool) {
    return go(writer.RawValue(s, n, rapidjson::kNumberType));
  }
  bool String(const char* s, rapidjson::SizeType n, bool copy) { return go(writer.String(s, n, copy)); }
  bool Key(const char* s, rapidjson::SizeType n, bool copy) { return go(writer.Key(s, n, copy)); }
  bool StartObject() { return go(writer.StartObject()); }
  bool EndObject(rapidjson::SizeType n) { return go(writer.EndObject(n)); }
  bool StartArray() { return go(writer.StartArray()); }
  bool EndArray(rapidjson::SizeType n) { return go(writer.EndArray(n)); }
};

template <typename Writer>
Stop rewriter_stop(const Rewriter<Writer>& r) {
  return r.out.failed() ? Stop::output_limit : Stop::none;
}

template <typename Writer>
Stop typed_stop(const TypedNumbers<Rewriter<Writer>>& r) {
  return rewriter_stop(r.inner());
}

template <typename Writer>
std::expected<void, JsonFailure> rewrite_with(BodySource& body, LimitedWriter& out, Writer& writer, Numbers numbers) {
  Rewriter<Writer> rewriter{writer, out};
  if (numbers == Numbers::as_written) return read_json(body, rewriter, &rewriter_stop<Writer>);
  TypedNumbers<Rewriter<Writer>> typed(rewriter);
  return read_json(body, typed, &typed_stop<Writer>);
}

std::expected<std::string, std::string> format_ndjson(BodySource& body, std::size_t limit) {
  auto valid = YORL_TRY(is_valid_utf8(body));
  if (!valid) return std::unexpected(std::string("NDJSON response is not valid UTF-8"));
  LimitedWriter out(body.size(), limit);
  std::string failure;
  bool first = true;
  YORL_TRY(for_each_line(body, [&](std::uint64_t number, std::string_view line) {
    if (is_blank(line)) return true;
    if (!first) {
      if (auto wrote = out.write_all("\n"); !wrote) {
        failure = "Cannot format NDJSON response: " + wrote.error();
        return false;
      }
    }
    first = false;
    MemoryBody line_body(line, body);
    if (auto rewritten = rewrite_json(line_body, out, 0); !rewritten) {
      failure = rewritten.error().from_body
                    ? rewritten.error().message
                    : "Invalid NDJSON response on line " + std::to_string(number) + ": " + rewritten.error().message;
      return false;
    }
    return true;
  }));
  if (!failure.empty()) return std::unexpected(failure);
  return std::move(out.bytes());
}

}  // namespace

std::expected<void, JsonFailure> rewrite_json(BodySource& body, LimitedWriter& out, unsigned indent, Numbers numbers) {
  if (indent == 0) {
    rapidjson::Writer<LimitedWriter> writer(out);
    return rewrite_with(body, out, writer, numbers);
  }
  rapidjson::PrettyWriter<LimitedWriter> writer(out);
  writer.SetIndent(' ', indent);
  return rewrite_with(body, out, writer, numbers);
}

std::expected<std::string, std::string> format_document(BodySource& body, std::string_view syntax, std::uint64_t indent,
                                                        std::size_t limit) {
  const unsigned n = indent == 0 ? 1 : indent > 8 ? 8 : static_cast<unsigned>(indent);
  if (syntax == "xml") return format_xml(body, n, limit);
  if (syntax == "json") {
    // The fast pass first; only when it bails (malformed text and the rarer cases it leaves
    // to the careful reader) does the careful reader run, for the exact answer and message.
    // The fast pass reserves its whole buffer once and never copies it: for a large body the
    // reservation is the output limit, of which only the pages the output reaches are used.
    {
      std::string fast;
      const std::size_t capacity =
          body.size() >= (1u << 20) ? limit
                                    : static_cast<std::size_t>(std::min<std::uint64_t>(limit, body.size() * 4 + 65536));
      auto done = YORL_TRY(rewrite_fast(body, n, capacity, fast));
      if (done == FastResult::done) return fast;
    }
    LimitedWriter out(body.size(), limit);
    if (auto rewritten = rewrite_json(body, out, n); !rewritten) {
      if (rewritten.error().from_body) return std::unexpected(rewritten.error().message);
      return std::unexpected("Invalid JSON response: " + rewritten.error().message);
    }
    return std::move(out.bytes());
  }
  if (syntax == "ndjson") return format_ndjson(body, limit);
  return std::unexpected(std::string("Unsupported response format"));
}

}  // namespace yorl::content::format
