#include "gtk/window.h"
#include "yorl/shell/glib_ptr.h"
#include "yorl/shell/plugins.h"

#include <gtk/gtk.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>

namespace yorl::shell::plugins {

namespace {

struct PendingDialog {
  std::shared_ptr<Responder> responder;
  bool multiple = false;
  bool save = false;
  GtkFileChooserNative* chooser = nullptr;
};

std::string text_option(const Json& options, const char* key) {
  const auto it = options.find(key);
  return it != options.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool flag_option(const Json& options, const char* key) {
  const auto it = options.find(key);
  return it != options.end() && it->is_boolean() && it->get<bool>();
}

using glib::GCharPtr;
using glib::GObjectPtr;

std::string path_of(GFile* file) {
  const GCharPtr path(g_file_get_path(file));
  return path == nullptr ? std::string() : std::string(path.get());
}

void on_response(GtkNativeDialog* native, int response, gpointer data) {
  std::unique_ptr<PendingDialog> pending(static_cast<PendingDialog*>(data));
  const GObjectPtr<GtkNativeDialog> owned(native);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(native);
  if (response != GTK_RESPONSE_ACCEPT) {
    pending->responder->resolve(nullptr);
  } else if (pending->multiple) {
    Json paths = Json::array();
    const GObjectPtr<GListModel> files(gtk_file_chooser_get_files(chooser));
    for (guint i = 0; i < g_list_model_get_n_items(files.get()); ++i) {
      const GObjectPtr<GFile> file(G_FILE(g_list_model_get_item(files.get(), i)));
      paths.push_back(path_of(file.get()));
    }
    pending->responder->resolve(std::move(paths));
  } else {
    const GObjectPtr<GFile> file(gtk_file_chooser_get_file(chooser));
    if (file == nullptr) {
      pending->responder->resolve(nullptr);
    } else {
      pending->responder->resolve(path_of(file.get()));
    }
  }
  gtk_native_dialog_destroy(native);
}

void show_chooser(const Invoke& invoke, bool save) {
  const auto options_it = invoke.args.find("options");
  const Json options = options_it != invoke.args.end() && options_it->is_object() ? *options_it : Json::object();
  const bool directory = !save && flag_option(options, "directory");
  const GtkFileChooserAction action = save        ? GTK_FILE_CHOOSER_ACTION_SAVE
                                      : directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                  : GTK_FILE_CHOOSER_ACTION_OPEN;
  GtkWindow* parent = nullptr;
  if (Window* window = invoke.app.runtime().window(invoke.window_label)) {
    parent = gtk::native_window(*window);
  }
  const std::string title = text_option(options, "title");
  GtkFileChooserNative* chooser =
      gtk_file_chooser_native_new(title.empty() ? nullptr : title.c_str(), parent, action, nullptr, nullptr);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
  auto* pending = new PendingDialog{invoke.responder, !save && flag_option(options, "multiple"), save, chooser};
  gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(chooser), pending->multiple);
  if (const auto filters = options.find("filters"); filters != options.end() && filters->is_array()) {
    for (const Json& entry : *filters) {
      if (!entry.is_object()) continue;
      const GObjectPtr<GtkFileFilter> filter(gtk_file_filter_new());
      const std::string name = text_option(entry, "name");
      if (!name.empty()) gtk_file_filter_set_name(filter.get(), name.c_str());
      for (const Json& extension : entry.value("extensions", Json::array())) {
        if (!extension.is_string()) continue;
        const std::string pattern = "*." + extension.get<std::string>();
        gtk_file_filter_add_pattern(filter.get(), pattern.c_str());
      }
      gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(chooser), filter.get());
    }
  }
  const std::string default_path = text_option(options, "defaultPath");
  if (!default_path.empty()) {
    const GObjectPtr<GFile> file(g_file_new_for_path(default_path.c_str()));
    if (save && default_path.find('/') == std::string::npos) {
      gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(chooser), default_path.c_str());
    } else if (g_file_query_file_type(file.get(), G_FILE_QUERY_INFO_NONE, nullptr) == G_FILE_TYPE_DIRECTORY) {
      gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), file.get(), nullptr);
    } else if (save) {
      gtk_file_chooser_set_file(GTK_FILE_CHOOSER(chooser), file.get(), nullptr);
    }
  }
  g_signal_connect(chooser, "response", G_CALLBACK(on_response), pending);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

struct NativeSave {
  std::function<void(std::expected<std::optional<std::string>, std::string>)> done;
};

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
  if (folder == nullptr || *folder == '\0') return false;
  Json request = {{"title", options.title}, {"fileName", options.file_name}};
  if (options.filter_name)
    request["filter"] = {{"name", *options.filter_name}, {"extensions", options.filter_extensions}};
  std::ofstream(std::string(folder) + "/request.json") << request.dump();
  std::ifstream in(std::string(folder) + "/answer");
  std::stringstream answer;
  answer << in.rdbuf();
  const std::string path = answer.str();
  done(path.empty() ? std::optional<std::string>() : std::optional<std::string>(path));
  return true;
}
#endif

}  // namespace

void show_save_dialog(AppHandle app, SaveDialogOptions options,
                      std::function<void(std::expected<std::optional<std::string>, std::string>)> done) {
  AppRuntime& runtime = app.runtime();
  runtime.run_on_main([app, options = std::move(options), done = std::move(done)]() mutable {
#ifdef YORL_AUTOMATION
    if (automated_save(options, done)) return;
#endif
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
    auto* pending = new NativeSave{std::move(done)};
    g_signal_connect(chooser, "response", G_CALLBACK(on_native_save_response), pending);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
  });
}

Plugin dialog() {
  Plugin plugin;
  plugin.name = "dialog";
  plugin.commands["open"] = [](const Invoke& invoke) { show_chooser(invoke, false); };
  plugin.commands["save"] = [](const Invoke& invoke) { show_chooser(invoke, true); };
  return plugin;
}

}  // namespace yorl::shell::plugins
