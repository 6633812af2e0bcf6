#pragma once

// Response-content commands: stored bodies read, searched, queried, formatted, saved.

#include "commands/arguments.h"
#include "commands/outcome.h"
#include "content/contracts.h"
#include "content/operations_state.h"
#include "content/worker.h"
#include "runtime/runtime.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace yorl::commands::response {

using Content = std::shared_ptr<yorl::content::ResponseContentState>;
using Operations = std::shared_ptr<yorl::content::ContentOperationState>;
using content::ByteRange;
using content::FormatRequest;
using content::JsonQueryRequest;
using content::ResponseContentRef;
using content::SearchQuery;

// What the save dialog proposes for a stored body.
struct SaveSuggestion {
  std::string file_name;
  std::string media_type;
  bool operator==(const SaveSuggestion&) const = default;
};

// The file name with control characters dropped, the characters " * / : < > ? \ | made
// "-", cut to 180 characters, dots and then white space trimmed from both ends;
// "response.bin" when nothing is left.
std::string safe_file_name(std::string_view name);

// What a save dialog is asked to show: a title, a proposed name and at most one filter of
// one extension.
struct SaveDialogRequest {
  std::string title;
  std::string file_name;
  std::optional<std::string> filter_label;
  std::optional<std::string> filter_extension;
  bool operator==(const SaveDialogRequest&) const = default;
};

// The dialog settings of the two save commands.
SaveDialogRequest content_save_dialog(const SaveSuggestion& suggestion);
SaveDialogRequest body_save_dialog(std::string_view suggested_name, std::string_view extension,
                                   const std::optional<std::string>& dialog_title);

// The chosen local path, nothing when the user cancelled, or the shell's sentence for a
// location that is not a local path.
using SaveDialogAnswer = std::expected<std::optional<std::filesystem::path>, std::string>;
using SaveDialog = std::function<asio::awaitable<SaveDialogAnswer>(shell::AppHandle, SaveDialogRequest)>;

// The dialog both save commands show. The application installs the shell's native dialog at
// start-up; tests install their own. Without one, saving answers "The save dialog is
// unavailable".
void install_save_dialog(SaveDialog dialog);

asio::awaitable<Outcome> response_content_inspect(shell::AppHandle app, Content state, ResponseContentRef reference);
asio::awaitable<Outcome> response_content_read_range(shell::AppHandle app, Content state, ResponseContentRef reference,
                                                     ByteRange range, std::string mode);
asio::awaitable<Outcome> response_content_read_lines(shell::AppHandle app, Content state, ResponseContentRef reference,
                                                     std::optional<std::string> cursor, std::uint64_t limit);
asio::awaitable<Outcome> response_content_search(shell::AppHandle app, Content state, Operations operations,
                                                 std::string operation_id, ResponseContentRef reference,
                                                 SearchQuery query, std::optional<std::string> cursor);
asio::awaitable<Outcome> response_content_query(shell::AppHandle app, Content state, Operations operations,
                                                std::string operation_id, ResponseContentRef reference,
                                                JsonQueryRequest request);
asio::awaitable<Outcome> response_content_format(shell::AppHandle app, Content state, Operations operations,
                                                 std::string operation_id, ResponseContentRef reference,
                                                 FormatRequest request);
asio::awaitable<Outcome> response_content_save(shell::AppHandle app, Content state, ResponseContentRef reference,
                                               SaveSuggestion suggestion);
asio::awaitable<Outcome> response_content_release(shell::AppHandle app, Content state, ResponseContentRef reference);
// Sets the flag of a running operation, or leaves a cancelled mark that a later
// registration of the id adopts; never waits for the worker.
Outcome cancel_response_content_operation(std::string operation_id, Operations operations);
asio::awaitable<Outcome> save_response_body(shell::AppHandle app, std::string body_base64, std::string suggested_name,
                                            std::string extension, std::optional<std::string> dialog_title);

}  // namespace yorl::commands::response

template <>
struct yorl::base::JsonDecode<yorl::commands::response::SaveSuggestion> {
  static constexpr std::string_view expected = "struct SaveSuggestion";
  static std::expected<yorl::commands::response::SaveSuggestion, std::string> decode(const yorl::base::Json& value);
};
