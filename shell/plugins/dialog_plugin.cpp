/*
 * Turns a page's file-dialog request, or a save request from native code, into a GTK chooser and
 * sends the user's choice back later. A page's call goes through strict decoding and size checks
 * before any GTK object exists. What the answer needs then travels as a heap object behind the
 * chooser's "response" signal, and the handler that receives it frees both that object and the
 * chooser. Native code takes a parallel path that first hops to the main thread and ends in a
 * callback instead of a responder. Neither path waits for the user: the showing function returns
 * while the dialog is still open.
 */
#include "command_arguments.h"
#include "gtk/window.h"
#include "yorl/shell/glib_ptr.h"
#include "yorl/shell/plugins.h"

#include <gtk/gtk.h>

#include <cstddef>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace yorl::shell::plugins {

namespace {

// What `open` and `save` are asked for: {title, defaultPath, directory, multiple, filters:
// [{name, extensions}]}, every member optional.
struct DialogFilter {
  std::string name;
  std::vector<std::string> extensions;
};
struct DialogOptions {
  std::string title;
  std::string default_path;
  bool directory = false;
  bool multiple = false;
  std::vector<DialogFilter> filters;
};

// A text of the options goes into a C string of GTK: one with a NUL would be cut there (a
// default path naming another file than the one asked for), and none needs more than a path's
// 4,096 bytes. A dialog shows its filters as one list.
constexpr std::size_t kMaxOptionTextBytes = 4'096;
// The limit is inclusive: 256 entries pass and 257 are refused. It holds separately for the filter
// list and for each filter's extensions.
constexpr std::size_t kMaxOptionEntries = 256;

// Counts bytes, not characters, so 4,096 two-byte letters (8,192 bytes) are refused. The key
// appears in the sentence so that the caller learns which option was wrong.
std::expected<void, std::string> check_text(std::string_view key, const std::string& text) {
  if (text.size() > kMaxOptionTextBytes) {
    return std::unexpected("`" + std::string(key) + "` is longer than " + std::to_string(kMaxOptionTextBytes) +
                           " bytes");
  }
  if (text.find('\0') != std::string::npos) return std::unexpected("`" + std::string(key) + "` contains a NUL");
  return {};
}

template <class T>
std::expected<void, std::string> check_entries(std::string_view key, const std::vector<T>& entries) {
  if (entries.size() > kMaxOptionEntries) {
    return std::unexpected("`" + std::string(key) + "` has more than " + std::to_string(kMaxOptionEntries) +
                           " entries");
  }
  return {};
}

}  // namespace

}  // namespace yorl::shell::plugins

// The specialisations sit between two halves of the plugin's namespace because they belong to
// yorl::base, yet need the option types above and must be declared before show_chooser decodes
// with them. This one comes first because the decoder of DialogOptions reads a list of
// DialogFilter.
template <>
struct yorl::base::JsonDecode<yorl::shell::plugins::DialogFilter> {
  static constexpr std::string_view expected = "struct DialogFilter";
  static std::expected<yorl::shell::plugins::DialogFilter, std::string> decode(const Json& value) {
    using namespace yorl::shell::plugins;
    auto record = YORL_TRY(RecordReader::open(value, expected, {"name", "extensions"}, Strictness::strict));
    DialogFilter out;
    std::optional<std::string> name;
    std::optional<std::vector<std::string>> extensions;
    YORL_TRY(record.optional("name", name));
    YORL_TRY(record.optional("extensions", extensions));
    // An absent name becomes empty, which show_chooser takes as "set no name".
    out.name = name.value_or("");
    out.extensions = extensions.value_or(std::vector<std::string>{});
    YORL_TRY(check_text("name", out.name));
    // The count is checked before the loop, so at most 256 extensions are examined one by one.
    YORL_TRY(check_entries("extensions", out.extensions));
    for (const std::string& extension : out.extensions) YORL_TRY(check_text("extensions", extension));
    return out;
  }
};

