// The long operations on a stored body: search page by page, JSONPath and jq queries,
// formatting, and saving a body to a file. They run as jobs on the worker like every other
// store operation; the engines see the body through `StoredBody`.

#include "content/content_store.h"
#include "support/unique_fd.h"

#include "content/format/format_document.h"
#include "content/query/query.h"
#include "content/search/search.h"
#include "content/stored_body.h"
#include "security/random.h"
#include "security/utf8.h"

#include <array>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace yorl::content {

namespace {

constexpr const char* kCancelled = "Response content operation cancelled";

template <class T = void>
std::expected<T, std::string> fail(const char* message) {
  return std::unexpected<std::string>(message);
}

using Fd = support::UniqueFd;

// A new ".tmp" + six random letters or digits file in a folder, owner-only; removed again
// unless it was moved into place.
class TemporarySibling {
 public:
  TemporarySibling(int dir, std::string name, int fd) : dir_(dir), name_(std::move(name)), fd_(fd) {}
  TemporarySibling(const TemporarySibling&) = delete;
  TemporarySibling& operator=(const TemporarySibling&) = delete;
  ~TemporarySibling() {
    fd_.close();
    if (!placed_) ::unlinkat(dir_, name_.c_str(), 0);
  }
  int fd() const { return fd_.get(); }
  bool close() { return fd_.close(); }
  const std::string& name() const { return name_; }
  void placed() { placed_ = true; }

