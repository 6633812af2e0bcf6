#pragma once

// Failure as a value: `std::expected<T, std::string>` carries the one sentence the user reads.

#include <expected>
#include <string>
#include <utility>

// `YORL_TRY(expr)` evaluates `expr`, a std::expected, once. When it holds an error, the
// enclosing function returns that error (its own std::expected may have another value type);
// otherwise the expression gives back the value, so a step that yields something reads as
//
//   auto record = YORL_TRY(RecordReader::open(value, expected, fields, Strictness::strict));
//   YORL_TRY(record.required("id", out.id));
//
// A temporary's value and error are moved out, a named result's are copied. It is a statement
// expression (GCC and Clang), because the early return needs a statement inside an expression.
#define YORL_TRY(...)                                                                                                  \
  ({                                                                                                                   \
    auto&& yorl_try_result_ = (__VA_ARGS__);                                                                           \
    if (!yorl_try_result_) return std::unexpected(std::forward<decltype(yorl_try_result_)>(yorl_try_result_).error()); \
    *std::forward<decltype(yorl_try_result_)>(yorl_try_result_);                                                       \
  })

// The forms for coroutines, where the error leaves by `co_return`. GCC 12 cannot compile a
// `co_await` inside a statement expression, so these are statements: `YORL_CO_TRY(expr);`
// for a step whose value is not needed, and `YORL_CO_TRY_INTO(auto name, expr);`, which
// declares (or assigns) `name` with the value.
//
//   YORL_CO_TRY_INTO(auto staging, co_await content.create_staging(std::move(metadata)));
#define YORL_CO_TRY(...)                                                                             \
  do {                                                                                               \
    if (auto&& yorl_try_result_ = (__VA_ARGS__); !yorl_try_result_) {                                \
      co_return std::unexpected(std::forward<decltype(yorl_try_result_)>(yorl_try_result_).error()); \
    }                                                                                                \
  } while (false)
#define YORL_CO_TRY_INTO(target, ...) YORL_CO_TRY_INTO_(target, YORL_TRY_NAME_(yorl_try_result_, __LINE__), __VA_ARGS__)
#define YORL_CO_TRY_INTO_(target, result, ...)                                            \
  auto&& result = (__VA_ARGS__);                                                          \
  if (!result) co_return std::unexpected(std::forward<decltype(result)>(result).error()); \
  target = *std::forward<decltype(result)>(result)
#define YORL_TRY_NAME_(prefix, line) YORL_TRY_CONCAT_(prefix, line)
#define YORL_TRY_CONCAT_(prefix, line) prefix##line

namespace yorl::base {

// The failure of a step whose result is `std::expected<T, std::string>`, for any T.
inline std::unexpected<std::string> fail(std::string message) { return std::unexpected(std::move(message)); }

}  // namespace yorl::base
