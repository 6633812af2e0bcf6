/*
 * Builds the context strings under which payloads are encrypted, joining the given parts unchanged
 * with fixed separators. Decryption needs exactly the string used for encryption, so altering a
 * separator or a word here makes existing rows unreadable.
 */
#include "persistence/records/associated_data.h"

namespace yorl::persistence {
namespace {

// Sums the sizes first so that the appends need no further allocation.
std::string join(std::initializer_list<std::string_view> parts) {
  std::string out;
  std::size_t size = 0;
  for (const auto part : parts) size += part.size();
  out.reserve(size);
  for (const auto part : parts) out.append(part);
  return out;
}

// Never change: every stored secret is bound to it.
constexpr std::string_view kSecretLabel = "yorl-secret-v1:";
// Stops the build if an edit changes the label's length; an edit that keeps 15 characters still
// compiles.
static_assert(kSecretLabel.size() == 15);

}  // namespace

std::string record_context(std::string_view workspace, std::string_view table, std::string_view id) {
  return join({workspace, "/", table, "/", id});
}
std::string journal_context(std::string_view workspace) { return join({workspace, "/journal"}); }
std::string kept_text_context(std::string_view workspace, std::string_view path) {
  return join({workspace, "/kept/", path});
}
std::string response_body_context(std::string_view workspace, std::string_view execution) {
  return join({workspace, "/response_bodies/", execution});
}
std::string history_summary_context(std::string_view workspace, std::string_view id) {
  return join({workspace, "/history-summary/", id});
}
std::string attachment_context(std::string_view workspace, std::string_view id) {
  return join({workspace, "/attachments/", id});
}
std::string secret_context(std::string_view reference) { return join({kSecretLabel, reference}); }

}  // namespace yorl::persistence
