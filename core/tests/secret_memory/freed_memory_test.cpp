// Secrets must not stay behind in freed memory. This executable replaces the global
// operator new and delete: while a scan is armed, every block handed back is searched for a
// marker text before it is freed.
#include <gtest/gtest.h>
#include <malloc.h>
#include <string.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <random>

#include "observability/credentials.h"
#include "persistence/records_fixture.h"
#include "security/secret_json.h"

namespace {

std::atomic<bool> armed{false};
std::atomic<int> hits{0};
char marker[33];
thread_local bool scanning = false;

void scan(void* block) noexcept {
  if (block == nullptr || !armed.load(std::memory_order_relaxed) || scanning) return;
  scanning = true;
  if (::memmem(block, ::malloc_usable_size(block), marker, sizeof marker - 1) != nullptr) ++hits;
  scanning = false;
}

void* allocate(std::size_t size) {
  void* block = std::malloc(size == 0 ? 1 : size);
  if (block == nullptr) throw std::bad_alloc();
  return block;
}

}  // namespace

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void operator delete(void* block) noexcept {
  scan(block);
  std::free(block);
}
void operator delete[](void* block) noexcept {
  scan(block);
  std::free(block);
}
void operator delete(void* block, std::size_t) noexcept {
  scan(block);
  std::free(block);
}
void operator delete[](void* block, std::size_t) noexcept {
  scan(block);
  std::free(block);
}

namespace yorl::persistence::test {
namespace {

// Counts the freed blocks that held the marker while `work` ran.
template <class Work>
int freed_with_marker(Work work) {
  hits = 0;
  armed = true;
  work();
  armed = false;
  return hits.load();
}

struct FreedMemory : RecordsFixture {
  std::string secret;

  void SetUp() override {
    RecordsFixture::SetUp();
    std::mt19937 random(std::random_device{}());
    for (std::size_t i = 0; i + 1 < sizeof marker; ++i) marker[i] = static_cast<char>('A' + random() % 26);
    marker[sizeof marker - 1] = '\0';
    // Long enough that text built from it grows through several buffers.
    secret = std::string(marker) + std::string(20000, 'x');
  }
};

TEST_F(FreedMemory, SerialisingADecryptedValueLeavesNoOutgrownBuffer) {
  const Json value = {{"token", secret}, {"list", Json::array({secret, secret})}};
  security::SecretString text;
  EXPECT_EQ(freed_with_marker([&] { ASSERT_TRUE(security::dump_secret(value, text)); }), 0);
  EXPECT_EQ(std::string_view(text), value.dump());
  // The same text made by nlohmann's own dump does leave its outgrown buffers behind: the
  // scan sees them.
  EXPECT_GT(freed_with_marker([&] { (void)value.dump(); }), 0);
}

TEST_F(FreedMemory, WritingRecordsAndTheJournalLeavesNoPlaintextBehind) {
  const std::vector<LocalRecord> first = {{"drafts", "d", Json{{"token", secret}}},
                                          {"cookie_jar", "c", Json{{"name", "s"}, {"value", secret}}}};
  const std::vector<LocalRecord> second = {{"drafts", "d", Json{{"token", secret + "!"}}}};
  Json commit = {{"files", Json::array({{{"path", "yorl.yaml"}, {"content", secret}}})}, {"local", Json::array()}};
  EXPECT_EQ(freed_with_marker([&] {
              ASSERT_TRUE(store->write("w", first));
              ASSERT_TRUE(store->write("w", second));  // compared with the stored, decrypted text first
              ASSERT_TRUE(store->check_write("w", first));
              ASSERT_TRUE(store->journal("w", commit));
            }),
            0);
}

TEST_F(FreedMemory, WipedTextsKeepNothing) {
  Json args = {{"reference", "yorl/w/x"}, {"value", secret}, {"nested", {{"deep", Json::array({secret})}}}};
  std::string text = secret;
  EXPECT_EQ(freed_with_marker([&] {
              security::wipe_strings(args);
              security::wipe(text);
              args = nullptr;
              text.shrink_to_fit();
            }),
            0);
}

TEST_F(FreedMemory, TraceLookupCredentialsAreWipedWhenReplacedAndDropped) {
  const std::string replacement = secret + "!";
  EXPECT_EQ(freed_with_marker([&] {
              observability::ScopedCredentials credentials;
              credentials.insert("apiToken", security::SecretText(secret));
              credentials.insert("apiToken", security::SecretText(replacement));
              ASSERT_EQ(credentials.get("apiToken").value(), replacement);
            }),
            0);
}

}  // namespace
}  // namespace yorl::persistence::test
