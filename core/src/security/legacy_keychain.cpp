#include "security/legacy_keychain.h"

#include <gio/gio.h>
#include <libsecret/secret.h>

#include <string>

namespace yorl::security {
namespace {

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

struct ErrorOwner {
  GError* error = nullptr;
  ~ErrorOwner() {
    if (error) g_error_free(error);
  }
};

// Whether a Secret Service currently owns its name on the session bus. Asking only for the
// owner (not starting the service by activation) keeps a machine without one from waiting
// on D-Bus time-outs.
bool secret_service_running() {
  ErrorOwner failure;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &failure.error);
  if (!bus) return false;
  GVariant* reply =
      g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                  "NameHasOwner", g_variant_new("(s)", "org.freedesktop.secrets"),
                                  G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, 2000, nullptr, nullptr);
  g_object_unref(bus);
  if (!reply) return false;
  gboolean owned = FALSE;
  g_variant_get(reply, "(b)", &owned);
  g_variant_unref(reply);
  return owned;
}

class SecretServiceKeychain final : public LegacyKeychain {
 public:
  std::expected<std::optional<SecretText>, KeychainFailure> read_password(std::string_view service,
                                                                          std::string_view account) override {
    if (!secret_service_running()) return std::optional<SecretText>{};
    const std::string service_text(service);
    const std::string account_text(account);
    ErrorOwner failure;
    gchar* password = secret_password_lookup_sync(generic_password_schema(), nullptr, &failure.error, "service",
                                                  service_text.c_str(), "account", account_text.c_str(), nullptr);
    if (failure.error) return std::unexpected(KeychainFailure::read_failed);
    if (!password) return std::optional<SecretText>{};
    std::optional<SecretText> text{SecretText(password)};
    secret_password_free(password);  // wipes the service's copy
    return text;
  }
};

}  // namespace

std::shared_ptr<LegacyKeychain> platform_keychain() { return std::make_shared<SecretServiceKeychain>(); }

}  // namespace yorl::security