 private:
  int dir_;
  std::string name_;
  Fd fd_;
  bool placed_ = false;
};

std::optional<std::string> random_tmp_name() {
  static constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::string name = ".tmp";
  while (name.size() < 10) {
    std::array<std::uint8_t, 8> random{};
    if (!security::random_nonce_bytes(random)) return std::nullopt;
    // 62 * 4 = 248: bytes at or above it would bias the choice, so they are drawn again.
    for (const auto byte : random) {
      if (byte < 248 && name.size() < 10) name.push_back(kAlphabet[byte % kAlphabet.size()]);
    }
  }
  return name;
}

std::unique_ptr<TemporarySibling> create_temporary(int dir) {
  for (int attempt = 0; attempt < 64; ++attempt) {
    auto name = random_tmp_name();
    if (!name) return nullptr;
    const int fd = ::openat(dir, name->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) return std::make_unique<TemporarySibling>(dir, std::move(*name), fd);
    if (errno != EEXIST) return nullptr;
  }
  return nullptr;
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

bool flush(int fd) {
  while (::fsync(fd) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

std::string_view format_media_type(std::string_view syntax) {
  if (syntax == "xml") return "application/xml";
  if (syntax == "json") return "application/json";
  if (syntax == "ndjson") return "application/x-ndjson";
  return "text/plain";
}

}  // namespace

std::expected<SearchPage, std::string> ResponseContentStore::search(std::string_view id, const SearchQuery& query,
                                                                    const std::optional<std::string>& cursor,
                                                                    const std::atomic<bool>& cancelled) {
  std::optional<StoredBody> body;
  const search::BodyOpener open_body = [&]() -> std::expected<BodySource*, std::string> {
    auto ref = reference(id);
    if (!ref) return std::unexpected(ref.error());
    body.emplace(*this, ref->id, ref->byte_length);
    return &*body;
  };
  const search::Query engine_query{query.text, query.case_sensitive, query.regular_expression};
  auto page = search::search(engine_query, cursor ? std::optional<std::string_view>(*cursor) : std::nullopt,
                             open_body, cancelled);
  if (!page) return std::unexpected(page.error());
  SearchPage out;
  out.matches.reserve(page->matches.size());
  for (auto& match : page->matches) {
    out.matches.push_back(SearchMatch{match.byte_offset, match.byte_length, std::nullopt, std::move(match.snippet)});
  }
  out.next_cursor = std::move(page->next_cursor);
  out.total_known = page->total_known;
  return out;
}

std::expected<ContentOperationResult, std::string> ResponseContentStore::query(std::string_view id,
                                                                               const JsonQueryRequest& request,
                                                                               const std::atomic<bool>& cancelled) {
  auto ref = reference(id);
  if (!ref) return std::unexpected(ref.error());
  auto bytes = read_operation_content(id);
  if (!bytes) return std::unexpected(bytes.error());
  if (cancelled.load()) return fail<ContentOperationResult>(kCancelled);

  const bool ndjson = ref->media_type && query::is_ndjson_media_type(*ref->media_type);
  const query::JqRunner jq;
  const query::QueryContext context{jq, &cancelled};
  MemoryBody body(*bytes);
  auto value = ref->byte_length <= query::kParseTier && !ndjson
                   ? query::query_document(body, request.language, request.expression, context)
                   : query::query_large_document(body, request.language, request.expression, ndjson, context);
  if (!value) return std::unexpected(value.error());
  bytes->clear();
  bytes->shrink_to_fit();

  auto text = query::pretty_json(*value, 2);
  if (!text) return std::unexpected("Cannot encode response query result: " + text.error());
  if (text->size() > kInlineResultLimit) return derived_content_result(*text, "application/json");
  Json parsed = Json::parse(value->json, nullptr, false);
  if (parsed.is_discarded()) return std::unexpected<std::string>("Cannot encode response query result: invalid JSON");
  return ContentOperationResult{std::move(parsed)};
}

std::expected<ContentOperationResult, std::string> ResponseContentStore::format(std::string_view id,
                                                                                const FormatRequest& request,
                                                                                const std::atomic<bool>& cancelled) {
  auto bytes = read_operation_content(id);
  if (!bytes) return std::unexpected(bytes.error());
  if (cancelled.load()) return fail<ContentOperationResult>(kCancelled);
  MemoryBody body(*bytes);
  auto output = format::format_document(body, request.syntax, request.indent);
  if (!output) return std::unexpected(output.error());
  bytes->clear();
  bytes->shrink_to_fit();
  if (cancelled.load()) return fail<ContentOperationResult>(kCancelled);
  if (output->size() > kInlineResultLimit) return derived_content_result(*output, format_media_type(request.syntax));
  if (!security::is_valid_utf8(*output)) return fail<ContentOperationResult>("Formatted response is not valid UTF-8");
  const std::uint64_t length = output->size();
  return ContentOperationResult{ContentWindow{0, length, std::move(*output), true}};
}

std::expected<std::uint64_t, std::string> ResponseContentStore::save_to_path(std::string_view id,
                                                                             const std::filesystem::path& destination) {
  if (!valid_content_id(id)) return fail<std::uint64_t>("Invalid response content identifier");
  auto ref = reference(id);
  if (!ref) return std::unexpected(ref.error());
  if (!ref->complete) return fail<std::uint64_t>("Response content is incomplete");
  if (!destination.has_parent_path() || !destination.has_filename()) {
    return fail<std::uint64_t>("Invalid response destination");
  }
  const std::filesystem::path parent = destination.parent_path();
  const std::string target = destination.filename().string();

  Fd dir(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) return fail<std::uint64_t>("Cannot create the response destination");
  auto temporary = create_temporary(dir.get());
  if (!temporary) return fail<std::uint64_t>("Cannot create the response destination");

  std::uint64_t offset = 0;
  while (offset < ref->byte_length) {
    const std::uint64_t length = std::min(kWindowLimit, ref->byte_length - offset);
    auto window = read_plain_range(id, offset, length);
    if (!window) return std::unexpected(window.error());
    if (window->empty()) return fail<std::uint64_t>("Response content ended unexpectedly");
    if (!write_all(temporary->fd(), *window)) return fail<std::uint64_t>("Cannot write the response destination");
    offset += window->size();
  }
  if (!flush(temporary->fd()) || !temporary->close()) {
    return fail<std::uint64_t>("Cannot finish the response destination");
  }
  if (::renameat(dir.get(), temporary->name().c_str(), dir.get(), target.c_str()) != 0) {
    return fail<std::uint64_t>("Cannot replace the response destination");
  }
  temporary->placed();
  return offset;
}

}  // namespace yorl::content
