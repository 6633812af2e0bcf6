#pragma once

// The secret, attachment and history commands: the bodies behind `secure_get`,
// `secure_set`, `secure_delete`, `secure_exists`, `read_local_attachment`,
// `request_history` and `list_request_history`. Each takes the persistence lock through
// `with_storage` for its one store operation and releases it before answering; arguments
// that can be judged without the store are judged before the lock, so they never open it.
//
// `secure_get` and `read_attachment` are also called as functions: trace lookups read
// integration credentials from a blocking-pool thread, and request-body staging reads a
// stored attachment from its task.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "persistence/runtime/persistence_state.h"

namespace yorl::persistence::runtime {

inline constexpr const char* kInvalidAttachmentId = "Invalid local attachment identifier";
inline constexpr std::size_t kMaxAttachmentIdBytes = 160;

// The secret's text, nothing when none is stored under the reference, or a sentence.
std::expected<std::optional<std::string>, std::string> secure_get(const shell::AppHandle& app,
                                                                  const std::shared_ptr<PersistenceState>& state,
                                                                  std::string_view reference);
// Stores (an empty value deletes). The caller's value is overwritten and emptied before
// this returns, whatever the outcome.
std::expected<void, std::string> secure_set(const shell::AppHandle& app, const std::shared_ptr<PersistenceState>& state,
                                            std::string_view reference, std::string& value);
std::expected<void, std::string> secure_delete(const shell::AppHandle& app,
                                               const std::shared_ptr<PersistenceState>& state,
                                               std::string_view reference);
std::expected<bool, std::string> secure_exists(const shell::AppHandle& app,
                                               const std::shared_ptr<PersistenceState>& state,
                                               std::string_view reference);

// The stored attachment of the workspace, from its request attachments or its history
// attachments. The workspace identifier is tested first, then the attachment identifier
// (1 to 160 bytes), both before the lock.
std::expected<LocalAttachment, std::string> read_attachment(const shell::AppHandle& app,
                                                            const std::shared_ptr<PersistenceState>& state,
                                                            std::string_view workspace_id,
                                                            std::string_view attachment_id);

// One history operation of the workspace; the identifier is tested before the lock. Runs
// on whatever thread calls it: the command hands it to the blocking pool.
std::expected<HistoryAnswer, std::string> request_history(const shell::AppHandle& app,
                                                          const std::shared_ptr<PersistenceState>& state,
                                                          std::string_view id, const Json& action);

// [{"id", "startedAt", "status"}] of one document, newest first (status null for an
// execution that ended without one). Identifiers go to the query as they are.
std::expected<Json, std::string> list_request_history(const shell::AppHandle& app,
                                                      const std::shared_ptr<PersistenceState>& state,
                                                      std::string_view id, std::string_view document,
                                                      std::int64_t before, std::uint32_t limit);

}  // namespace yorl::persistence::runtime
