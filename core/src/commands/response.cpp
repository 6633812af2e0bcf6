/*
 * Serves the page's reads, searches, formatting and saving of response bodies. Stored content is
 * reached through a worker handle taken from the shared content state: `on_worker` runs plain
 * jobs, and `cancellable` adds an operation id under which `cancel_response_content_operation` can
 * stop a running one. Both save commands ask through one installed dialog, with a cleaned file
 * name, and answer the chosen path or null when the user chose none. `save_response_body` differs
 * in that the page sends the body itself as base64 and it is written here.
 */
#include "commands/response.h"

#include "support/base64.h"
#include "support/files.h"
#include "support/json_record.h"
#include "support/unique_fd.h"
#include "support/utf8.h"
#include "yorl/base/expected.h"

#include <fcntl.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace yorl::commands::response {

namespace {

// The cancellable operations share one shape: the worker's handle, the id registered for as
// long as the job runs (finished whatever the job answers), its record as JSON.
template <class T, class Operation>
asio::awaitable<Outcome> cancellable(const shell::AppHandle& app, const Content& state, const Operations& operations,
                                     const std::string& operation_id, Operation operation) {
  // Taken before the id is registered, so a failure here leaves no registration behind.
  YORL_CO_TRY_INTO(auto handle, state->handle(app));
  // A refused registration returns before `finish` exists, so an id held by another running
  // operation is not ended by this call.
  YORL_CO_TRY_INTO(auto flag, operations->register_operation(operation_id));
  // The destructor ends the registration on success, error and exception alike. It holds
  // references, which stay valid because each caller awaits this coroutine at once and keeps the
  // arguments in its own frame.
  struct Finish {
    const Operations& operations;
    const std::string& id;
    ~Finish() { operations->finish(id); }
  } finish{operations, operation_id};
  YORL_CO_TRY_INTO(auto result, co_await operation(handle, std::move(flag)));
  co_return Answer(Json(content::to_json(result)));
}

// Guards `installed_dialog`, which may be replaced while commands are running.
std::mutex dialog_mutex;
SaveDialog installed_dialog;

asio::awaitable<SaveDialogAnswer> show_save_dialog(const shell::AppHandle& app, SaveDialogRequest request) {
  SaveDialog dialog;
  {
    // Copied under the lock and called after it is released: a mutex must not stay held across a
    // co_await, which may resume on another thread. The copy also keeps the callable alive while
    // its dialog is open.
    std::lock_guard lock(dialog_mutex);
    dialog = installed_dialog;
  }
  if (!dialog) co_return std::unexpected<std::string>("The save dialog is unavailable");
  co_return co_await dialog(app, std::move(request));
}

// Compares ranges directly, so the result does not depend on the locale and bytes of 0x80 and
// above are refused.
bool ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// The first `limit` characters of `text` that `keep` accepts.
template <class Keep>
std::string kept(std::string_view text, std::size_t limit, Keep&& keep) {
  std::string out;
  for (const char c : text) {
    // The limit counts characters kept, not characters read: "t.a-r" with limit 2 and letters only
    // gives "ta".
    if (out.size() == limit) break;
    if (keep(c)) out.push_back(c);
  }
  return out;
}

// Dots and other punctuation vanish, so ".json" gives "json" and "---" gives an empty string,
// which the callers take as no filter.
std::string filter_extension_of(std::string_view source) { return kept(source, 12, ascii_alnum); }

// Standard base64 with its closing "=" and zero leftover bits; the fault says where.
std::expected<std::vector<std::uint8_t>, std::string> decode_standard_base64(std::string_view text) {
  auto symbol = [](char c) { return ascii_alnum(c) || c == '+' || c == '/'; };
  std::size_t padding = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // Padding is only counted here; its position is judged when a later character follows it, and
    // its amount after the loop.
    if (c == '=') {
      ++padding;
      continue;
    }
    // A valid symbol after "=" is a padding fault, anything else a byte fault: "QQ=A" gives
    // invalid padding at offset 3, "QQ=!" gives invalid byte 0x21 at offset 3.
    if (padding > 0 || !symbol(c)) {
      if (padding > 0 && symbol(c)) return std::unexpected("invalid padding at offset " + std::to_string(i));
      // "0xff" and its terminator need five bytes, so the buffer has room for any byte value.
      char hex[8];
      std::snprintf(hex, sizeof hex, "0x%02x", static_cast<unsigned char>(c));
      return std::unexpected("invalid byte " + std::string(hex) + " at offset " + std::to_string(i));
    }
  }
  if (text.size() % 4 != 0) {
    return std::unexpected("invalid length " + std::to_string(text.size()) + " (not a multiple of 4)");
  }
  // The padding is known to be one run at the end, so subtracting its length gives its start:
  // "Q===" is refused at offset 1.
  if (padding > 2) return std::unexpected("invalid padding at offset " + std::to_string(text.size() - padding));
  auto decoded = support::base64_decode(text);
  // Alphabet, length and padding have passed by now, which leaves the unused bits of the last
  // symbol. In "QR==" the R is 010001 and its low four bits should be zero, so the fault is at
  // offset 4 - 2 - 1 = 1.
  if (!decoded) {
    return std::unexpected("invalid last symbol at offset " + std::to_string(text.size() - padding - 1) +
                           " (its unused bits are not zero)");
  }
  return std::move(*decoded);
}

