#pragma once

// Runs an importer coroutine on the runtime and waits for its answer.

#include "runtime/runtime.h"

#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

#include <optional>

namespace yorl::importing::test {

template <class T>
T run(asio::awaitable<T> work) {
  auto wrapped = [](asio::awaitable<T> inner) -> asio::awaitable<std::optional<T>> {
    co_return co_await std::move(inner);
  };
  return std::move(*asio::co_spawn(runtime::executor(), wrapped(std::move(work)), asio::use_future).get());
}

}  // namespace yorl::importing::test