template <>
struct yorl::base::JsonDecode<yorl::shell::plugins::DialogOptions> {
  static constexpr std::string_view expected = "struct DialogOptions";
  static std::expected<yorl::shell::plugins::DialogOptions, std::string> decode(const Json& value) {
    using namespace yorl::shell::plugins;
    auto record = YORL_TRY(RecordReader::open(
        value, expected, {"title", "defaultPath", "directory", "multiple", "filters"}, Strictness::strict));
    std::optional<std::string> title;
    std::optional<std::string> default_path;
    std::optional<bool> directory;
    std::optional<bool> multiple;
    std::optional<std::vector<DialogFilter>> filters;
    YORL_TRY(record.optional("title", title));
    YORL_TRY(record.optional("defaultPath", default_path));
    YORL_TRY(record.optional("directory", directory));
    YORL_TRY(record.optional("multiple", multiple));
    YORL_TRY(record.optional("filters", filters));
    // The values are matched to members by position. Title and default path are both strings, and
    // the two flags are both bools, so reordering the members of DialogOptions would swap them
    // without a compile error.
    DialogOptions out{title.value_or(""), default_path.value_or(""), directory.value_or(false),
                      multiple.value_or(false), filters.value_or(std::vector<DialogFilter>{})};
    YORL_TRY(check_text("title", out.title));
    YORL_TRY(check_text("defaultPath", out.default_path));
    // Only the number of filters is checked here; the texts inside each were already checked when
    // that filter was decoded.
    YORL_TRY(check_entries("filters", out.filters));
    return out;
  }
};