// Creates or truncates the file and writes every byte; the operating system's text on failure.
std::expected<void, std::string> write_file(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
  // The mode is reduced by the process's umask, and O_CLOEXEC keeps the descriptor out of programs
  // the process starts.
  support::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!fd) return std::unexpected(std::string(std::strerror(errno)));
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (!support::write_all(fd.get(), text)) return std::unexpected(std::string(std::strerror(errno)));
  // Closing is checked as well, since some file systems report a failed write only then.
  if (!fd.close()) return std::unexpected(std::string(std::strerror(errno)));
  return {};
}

// The reading commands share one shape: the worker's handle, one job, its record as JSON.
template <class T, class Operation>
asio::awaitable<Outcome> on_worker(const shell::AppHandle& app, const Content& state, Operation operation) {
  YORL_CO_TRY_INTO(auto handle, state->handle(app));
  // A void job has no result to store or turn into JSON, so it needs its own branch; `if
  // constexpr` keeps the other one from being compiled for it.
  if constexpr (std::is_void_v<T>) {
    YORL_CO_TRY(co_await operation(handle));
    co_return answer_null();
  } else {
    YORL_CO_TRY_INTO(auto result, co_await operation(handle));
    co_return Answer(Json(content::to_json(result)));
  }
}

}  // namespace

// Makes a suggested name usable as a single file name: control characters go, reserved characters
// become "-", and dots at both ends and outer spaces are trimmed. "a/b:c.txt" becomes "a-b-c.txt"
// and "..notes." becomes "notes".
std::string safe_file_name(std::string_view name) {
  std::string cleaned;
  std::size_t characters = 0;
  // The limit is 180 characters of output, not bytes, so a multi-byte character is never cut in
  // half.
  for (std::size_t i = 0; i < name.size() && characters < 180;) {
    // An ill-formed sequence (an overlong form, a surrogate, a stray byte) is one U+FFFD: a
    // file name never carries bytes that only a lax decoder would read as a character.
    const support::Utf8Step step = support::decode_utf8(name, i);
    const std::string_view bytes = name.substr(i, step.length);
    const char32_t point = step.code_point;
    i += step.length;
    // C0 controls, DEL and C1 controls are dropped before counting, so they use up none of the
    // 180.
    if (point <= 0x1F || (point >= 0x7F && point <= 0x9F)) continue;
    ++characters;
    // The slashes would otherwise split the name into directories; the rest are characters Windows
    // forbids in file names.
    switch (point) {
      case '"':
      case '*':
      case '/':
      case ':':
      case '<':
      case '>':
      case '?':
      case '\\':
      case '|':
        cleaned.push_back('-');
        break;
      default:
        if (step.valid) {
          cleaned.append(bytes);
        } else {
          support::append_utf8(cleaned, support::kReplacementCharacter);
        }
    }
  }
  // A view into `cleaned`: trimming moves its ends without copying, and the result must be copied
  // into a new string before returning.
  std::string_view text = cleaned;
  while (!text.empty() && text.front() == '.') text.remove_prefix(1);
  while (!text.empty() && text.back() == '.') text.remove_suffix(1);
  text = support::trim_unicode_space(text);
  // Covers an empty name and one made only of dots, spaces or control characters.
  if (text.empty()) return "response.bin";
  return std::string(text);
}

