#pragma once

// Propagating failures of `std::expected<T, std::string>`.

#include <expected>
#include <utility>

// Evaluates `expr`, a std::expected, once; when it holds an error, returns that error from
// the enclosing function (whose own std::expected may have another value type). A temporary's
// error is moved out, a named result's is copied. Not for coroutines.
//
//   YORL_TRY(record->required("id", out.id));
#define YORL_TRY(...)                                                                             \
  do {                                                                                            \
    if (auto&& yorl_try_result_ = (__VA_ARGS__); !yorl_try_result_) {                             \
      return std::unexpected(std::forward<decltype(yorl_try_result_)>(yorl_try_result_).error()); \
    }                                                                                             \
  } while (false)
