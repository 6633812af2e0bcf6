#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace SQLite {
class Database;
}

namespace yorl::persistence {

// Binds a finished response content (a row of `response_contents` that the response
// content store wrote) to one execution of one workspace: "ready" becomes "adopted" and the
// expiry goes, so from then on the content lives as long as its execution. Runs on the
// connection inside the caller's transaction; a failure fails the caller's whole write.
//
// A content that no longer exists is not an error (the execution keeps a reference to
// nothing). The update repeats the state and length tests of the read, so a content that
// the response worker released or changed in between is not adopted.
std::expected<void, std::string> adopt_content(SQLite::Database& connection, std::string_view workspace,
                                               std::string_view execution, std::string_view content,
                                               std::uint64_t byte_length, bool complete);

// Drops the content adopted by an execution, with its chunks (schema cascade).
std::expected<void, std::string> delete_execution_content(SQLite::Database& connection, std::string_view workspace,
                                                          std::string_view execution);

inline constexpr const char* kInvalidContentReference = "Invalid response content reference";
inline constexpr const char* kCannotDeleteContent = "Cannot delete response content";

}  // namespace yorl::persistence
