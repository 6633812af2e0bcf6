#pragma once

// Small helpers that the record, body, history, deletion and content modules share for
// calling SQLite and for binding and reading its values.

#include <SQLiteCpp/SQLiteCpp.h>

#include <cstdint>
#include <exception>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "persistence/schema.h"
#include "security/secure_memory.h"

namespace yorl::persistence::sql {

namespace detail {
template <class T>
struct Answer {
  using type = std::expected<T, std::string>;
};
template <class T>
struct Answer<std::expected<T, std::string>> {
  using type = std::expected<T, std::string>;
};
}  // namespace detail

// Runs `body`, which calls SQLite, and answers what it answers (a std::expected, a value or
// nothing) as a std::expected. SQLiteCpp reports every failure (a failed statement, a busy
// or damaged file, a broken constraint) by throwing; whatever `body` throws becomes the
// product's sentence `failure`. SQLite's own text never reaches the user: it can quote SQL
// and stored values, and names nothing a user can act on.
template <class Body>
auto call(const char* failure, Body&& body) -> typename detail::Answer<std::invoke_result_t<Body&>>::type {
  using Result = std::invoke_result_t<Body&>;
  try {
    if constexpr (std::is_void_v<Result>) {
      body();
      return {};
    } else {
      return body();
    }
  } catch (const std::exception&) {
    return std::unexpected(std::string(failure));
  }
}

// The same with the store's sentence, "Local database operation failed".
template <class Body>
auto call(Body&& body) {
  return call(kLocalDatabaseFailed, std::forward<Body>(body));
}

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
