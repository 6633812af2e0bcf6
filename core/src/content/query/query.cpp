#include "content/query/query.h"

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <algorithm>
#include <optional>

#include "content/format/format_document.h"
#include "content/format/json_reader.h"
#include "content/format/ndjson_lines.h"
#include "content/query/jsonpath.h"
#include "content/query/path_subset.h"
#include "content/query/stream_scan.h"
#include "yorl/base/expected.h"

namespace yorl::content::query {
namespace {

std::expected<QueryValue, std::string> result_rule(std::vector<std::string> values) {
  if (values.empty()) return std::unexpected(std::string(kNoMatch));
  if (values.size() == 1) return QueryValue{std::move(values.front())};
  std::string array = "[";
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i) array.push_back(',');
    array += values[i];
  }
  array.push_back(']');
  return QueryValue{std::move(array)};
}

// Writes a tree's value, counting every token as work of the query (a whole large body is
// one value, and writing it looks at the cancellation flag as it goes).
class CountedWriter {
 public:
  using Ch = char;
  explicit CountedWriter(ResultBudget& budget) : writer_(buffer_), budget_(budget) {}
  bool Null() { return tick() && writer_.Null(); }
  bool Bool(bool b) { return tick() && writer_.Bool(b); }
  bool Int(int i) { return tick() && writer_.Int(i); }
  bool Uint(unsigned u) { return tick() && writer_.Uint(u); }
  bool Int64(std::int64_t i) { return tick() && writer_.Int64(i); }
  bool Uint64(std::uint64_t u) { return tick() && writer_.Uint64(u); }
  bool Double(double d) { return tick() && writer_.Double(d); }
  bool RawNumber(const Ch* s, rapidjson::SizeType n, bool) {
    return tick() && writer_.RawValue(s, n, rapidjson::kNumberType);
  }
  bool String(const Ch* s, rapidjson::SizeType n, bool copy) { return tick(1 + n / 64) && writer_.String(s, n, copy); }
  bool Key(const Ch* s, rapidjson::SizeType n, bool copy) { return tick(1 + n / 64) && writer_.Key(s, n, copy); }
  bool StartObject() { return tick() && writer_.StartObject(); }
  bool EndObject(rapidjson::SizeType n) { return writer_.EndObject(n); }
  bool StartArray() { return tick() && writer_.StartArray(); }
  bool EndArray(rapidjson::SizeType n) { return writer_.EndArray(n); }

  const std::optional<std::string>& failure() const { return failure_; }
  std::string text() const { return std::string(buffer_.GetString(), buffer_.GetSize()); }

 private:
  bool tick(std::uint64_t units = 1) {
    failure_ = budget_.work(units);
    return !failure_;
  }
  rapidjson::StringBuffer buffer_;
  rapidjson::Writer<rapidjson::StringBuffer> writer_;
  ResultBudget& budget_;
  std::optional<std::string> failure_;
};

std::expected<std::string, std::string> compact(const rapidjson::Value& value, ResultBudget& budget) {
  CountedWriter writer(budget);
  if (!value.Accept(writer) && writer.failure()) return std::unexpected(*writer.failure());
  return writer.text();
}

std::string json_failure(const format::JsonFailure& failure) {
  return failure.from_body ? failure.message : "Invalid JSON response: " + failure.message;
}

std::expected<QueryValue, std::string> query_jsonpath(BodySource& body, std::string_view expression,
                                                      ResultBudget& budget) {
  // The reader's stack holds every value of an open container until it closes; reserved up
  // front (address space only, pages are touched as it fills), it never grows by copying
  // itself, a copy of tens of MiB that no cancel could interrupt.
  constexpr std::uint64_t kValuesPerByte = 3;
  const auto stack = static_cast<std::size_t>(std::min<std::uint64_t>(body.size(), kParseTier) * kValuesPerByte);
  rapidjson::Document tree(nullptr, std::max<std::size_t>(stack, 1024));
  std::optional<format::JsonFailure> failure;
  auto generate = [&](rapidjson::Document& handler) {
    format::TypedNumbers<rapidjson::Document> typed(handler);
    auto read = format::read_json(body, typed);
    if (!read) failure = read.error();
    return static_cast<bool>(read);
  };
  tree.Populate(generate);
  if (failure) return std::unexpected(json_failure(*failure));
  if (auto message = validate_path_subset(expression, "jsonpath")) return std::unexpected(*message);
  auto path = parse_jsonpath(trim(expression));
  if (!path) return std::unexpected("Invalid JSONPath expression: " + path.error());
  auto nodes = YORL_TRY(evaluate(*path, tree, budget));
  std::vector<std::string> values;
  values.reserve(nodes.size());
  for (const auto* node : nodes) {
    if (budget.cancelled()) return std::unexpected(std::string("Response content operation cancelled"));
    auto text = YORL_TRY(compact(*node, budget));
    values.push_back(std::move(text));
    if (auto refused = budget.take(values.back().size() + 1)) return std::unexpected(*refused);
  }
  return result_rule(std::move(values));
}

