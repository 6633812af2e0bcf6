// The desktop's services that the core is handed rather than calling itself: the Secret
// Service keychain (libsecret over D-Bus) and opening folders with the default application.

#include "desktop_services.h"

#include "yorl/shell/glib_ptr.h"

#include <gio/gio.h>
#include <libsecret/secret.h>

#include <memory>
#include <string>

namespace yorl::desktop {
namespace {

using security::KeychainFailure;
using security::SecretText;
using shell::glib::GCharPtr;
using shell::glib::GErrorPtr;
using shell::glib::GObjectPtr;
using shell::glib::GVariantPtr;

// Items are found by the two attributes that name a generic password: its service and
// its account. The schema name is not matched, so items stored by other tools under the
// same attributes are found too.
const SecretSchema* generic_password_schema() {
  static const SecretSchema schema = {"app.yorl.GenericPassword",
                                      SECRET_SCHEMA_DONT_MATCH_NAME,
                                      {
                                          {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                          {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
                                      },
                                      0,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr};
  return &schema;
}

// Whether a Secret Service currently owns its name on the session bus. Asking only for the
// owner (not starting the service by activation) keeps a machine without one from waiting
// on D-Bus time-outs.
bool secret_service_running() {
  GErrorPtr failure;
  const GObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, failure.out()));
  if (!bus) return false;
  const GVariantPtr reply(
      g_dbus_connection_call_sync(bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                  "NameHasOwner", g_variant_new("(s)", "org.freedesktop.secrets"),
                                  G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, 2000, nullptr, nullptr));
  if (!reply) return false;
  gboolean owned = FALSE;
  g_variant_get(reply.get(), "(b)", &owned);
  return owned;
}

class SecretServiceKeychain final : public security::LegacyKeychain {
 public:
  std::expected<std::optional<SecretText>, KeychainFailure> read_password(std::string_view service,
                                                                          std::string_view account) override {
    if (!secret_service_running()) return std::optional<SecretText>{};
    const std::string service_text(service);
    const std::string account_text(account);
    GErrorPtr failure;
    gchar* password = secret_password_lookup_sync(generic_password_schema(), nullptr, failure.out(), "service",
                                                  service_text.c_str(), "account", account_text.c_str(), nullptr);
    if (failure) return std::unexpected(KeychainFailure::read_failed);
    if (!password) return std::optional<SecretText>{};
    std::optional<SecretText> text{SecretText(password)};
    secret_password_free(password);  // wipes the service's copy
    return text;
  }
};

}  // namespace

std::shared_ptr<security::LegacyKeychain> secret_service_keychain() {
  return std::make_shared<SecretServiceKeychain>();
}

persistence::runtime::FolderOpener folder_opener(shell::plugins::UrlLauncher launch) {
  return [launch = std::move(launch)](const std::filesystem::path& folder) -> std::expected<void, std::string> {
    // The path goes to the launcher as a file URI, an argument of the launch: no shell sees it.
    const GCharPtr uri(g_filename_to_uri(folder.c_str(), nullptr, nullptr));
    if (!uri) return std::unexpected(std::string("Cannot open project folder"));
    if (!launch(uri.get())) return std::unexpected(std::string("Cannot open project folder"));
    return {};
  };
}

}  // namespace yorl::desktop
