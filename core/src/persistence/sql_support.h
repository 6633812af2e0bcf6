#pragma once

// Small helpers that the record, body, history and deletion modules share for binding and
// reading SQLite values.

#include <SQLiteCpp/SQLiteCpp.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "security/secure_memory.h"

namespace yorl::persistence::sql {

inline security::ByteView blob_of(const SQLite::Column& column) {
  return {static_cast<const std::uint8_t*>(column.getBlob()), static_cast<std::size_t>(column.getBytes())};
}

// The bytes must outlive the statement's execution.
inline void bind_blob(SQLite::Statement& statement, int index, security::ByteView bytes) {
  statement.bindNoCopy(index, bytes.data(), static_cast<int>(bytes.size()));
}

inline void bind_text(SQLite::Statement& statement, int index, std::string_view text) {
  statement.bind(index, std::string(text));
}

inline void bind_optional(SQLite::Statement& statement, int index, const std::optional<std::string>& text) {
  if (text) {
    statement.bind(index, *text);
  } else {
    statement.bind(index);
  }
}

inline void bind_optional(SQLite::Statement& statement, int index, std::optional<std::int64_t> number) {
  if (number) {
    statement.bind(index, static_cast<std::int64_t>(*number));
  } else {
    statement.bind(index);
  }
}

// Runs a statement that binds the workspace as ?1 and one more text as ?2.
inline int run_pair(SQLite::Database& connection, const char* statement_text, std::string_view workspace,
                    std::string_view second) {
  SQLite::Statement statement(connection, statement_text);
  bind_text(statement, 1, workspace);
  bind_text(statement, 2, second);
  return statement.exec();
}

inline bool exists_pair(SQLite::Database& connection, const char* statement_text, std::string_view workspace,
                        std::string_view second) {
  SQLite::Statement query(connection, statement_text);
  bind_text(query, 1, workspace);
  bind_text(query, 2, second);
  return query.executeStep() && query.getColumn(0).getInt() != 0;
}

inline std::string with_table(std::string_view before, std::string_view table, std::string_view after) {
  std::string text(before);
  text += table;
  text += after;
  return text;
}

}  // namespace yorl::persistence::sql