namespace yorl::shell::plugins {

namespace {

// Keeps the responder alive from the command's return until the user answers. on_response takes
// ownership of it.
struct PendingDialog {
  std::shared_ptr<Responder> responder;
  bool multiple = false;
  bool save = false;
  GtkFileChooserNative* chooser = nullptr;
};

using glib::GCharPtr;
using glib::GObjectPtr;

// GLib gives null for a file without a local path, and a std::string must not be built from null,
// so such a file yields an empty string.
std::string path_of(GFile* file) {
  const GCharPtr path(g_file_get_path(file));
  return path == nullptr ? std::string() : std::string(path.get());
}

// Takes over both the pending state and the reference that show_chooser got when it made the
// chooser, so it must run only once per chooser. A response other than accept, such as cancel,
// answers null.
void on_response(GtkNativeDialog* native, int response, gpointer data) {
  std::unique_ptr<PendingDialog> pending(static_cast<PendingDialog*>(data));
  const GObjectPtr<GtkNativeDialog> owned(native);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(native);
  if (response != GTK_RESPONSE_ACCEPT) {
    pending->responder->resolve(nullptr);
  } else if (pending->multiple) {
    Json paths = Json::array();
    // The list and each item fetched from it are new references that the caller must release,
    // hence an owner for each.
    const GObjectPtr<GListModel> files(gtk_file_chooser_get_files(chooser));
    for (guint i = 0; i < g_list_model_get_n_items(files.get()); ++i) {
      const GObjectPtr<GFile> file(G_FILE(g_list_model_get_item(files.get(), i)));
      paths.push_back(path_of(file.get()));
    }
    pending->responder->resolve(std::move(paths));
  } else {
    const GObjectPtr<GFile> file(gtk_file_chooser_get_file(chooser));
    // Accepting without a file gets the same null as cancelling.
    if (file == nullptr) {
      pending->responder->resolve(nullptr);
    } else {
      pending->responder->resolve(path_of(file.get()));
    }
  }
  // Destroying closes the native dialog but does not drop our reference; `owned` does that on
  // leaving the function. It comes after the answer because the chooser is still queried above.
  gtk_native_dialog_destroy(native);
}

void show_chooser(const Invoke& invoke, bool save) {
  const std::string_view command = save ? "save" : "open";
  const auto args = CommandArguments::open(invoke, command, {"options"});
  if (!args) {
    invoke.responder->reject(args.error());
    return;
  }
  const auto asked = args->optional<DialogOptions>("options");
  if (!asked) {
    invoke.responder->reject(asked.error());
    return;
  }
  // Two layers are unwrapped: a failed decode was rejected above, while a call without "options"
  // gets the defaults.
  const DialogOptions options = asked->value_or(DialogOptions{});
  // A save ignores `directory`: {directory: true} makes `open` pick a folder, but `save` still
  // asks for a file.
  const bool directory = !save && options.directory;
  const GtkFileChooserAction action = save        ? GTK_FILE_CHOOSER_ACTION_SAVE
                                      : directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                  : GTK_FILE_CHOOSER_ACTION_OPEN;
  // Stays null when the calling window is no longer found, and the dialog then opens without a
  // parent.
  GtkWindow* parent = nullptr;
  if (Window* window = invoke.app.runtime().window(invoke.window_label)) {
    parent = gtk::native_window(*window);
  }
  GtkFileChooserNative* chooser = gtk_file_chooser_native_new(options.title.empty() ? nullptr : options.title.c_str(),
                                                              parent, action, nullptr, nullptr);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
  // `multiple` is forced off for a save. The chooser is set from this same flag, so what the user
  // can select agrees with the answer's shape, a list or a single path.
  auto* pending = new PendingDialog{invoke.responder, !save && options.multiple, save, chooser};
  gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(chooser), pending->multiple);
  for (const DialogFilter& entry : options.filters) {
    // The chooser holds its own reference to the filter, so ours can end with each pass.
    const GObjectPtr<GtkFileFilter> filter(gtk_file_filter_new());
    if (!entry.name.empty()) gtk_file_filter_set_name(filter.get(), entry.name.c_str());
    for (const std::string& extension : entry.extensions) {
      // Extensions come without a dot: "png" gives "*.png".
      const std::string pattern = "*." + extension;
      gtk_file_filter_add_pattern(filter.get(), pattern.c_str());
    }
    gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(chooser), filter.get());
  }
  const std::string& default_path = options.default_path;
  if (!default_path.empty()) {
    const GObjectPtr<GFile> file(g_file_new_for_path(default_path.c_str()));
    // For a save, "notes.txt" has no slash and is only a proposed name. This test comes before the
    // folder test, or a name equal to a folder in the working directory would open that folder.
    // "/home/me/docs", if a folder, becomes the starting folder; "/home/me/docs/a.txt" preselects
    // that file for a save and has no effect for an open.
    if (save && default_path.find('/') == std::string::npos) {
      gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(chooser), default_path.c_str());
    } else if (g_file_query_file_type(file.get(), G_FILE_QUERY_INFO_NONE, nullptr) == G_FILE_TYPE_DIRECTORY) {
      gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), file.get(), nullptr);
    } else if (save) {
      gtk_file_chooser_set_file(GTK_FILE_CHOOSER(chooser), file.get(), nullptr);
    }
  }
  // Connected before showing, so that no response can arrive without a handler. From here
  // `pending` belongs to on_response.
  g_signal_connect(chooser, "response", G_CALLBACK(on_response), pending);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

struct NativeSave {
  std::function<void(std::expected<std::optional<std::string>, std::string>)> done;
};

// Frees its state and the chooser as on_response does, but keeps three outcomes apart: no file, a
// file without a local path (an error naming its URI), and a path.
void on_native_save_response(GtkNativeDialog* native, int response, gpointer data) {
  std::unique_ptr<NativeSave> pending(static_cast<NativeSave*>(data));
  const GObjectPtr<GtkNativeDialog> owned(native);
  const GObjectPtr<GFile> file(response == GTK_RESPONSE_ACCEPT ? gtk_file_chooser_get_file(GTK_FILE_CHOOSER(native))
                                                               : nullptr);
  if (file == nullptr) {
    pending->done(std::optional<std::string>());
  } else if (const GCharPtr path(g_file_get_path(file.get())); path == nullptr) {
    const GCharPtr uri(g_file_get_uri(file.get()));
    pending->done(std::unexpected("The chosen location " + std::string(uri == nullptr ? "" : uri.get()) +
                                  " is not a local file path"));
  } else {
    pending->done(std::optional<std::string>(path.get()));
  }
  gtk_native_dialog_destroy(native);
}

