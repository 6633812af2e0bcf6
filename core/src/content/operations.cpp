// The long operations on a stored body: search page by page, JSONPath and jq queries,
// formatting, and saving a body to a file. They run as jobs on the worker like every other
// store operation; the engines see the body through `StoredBody`.

#include "content/content_store.h"
#include "support/files.h"
#include "support/unique_fd.h"

#include "content/format/format_document.h"
#include "content/query/query.h"
#include "content/search/search.h"
#include "content/stored_body.h"
#include "security/random.h"
#include "support/utf8.h"
#include "yorl/base/expected.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <array>
#include <cerrno>

namespace yorl::content {

namespace {

// These functions are the store's side of search, query, format and save. Each turns a content id
// into a stored reference, hands the body to an engine (or copies it out window by window), and
// wraps what comes back. Query and format share an ending: a result above kInlineResultLimit goes
// through derived_content_result, a smaller one is returned inline. Search, query and format take
// the caller's cancel flag; save_to_path takes none and runs until it is done or fails.
constexpr const char* kCancelled = kOperationCancelled;

using base::fail;

using Fd = support::UniqueFd;

// Gives the label for formatted output that is too large to return inline. A syntax outside the
// three listed falls back to text/plain, so an unknown name is not an error here.
std::string_view format_media_type(std::string_view syntax) {
  if (syntax == "xml") return "application/xml";
  if (syntax == "json") return "application/json";
  if (syntax == "ndjson") return "application/x-ndjson";
  return "text/plain";
}

}  // namespace

// Passes the engine a callback instead of an open body, so the id is looked up only when the
// engine calls it. An unknown id therefore shows up as an error returned through the engine.
std::expected<SearchPage, std::string> ResponseContentStore::search(std::string_view id, const SearchQuery& query,
                                                                    const std::optional<std::string>& cursor,
                                                                    const std::atomic<bool>& cancelled) {
  // Must outlive the engine call, because open_body returns a pointer into this optional. Calling
  // open_body again replaces the body in place and ends the earlier one.
  std::optional<StoredBody> body;
  const search::BodyOpener open_body = [&]() -> std::expected<BodySource*, std::string> {
    auto ref = YORL_TRY(reference(id));
    body.emplace(*this, ref.id, ref.byte_length);
    return &*body;
  };
  const search::Query engine_query{query.text, query.case_sensitive, query.regular_expression};
  auto page = YORL_TRY(search::search(engine_query, cursor ? std::optional<std::string_view>(*cursor) : std::nullopt,
                                      open_body, cancelled));
  SearchPage out;
  out.matches.reserve(page.matches.size());
  for (auto& match : page.matches) {
    out.matches.push_back(SearchMatch{match.byte_offset, match.byte_length, std::nullopt, std::move(match.snippet)});
  }
  out.next_cursor = std::move(page.next_cursor);
  out.total_known = page.total_known;
  return out;
}

// Runs the expression, renders the value with an indent of 2, and uses the size of that rendered
// text to choose between an inline and a derived result.
std::expected<ContentOperationResult, std::string> ResponseContentStore::query(std::string_view id,
                                                                               const JsonQueryRequest& request,
                                                                               const std::atomic<bool>& cancelled) {
  auto ref = YORL_TRY(reference(id));
  // A query cancelled before it starts decrypts nothing; while it runs, every window it
  // reads looks at the flag again (and the jq helper is killed on it).
  if (cancelled.load()) return fail(kCancelled);

  const bool ndjson = ref.media_type && query::is_ndjson_media_type(*ref.media_type);
  const query::JqRunner jq;
  query::ResultBudget budget(&cancelled);
  const query::QueryContext context{jq, &cancelled, &budget};
  StoredBody body(*this, ref.id, ref.byte_length, &cancelled);
  // A body of exactly kParseTier bytes still goes to query_document. NDJSON takes the other path
  // whatever its size, since it is a sequence of documents and not one.
  auto value = YORL_TRY(ref.byte_length <= query::kParseTier && !ndjson
                            ? query::query_document(body, request.language, request.expression, context)
                            : query::query_large_document(body, request.language, request.expression, ndjson, context));
  // The flag may have been set while the engine was finishing, so a completed value is still
  // dropped here.
  if (cancelled.load()) return fail(kCancelled);

  auto text = query::pretty_json(value, 2, &cancelled);
  // Rendering can fail because of the cancel itself. Testing the flag first reports the
  // cancellation and not an encoding error.
  if (!text && cancelled.load()) return fail(kCancelled);
  if (!text) return std::unexpected("Cannot encode response query result: " + text.error());
  if (text->size() > kInlineResultLimit) return derived_content_result(*text, "application/json");
  // The inline answer is parsed from the compact value, not from the indented text. With
  // exceptions turned off, malformed JSON comes back as a discarded value, which the next line
  // turns into an error.
  Json parsed = Json::parse(value.json, nullptr, false);
  if (parsed.is_discarded()) return std::unexpected<std::string>("Cannot encode response query result: invalid JSON");
  return ContentOperationResult{std::move(parsed)};
}

std::expected<ContentOperationResult, std::string> ResponseContentStore::format(std::string_view id,
                                                                                const FormatRequest& request,
                                                                                const std::atomic<bool>& cancelled) {
  auto ref = YORL_TRY(reference(id));
  // Formatting reads the body window by window, so memory is the output and one window, and
  // a cancel is seen at the next window (a cancelled format decrypts nothing).
  if (cancelled.load()) return fail(kCancelled);
  StoredBody body(*this, ref.id, ref.byte_length, &cancelled);
  auto output = YORL_TRY(format::format_document(body, request.syntax, request.indent));
  if (cancelled.load()) return fail(kCancelled);
  if (output.size() > kInlineResultLimit) return derived_content_result(output, format_media_type(request.syntax));
  // An inline answer is handed over as text, so bytes that do not form valid UTF-8 fail the
  // operation.
  if (!support::is_valid_utf8(output)) return fail("Formatted response is not valid UTF-8");
  const std::uint64_t length = output.size();
  // The string lives on inside the result, so spare capacity left from building the output is
  // given back first.
  output.shrink_to_fit();
  return ContentOperationResult{ContentWindow{0, length, std::move(output), true}};
}

// Copies the body into a temporary file beside the destination and then renames it over the
// target, so a failed copy leaves an existing file as it was. Returns the number of bytes written.
std::expected<std::uint64_t, std::string> ResponseContentStore::save_to_path(std::string_view id,
                                                                             const std::filesystem::path& destination) {
  if (!valid_content_id(id)) return fail("Invalid response content identifier");
  auto ref = YORL_TRY(reference(id));
  if (!ref.complete) return fail("Response content is incomplete");
  // Both parts are needed below: the parent is opened as a directory and the file name is the
  // rename target. A bare "body.json" has no parent and "/tmp/" has no file name, so both are
  // refused.
  if (!destination.has_parent_path() || !destination.has_filename()) {
    return fail("Invalid response destination");
  }
  const std::filesystem::path parent = destination.parent_path();
  const std::string target = destination.filename().string();

  // The temporary file and the rename both go through this descriptor, so they stay in one
  // directory even if its path is renamed during the copy.
  Fd dir(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) return fail("Cannot create the response destination");
  auto temporary = support::TemporarySibling::create(dir.get());
  if (!temporary) return fail("Cannot create the response destination");

  std::uint64_t offset = 0;
  while (offset < ref.byte_length) {
    const std::uint64_t length = std::min(kWindowLimit, ref.byte_length - offset);
    auto window = YORL_TRY(read_plain_range(id, offset, length));
    // An empty window before the end would leave offset unchanged and loop forever, so it counts
    // as a failure.
    if (window.empty()) return fail("Response content ended unexpectedly");
    if (!support::write_all(temporary->fd(), window)) return fail("Cannot write the response destination");
    // Advances by what was read, not by what was asked for, so a short window only means another
    // round.
    offset += window.size();
  }
  // Has to come before the rename: a write error that appears only at flush or close is then
  // caught while the old destination is still in place.
  if (!support::flush_file(temporary->fd()) || !temporary->close()) {
    return fail("Cannot finish the response destination");
  }
  if (::renameat(dir.get(), temporary->name().c_str(), dir.get(), target.c_str()) != 0) {
    return fail("Cannot replace the response destination");
  }
  // Reached only when the rename succeeded; every earlier return leaves the temporary unplaced.
  temporary->placed();
  return offset;
}

}  // namespace yorl::content
