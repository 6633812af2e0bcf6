// Not a test of its own: the desktop end-to-end tests use this entry to put bodies into the
// store of an application data folder before the application starts (the interface has no
// way of its own to store a body of a chosen media type). It does nothing unless
// YORL_CONTENT_SEED names a JSON file [{"file", "mediaType"}, ...]; the ids of the stored
// bodies go to that file's name + ".ids.json", in order.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "content/content_store.h"
#include "persistence/schema.h"
#include "security/fake_keychain.h"
#include "security/root_key_store.h"
#include "yorl/base/json_writer.h"

namespace yorl::content::test {
namespace {

TEST(ContentSeedSeam, StoresTheBodiesTheEndToEndTestsAskFor) {
  const char* request_path = std::getenv("YORL_CONTENT_SEED");
  const char* data = std::getenv("YORL_CONTENT_SEED_DATA");
  if (request_path == nullptr || data == nullptr) GTEST_SKIP() << "only for the end-to-end tests";
  std::ifstream in(request_path);
  const auto request = base::Json::parse(in);
  std::filesystem::create_directories(data);
  const std::filesystem::path database = std::filesystem::path(data) / persistence::kDatabaseFileName;
  security::PlatformRootKeyStore keys(database.parent_path() / security::kRootKeyFileName,
                                      std::make_shared<yorl::testing::FakeKeychain>());
  auto store = ResponseContentStore::open(database, keys);
  ASSERT_TRUE(store) << store.error();
  base::Json ids = base::Json::array();
  for (const auto& entry : request) {
    std::ifstream file(entry.at("file").get<std::string>(), std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(file), {}};
    auto ref = store->create_staging({entry.at("mediaType").get<std::string>(), std::nullopt});
    ASSERT_TRUE(ref) << ref.error();
    ASSERT_TRUE(store->append(ref->id, bytes));
    ASSERT_TRUE(store->finish(ref->id));
    ids.push_back(ref->id);
  }
  std::ofstream(std::string(request_path) + ".ids.json") << ids.dump();
}

}  // namespace
}  // namespace yorl::content::test