#ifdef YORL_AUTOMATION
// The automation seam: the dialog's request is recorded and its answer read from files.
bool automated_save(const SaveDialogOptions& options,
                    const std::function<void(std::expected<std::optional<std::string>, std::string>)>& done) {
  const char* folder = std::getenv("YORL_AUTOMATION_SAVE_DIALOG");
  // False means `done` was not called and the real dialog must follow; true means it has already
  // been called.
  if (folder == nullptr || *folder == '\0') return false;
  Json request = {{"title", options.title}, {"fileName", options.file_name}};
  if (options.filter_name)
    request["filter"] = {{"name", *options.filter_name}, {"extensions", options.filter_extensions}};
  // The temporary stream closes at the end of this statement, so the request is completely written
  // before the answer is read.
  std::ofstream(std::string(folder) + "/request.json") << request.dump();
  std::ifstream in(std::string(folder) + "/answer");
  std::stringstream answer;
  answer << in.rdbuf();
  const std::string path = answer.str();
  // The text is used as it stands, a trailing newline included. A missing answer file reads as
  // empty and so counts as cancelled.
  done(path.empty() ? std::optional<std::string>() : std::optional<std::string>(path));
  return true;
}
#endif

}  // namespace

void show_save_dialog(AppHandle app, SaveDialogOptions options,
                      std::function<void(std::expected<std::optional<std::string>, std::string>)> done) {
  AppRuntime& runtime = app.runtime();
  // GTK may be used only from the main thread. The task owns its options and callback because the
  // caller may have returned by then, and it is mutable so that `done` can be moved out below.
  runtime.run_on_main([app, options = std::move(options), done = std::move(done)]() mutable {
#ifdef YORL_AUTOMATION
    if (automated_save(options, done)) return;
#endif
    // Native code names no window, so the first configured one is the parent if it is open.
    GtkWindow* parent = nullptr;
    const auto& windows = app.runtime().context().config.windows;
    if (!windows.empty()) {
      if (Window* window = app.runtime().window(windows.front().label)) {
        parent = gtk::native_window(*window);
      }
    }
    GtkFileChooserNative* chooser =
        gtk_file_chooser_native_new(options.title.c_str(), parent, GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
    if (options.filter_name) {
      const GObjectPtr<GtkFileFilter> filter(gtk_file_filter_new());
      gtk_file_filter_set_name(filter.get(), options.filter_name->c_str());
      for (const std::string& extension : options.filter_extensions) {
        gtk_file_filter_add_pattern(filter.get(), ("*." + extension).c_str());
      }
      gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(chooser), filter.get());
    }
    if (!options.file_name.empty())
      gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(chooser), options.file_name.c_str());
    // The callback moves to the heap to outlive this task; on_native_save_response deletes it
    // after calling it.
    auto* pending = new NativeSave{std::move(done)};
    g_signal_connect(chooser, "response", G_CALLBACK(on_native_save_response), pending);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
  });
}

// Both commands return once the chooser is shown, or once bad arguments are rejected; the user's
// choice reaches the page through the responder.
Plugin dialog() {
  Plugin plugin;
  plugin.name = "dialog";
  plugin.commands["open"] = [](const Invoke& invoke) { show_chooser(invoke, false); };
  plugin.commands["save"] = [](const Invoke& invoke) { show_chooser(invoke, true); };
  return plugin;
}

}  // namespace yorl::shell::plugins