// Reads the helper's outputs back with our reader, so that they carry our number layout and
// our nesting limit.
std::expected<void, std::string> decode_outputs(std::vector<std::string>& outputs, std::vector<std::string>& into,
                                                const std::atomic<bool>* cancelled) {
  for (auto& output : outputs) {
    MemoryBody text(output, cancelled);
    format::LimitedWriter out(output.size());
    if (auto rewritten = format::rewrite_json(text, out, 0, format::Numbers::as_values); !rewritten) {
      if (rewritten.error().from_body) return std::unexpected(rewritten.error().message);
      return std::unexpected("Cannot decode jq result: " + rewritten.error().message);
    }
    into.push_back(std::move(out.bytes()));
  }
  return {};
}

// A body read by the JSON check that hands every byte, the first time it is read, on to
// the jq helper: the body is decrypted and walked once for both. A failure to send is kept
// for later (the check's own failure comes first) and stops the forwarding, not the check.
class ForwardingBody final : public BodySource {
 public:
  ForwardingBody(BodySource& body, JqSession& session) : body_(body), session_(session) {}
  std::uint64_t size() const override { return body_.size(); }
  bool cancelled() const override { return body_.cancelled(); }
  std::expected<void, std::string> read(std::uint64_t offset, std::size_t length, std::string& out) override {
    const std::size_t before = out.size();
    YORL_TRY(body_.read(offset, length, out));
    const std::uint64_t end = offset + (out.size() - before);
    // Only bytes that continue what was sent go on; a read again of earlier bytes (the
    // position of a failure) goes nowhere.
    if (!failure_ && offset <= forwarded_ && end > forwarded_) {
      const std::string_view fresh(out.data() + before + (forwarded_ - offset), end - forwarded_);
      if (auto sent = session_.send_input(fresh); !sent) {
        failure_ = sent.error();
      } else {
        forwarded_ = end;
      }
    }
    return {};
  }

  // Sends what the check did not read (nothing, for a check that reached the end).
  std::expected<void, std::string> forward_rest() {
    if (!failure_)
      YORL_TRY(for_each_window(*this, forwarded_, 1 << 20, [&](std::uint64_t, std::string_view) { return !failure_; }));
    if (failure_) return std::unexpected(*failure_);
    return {};
  }

 private:
  BodySource& body_;
  JqSession& session_;
  std::uint64_t forwarded_ = 0;
  std::optional<std::string> failure_;
};

// A jq run that may serve many NDJSON lines with one helper.
class JqQuery {
 public:
  JqQuery(std::string_view program, const QueryContext& context) : program_(program), context_(context) {}

  // Checks the input as the tree reader would (a number out of the double's range is refused
  // here as there) while the same bytes go to the helper; a body that is not JSON is
  // answered with the check's sentence and the helper is stopped.
  std::expected<QueryValue, std::string> run(BodySource& input) {
    std::optional<std::string> refused;  // the program's failure, once the body is known to be JSON
    if (!session_) {
      auto started = context_.jq.start(program_, context_.cancelled);
      if (started) {
        session_.emplace(std::move(*started));
      } else {
        refused = started.error();
      }
    }
    if (!refused) {
      if (auto begun = session_->begin_input(input.size()); !begun) {
        session_.reset();
        refused = begun.error();
      }
    }
    if (refused) {
      if (*refused == kOperationCancelled) return std::unexpected(*refused);
      if (auto checked = format::check_json(input, true); !checked)
        return std::unexpected(json_failure(checked.error()));
      return std::unexpected(*refused);
    }
    ForwardingBody forwarding(input, *session_);
    if (auto checked = format::check_json(forwarding, true); !checked) {
      session_.reset();
      return std::unexpected(json_failure(checked.error()));
    }
    auto rest = forwarding.forward_rest();
    auto outputs = rest ? session_->finish_input()
                        : std::expected<std::vector<std::string>, std::string>(std::unexpected(rest.error()));
    if (!outputs) {
      session_.reset();
      return std::unexpected(outputs.error());
    }
    std::vector<std::string> values;
    YORL_TRY(decode_outputs(*outputs, values, context_.cancelled));
    return result_rule(std::move(values));
  }

 private:
  std::string program_;
  const QueryContext& context_;
  std::optional<JqSession> session_;
};

std::expected<QueryValue, std::string> query_tree(BodySource& body, std::string_view language,
                                                  std::string_view expression, JqQuery* jq, ResultBudget& budget) {
  if (expression.size() > kExpressionLimit)
    return std::unexpected(std::string("Response query exceeds the 4 KiB expression limit"));
  if (language == "jsonpath") return query_jsonpath(body, expression, budget);
  if (language == "jq" && jq) return jq->run(body);
  // Read as the tree would be: a number out of the double's range is refused here as there.
  if (auto checked = format::check_json(body, true); !checked) return std::unexpected(json_failure(checked.error()));
  return std::unexpected(std::string("Unsupported response query language"));
}

}  // namespace

