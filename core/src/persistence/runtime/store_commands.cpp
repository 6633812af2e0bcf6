/*
 * Connects the secret, attachment and history commands to the local store. Each function wraps one
 * store call in a lambda and hands it to with_storage, which supplies the RuntimeStorage that the
 * lambda works on and whose answer becomes the function's own. The template argument names the
 * success type, and failures travel as the string side of std::expected. Only the history list is
 * reshaped here, from the store's items into JSON.
 */
#include "persistence/runtime/store_commands.h"

#include "security/secret_json.h"
#include "yorl/base/expected.h"

namespace yorl::persistence::runtime {

namespace {

// Overwrites a text's whole buffer when it goes out of scope, on every path out.
class WipeOnExit {
 public:
  explicit WipeOnExit(std::string& text) : text_(text) {}
  WipeOnExit(const WipeOnExit&) = delete;
  WipeOnExit& operator=(const WipeOnExit&) = delete;
  ~WipeOnExit() { security::wipe(text_); }

 private:
  // A reference, not a copy: the wipe has to reach the caller's own buffer, so the string must
  // outlive this guard.
  std::string& text_;
};

}  // namespace

std::expected<std::optional<std::string>, std::string> secure_get(const shell::AppHandle& app,
                                                                  const std::shared_ptr<PersistenceState>& state,
                                                                  std::string_view reference) {
  return with_storage<std::optional<std::string>>(
      app, state, [&](RuntimeStorage& storage) { return storage.store.get_secret(reference); });
}

std::expected<void, std::string> secure_set(const shell::AppHandle& app, const std::shared_ptr<PersistenceState>& state,
                                            std::string_view reference, std::string& value) {
  // Declared ahead of the store call so that its destructor runs after the call has finished. The
  // lambda reads the same string by reference, and an earlier wipe would store an empty value,
  // which means deletion.
  const WipeOnExit wipe(value);
  return with_storage<void>(app, state,
                            [&](RuntimeStorage& storage) { return storage.store.set_secret(reference, value); });
}

std::expected<void, std::string> secure_delete(const shell::AppHandle& app,
                                               const std::shared_ptr<PersistenceState>& state,
                                               std::string_view reference) {
  return with_storage<void>(app, state,
                            [&](RuntimeStorage& storage) { return storage.store.delete_secret(reference); });
}

std::expected<bool, std::string> secure_exists(const shell::AppHandle& app,
                                               const std::shared_ptr<PersistenceState>& state,
                                               std::string_view reference) {
  return with_storage<bool>(app, state,
                            [&](RuntimeStorage& storage) { return storage.store.secret_exists(reference); });
}

std::expected<LocalAttachment, std::string> read_attachment(const shell::AppHandle& app,
                                                            const std::shared_ptr<PersistenceState>& state,
                                                            std::string_view workspace_id,
                                                            std::string_view attachment_id) {
  if (!valid_workspace_id(workspace_id)) return std::unexpected(kInvalidWorkspaceId);
  // Counted in UTF-8 bytes, not characters.
  if (attachment_id.empty() || attachment_id.size() > kMaxAttachmentIdBytes) {
    // For example, 80 two-byte characters fill the 160 bytes exactly and pass, while 81 of them
    // make 162 bytes and are refused.
    return std::unexpected(kInvalidAttachmentId);
  }
  return with_storage<LocalAttachment>(
      app, state, [&](RuntimeStorage& storage) { return storage.store.read_attachment(workspace_id, attachment_id); });
}

std::expected<HistoryAnswer, std::string> request_history(const shell::AppHandle& app,
                                                          const std::shared_ptr<PersistenceState>& state,
                                                          std::string_view id, const Json& action) {
  // Only the workspace identifier is judged here; the action goes to the store unread.
  if (!valid_workspace_id(id)) return std::unexpected(kInvalidWorkspaceId);
  return with_storage<HistoryAnswer>(
      app, state, [&](RuntimeStorage& storage) { return storage.store.request_history(id, action); });
}

std::expected<Json, std::string> list_request_history(const shell::AppHandle& app,
                                                      const std::shared_ptr<PersistenceState>& state,
                                                      std::string_view id, std::string_view document,
                                                      std::int64_t before, std::uint32_t limit) {
  // The return type is spelled out because the body leaves in two ways: YORL_TRY returns the
  // store's error, and the end returns a Json.
  return with_storage<Json>(app, state, [&](RuntimeStorage& storage) -> std::expected<Json, std::string> {
    auto items = YORL_TRY(storage.store.history(id, document, before, limit));
    // Starting from an array makes an empty history answer [] instead of null.
    Json list = Json::array();
    for (const auto& item : items) {
      Json entry = Json::object();
      entry["id"] = item.id;
      entry["startedAt"] = item.started_at;
      // The key is written in either case, so a reader finds null and not a missing field. A
      // stored status of 200 gives 200.
      entry["status"] = item.status ? Json(*item.status) : Json(nullptr);
      list.push_back(std::move(entry));
    }
    return list;
  });
}

}  // namespace yorl::persistence::runtime
