#pragma once

#include <string>
#include <string_view>

namespace yorl::persistence {

// The texts that bind each encrypted value to its place. They are part of the stored
// format: a value copied to another row, table or workspace does not decrypt there.

// A record row: "{workspace}/{table}/{id}".
std::string record_context(std::string_view workspace, std::string_view table, std::string_view id);
// A workspace's pending commit: "{workspace}/journal".
std::string journal_context(std::string_view workspace);
// A text a save kept for a project file another program had changed: "{workspace}/kept/{path}".
std::string kept_text_context(std::string_view workspace, std::string_view path);
// An execution's stored response body: "{workspace}/response_bodies/{execution}".
std::string response_body_context(std::string_view workspace, std::string_view execution);
// An execution's history summary: "{workspace}/history-summary/{id}".
std::string history_summary_context(std::string_view workspace, std::string_view id);
// A history attachment; the same text as the `attachments` record of that id, so payloads
// move between the two tables unchanged: "{workspace}/attachments/{id}".
std::string attachment_context(std::string_view workspace, std::string_view id);
// A secret: a fixed 15-character label followed by the reference.
std::string secret_context(std::string_view reference);

}  // namespace yorl::persistence