// The filter follows the cleaned name, not the raw suggestion. "archive.tar.gz" filters on "gz";
// "README" has no dot and filters on "bin", while the suggested name stays "README".
SaveDialogRequest content_save_dialog(const SaveSuggestion& suggestion) {
  SaveDialogRequest request;
  request.title = "Save response";
  request.file_name = safe_file_name(suggestion.file_name);
  const auto dot = request.file_name.rfind('.');
  const std::string extension = filter_extension_of(
      dot == std::string::npos ? std::string_view("bin") : std::string_view(request.file_name).substr(dot + 1));
  // A name such as "data.+-" leaves no letters or digits after the dot, and the dialog then gets
  // no filter.
  if (!extension.empty()) {
    // The media type serves as the filter's label: "application/vnd.api+json" passes unchanged,
    // and one with nothing left falls back to "Response file".
    std::string label = kept(suggestion.media_type, 80,
                             [](char c) { return ascii_alnum(c) || c == '+' || c == '-' || c == '.' || c == '/'; });
    request.filter_label = label.empty() ? std::string("Response file") : std::move(label);
    request.filter_extension = extension;
  }
  return request;
}

// Here the filter comes from the caller's extension and not from the file name. A title that is
// present but empty is used as it is; the default stands in only for an absent one.
SaveDialogRequest body_save_dialog(std::string_view suggested_name, std::string_view extension,
                                   const std::optional<std::string>& dialog_title) {
  SaveDialogRequest request;
  request.title = dialog_title ? *dialog_title : std::string("Save response");
  request.file_name = safe_file_name(suggested_name);
  if (std::string filter = filter_extension_of(extension); !filter.empty()) {
    request.filter_label = "File";
    request.filter_extension = std::move(filter);
  }
  return request;
}

// Replaces the dialog for later saves; one already open goes on with its own copy. Installing an
// empty function makes later saves answer that the dialog is unavailable.
void install_save_dialog(SaveDialog dialog) {
  std::lock_guard lock(dialog_mutex);
  installed_dialog = std::move(dialog);
}

// The lambda may capture by reference because `on_worker` is awaited within this statement, while
// this coroutine's frame holds the parameters. The other commands here rely on the same.
asio::awaitable<Outcome> response_content_inspect(shell::AppHandle app, Content state, ResponseContentRef reference) {
  co_return co_await on_worker<content::ContentInfo>(
      app, state, [&](content::ResponseContentHandle& worker) { return worker.inspect(reference.id); });
}

asio::awaitable<Outcome> response_content_read_range(shell::AppHandle app, Content state, ResponseContentRef reference,
                                                     ByteRange range, std::string mode) {
  co_return co_await on_worker<content::ContentWindow>(app, state, [&](content::ResponseContentHandle& worker) {
    return worker.read_range(reference.id, range.offset, range.length, mode);
  });
}

asio::awaitable<Outcome> response_content_read_lines(shell::AppHandle app, Content state, ResponseContentRef reference,
                                                     std::optional<std::string> cursor, std::uint64_t limit) {
  co_return co_await on_worker<content::LinePage>(app, state, [&](content::ResponseContentHandle& worker) {
    return worker.read_lines(reference.id, cursor, limit);
  });
}

// The worker gets the flag registered under `operation_id`, and the id stays registered until the
// search has ended.
asio::awaitable<Outcome> response_content_search(shell::AppHandle app, Content state, Operations operations,
                                                 std::string operation_id, ResponseContentRef reference,
                                                 SearchQuery query, std::optional<std::string> cursor) {
  co_return co_await cancellable<content::SearchPage>(
      app, state, operations, operation_id, [&](content::ResponseContentHandle& worker, content::CancelFlag flag) {
        return worker.search(reference.id, query, cursor, std::move(flag));
      });
}