bool is_ndjson_media_type(std::string_view media_type) {
  return media_type.find("ndjson") != std::string_view::npos || media_type.find("jsonl") != std::string_view::npos ||
         media_type.find("json-lines") != std::string_view::npos;
}

std::expected<QueryValue, std::string> query_document(BodySource& body, std::string_view language,
                                                      std::string_view expression, const QueryContext& context) {
  JqQuery jq(expression, context);
  ResultBudget local(context.cancelled);
  return query_tree(body, language, expression, &jq, context.budget ? *context.budget : local);
}

std::expected<QueryValue, std::string> query_large_json(BodySource& body, std::string_view language,
                                                        std::string_view expression) {
  // The path is built first but judged only once the text has proved to be JSON, so that an
  // invalid body is reported before the query; one pass of the reader does both.
  std::optional<std::string> refusal;
  std::string path;
  const std::string_view trimmed = trim(expression);
  if (language == "jq") {
    refusal = validate_jq_subset(expression);
    if (!refusal && expression.find('|') != std::string_view::npos)
      refusal = "jq pipe operations require a full response tree above the 32 MiB parse tier";
    if (!refusal) {
      if (trimmed == ".") {
        path = "$";
      } else {
        path = "$";
        for (std::size_t i = 0; i < trimmed.size(); ++i) {
          if (trimmed.substr(i, 2) == "[]") {
            path += "[*]";
            ++i;
          } else {
            path.push_back(trimmed[i]);
          }
        }
      }
    }
  } else if (language == "jsonpath") {
    refusal = validate_path_subset(expression, "jsonpath");
    path = std::string(trimmed);
  } else {
    refusal = "Unsupported response query language";
  }
  if (!refusal && (path == "$" || path.find("..") != std::string::npos))
    refusal = "This query requires a full response tree and is unavailable above the 32 MiB parse tier";
  std::optional<StreamPath> compiled;
  if (!refusal) {
    auto built = compile_stream_path(path);
    if (!built) {
      refusal = "Invalid streaming response query: " + built.error();
    } else {
      compiled = std::move(*built);
    }
  }
  auto scanned = scan_json(body, compiled ? &*compiled : nullptr);
  if (!scanned) {
    if (scanned.error().from_body) return std::unexpected(scanned.error().message);
    if (scanned.error().json) return std::unexpected("Invalid JSON response: " + scanned.error().message);
    return std::unexpected("Large response query failed: " + scanned.error().message);
  }
  if (refusal) return std::unexpected(*refusal);
  if (scanned->count == 0) return std::unexpected(std::string(kNoMatch));
  return QueryValue{scanned->take_answer()};
}

std::expected<QueryValue, std::string> query_large_document(BodySource& body, std::string_view language,
                                                            std::string_view expression, bool ndjson,
                                                            const QueryContext& context) {
  if (expression.size() > kExpressionLimit)
    return std::unexpected(std::string("Response query exceeds the 4 KiB expression limit"));
  if (!ndjson) return query_large_json(body, language, expression);
  auto valid = YORL_TRY(format::is_valid_utf8(body));
  if (!valid) return std::unexpected(std::string("NDJSON response is not valid UTF-8"));
  JqQuery jq(expression, context);
  ResultBudget local(context.cancelled);
  ResultBudget& budget = context.budget ? *context.budget : local;
  std::vector<std::string> values;
  std::string failure;
  YORL_TRY(format::for_each_line(body, [&](std::uint64_t number, std::string_view line) {
    if (format::is_blank(line)) return true;
    MemoryBody line_body(line, context.cancelled);
    if (budget.cancelled()) {
      failure = "Response content operation cancelled";
      return false;
    }
    auto result = line.size() <= kParseTier ? query_tree(line_body, language, expression, &jq, budget)
                                            : query_large_json(line_body, language, expression);
    if (!result) {
      if (result.error() == kNoMatch) return true;
      if (budget.cancelled()) {
        failure = "Response content operation cancelled";
        return false;
      }
      failure = "NDJSON line " + std::to_string(number) + ": " + result.error();
      return false;
    }
    if (auto refused = budget.take(result->json.size() + 1)) {
      failure = *refused;
      return false;
    }
    values.push_back(std::move(result->json));
    return true;
  }));
  if (!failure.empty()) return std::unexpected(failure);
  return result_rule(std::move(values));
}

std::expected<std::string, std::string> pretty_json(const QueryValue& value, unsigned indent,
                                                    const std::atomic<bool>* cancelled) {
  MemoryBody text(value.json, cancelled);
  format::LimitedWriter out(value.json.size() * 2);
  if (auto rewritten = format::rewrite_json(text, out, indent); !rewritten)
    return std::unexpected(rewritten.error().message);
  return std::move(out.bytes());
}

}  // namespace yorl::content::query
