#pragma once

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

#include "common/temp_dir.h"
#include "content/content_store.h"
#include "runtime/runtime.h"
#include "security/fake_keychain.h"
#include "security/root_key_store.h"

namespace yorl::content::test {

namespace fs = std::filesystem;

// One application data folder with a real database and key file.
struct ContentFixture : ::testing::Test {
  yorl::testing::TempDir dir;
  fs::path database = dir / "local-state.sqlite3";
  security::PlatformRootKeyStore keys{dir / "root-key-v1", std::make_shared<yorl::testing::FakeKeychain>()};

  ResponseContentStore open(ResponseContentStore::Options options = {}) {
    auto store = ResponseContentStore::open(database, keys, std::move(options));
    if (!store) ADD_FAILURE() << store.error();
    return std::move(store.value());
  }

  // A ready body holding `bytes`.
  static std::string stored(ResponseContentStore& store, std::string_view bytes, ContentMetadata metadata = {}) {
    auto ref = store.create_staging(metadata);
    EXPECT_TRUE(ref) << ref.error();
    auto written = store.append(ref->id, bytes);
    EXPECT_TRUE(written) << written.error();
    auto finished = store.finish(ref->id);
    EXPECT_TRUE(finished) << finished.error();
    return ref->id;
  }
};

// Runs an awaitable on the async runtime and waits for its value.
template <class T>
T run(asio::awaitable<T> work) {
  // co_spawn wants a default-constructible result; an optional is one.
  auto wrapped = [](asio::awaitable<T> inner) -> asio::awaitable<std::optional<T>> {
    co_return co_await std::move(inner);
  };
  return std::move(*asio::co_spawn(runtime::executor(), wrapped(std::move(work)), asio::use_future).get());
}

}  // namespace yorl::content::test