asio::awaitable<Outcome> response_content_query(shell::AppHandle app, Content state, Operations operations,
                                                std::string operation_id, ResponseContentRef reference,
                                                JsonQueryRequest request) {
  co_return co_await cancellable<content::ContentOperationResult>(
      app, state, operations, operation_id, [&](content::ResponseContentHandle& worker, content::CancelFlag flag) {
        return worker.query(reference.id, request, std::move(flag));
      });
}

asio::awaitable<Outcome> response_content_format(shell::AppHandle app, Content state, Operations operations,
                                                 std::string operation_id, ResponseContentRef reference,
                                                 FormatRequest request) {
  co_return co_await cancellable<content::ContentOperationResult>(
      app, state, operations, operation_id, [&](content::ResponseContentHandle& worker, content::CancelFlag flag) {
        return worker.format(reference.id, request, std::move(flag));
      });
}

asio::awaitable<Outcome> response_content_save(shell::AppHandle app, Content state, ResponseContentRef reference,
                                               SaveSuggestion suggestion) {
  YORL_CO_TRY_INTO(auto chosen, co_await show_save_dialog(app, content_save_dialog(suggestion)));
  // Closing the dialog without a choice is a normal end: null, not a rejection.
  if (!chosen) co_return answer_null();
  const std::filesystem::path path = std::move(*chosen);
  // Taken only after the user has chosen, so a cancelled save never asks for the worker.
  YORL_CO_TRY_INTO(auto handle, state->handle(app));
  YORL_CO_TRY(co_await handle.save_to_path(reference.id, path));
  co_return Answer(Json(path.string()));
}

asio::awaitable<Outcome> response_content_release(shell::AppHandle app, Content state, ResponseContentRef reference) {
  co_return co_await on_worker<void>(
      app, state, [&](content::ResponseContentHandle& worker) { return worker.release(reference.id); });
}

// An error from the registry is passed on as the rejection; otherwise the answer is null.
Outcome cancel_response_content_operation(std::string operation_id, Operations operations) {
  YORL_TRY(operations->cancel(operation_id));
  return answer_null();
}

asio::awaitable<Outcome> save_response_body(shell::AppHandle app, std::string body_base64, std::string suggested_name,
                                            std::string extension, std::optional<std::string> dialog_title) {
  // Decoded before the dialog opens, so a malformed body is refused without asking the user for a
  // path.
  auto bytes = decode_standard_base64(body_base64);
  if (!bytes) co_return std::unexpected("Cannot decode the response: " + bytes.error());
  // The dialog may stay open for long, so the encoded text is let go first. Clearing alone keeps
  // the capacity; shrinking asks for the memory back.
  body_base64.clear();
  body_base64.shrink_to_fit();
  YORL_CO_TRY_INTO(auto chosen,
                   co_await show_save_dialog(app, body_save_dialog(suggested_name, extension, dialog_title)));
  if (!chosen) co_return answer_null();
  const std::filesystem::path path = std::move(*chosen);
  // The sentence names the path as well as the system's reason, so the user can see which file
  // failed.
  if (auto written = write_file(path, *bytes); !written) {
    co_return std::unexpected("Cannot save " + path.string() + ": " + written.error());
  }
  co_return Answer(Json(path.string()));
}

}  // namespace yorl::commands::response

// The table ties the page's camelCase names to the members; a new member of `SaveSuggestion` is
// read only once it has an entry here.
std::expected<yorl::commands::response::SaveSuggestion, std::string>
yorl::base::JsonDecode<yorl::commands::response::SaveSuggestion>::decode(const yorl::base::Json& value) {
  static constexpr support::FieldTable kFields{
      support::field("fileName", &yorl::commands::response::SaveSuggestion::file_name),
      support::field("mediaType", &yorl::commands::response::SaveSuggestion::media_type),
  };
  return support::read_record(value, expected, kFields, Strictness::lenient, support::ArrayForm::whole);
}
