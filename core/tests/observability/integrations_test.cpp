// Reading a workspace's integration files from a real project folder on disk: what is
// skipped, what fails the whole read, and what a hostile file costs.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fcntl.h>
#include <chrono>
#include <fstream>
#include <future>

#include "common/temp_dir.h"
#include "observability/integrations.h"

namespace yorl::observability::test {
namespace {

namespace fs = std::filesystem;
using persistence::project_files::FilesystemWorkspaceStore;

// Writes integration files into a temporary project folder and reads them back through a workspace
// store, comparing the records or the error text. The write and record helpers prepare the folder,
// and read feeds both ids, for reads that should succeed, and failure, for reads that should not.
// The folder is shared state within a test: files stay between reads until the test removes them,
// so the order of writes, removals and reads matters. Two tests go below the folder level, one
// opening single entries and one parsing text directly.
class IntegrationFilesTest : public ::testing::Test {
 protected:
  fs::path folder() const { return dir_.path() / "project" / "integrations"; }

  // Creates the folder on first use, so a test that has not yet called this runs without one.
  // Binary mode keeps the byte counts exact for the size limits.
  void write(const std::string& name, const std::string& text) const {
    fs::create_directories(folder());
    std::ofstream(folder() / name, std::ios::binary) << text;
  }
  // The extra text lands after the provider line as further top-level YAML, so it must be whole
  // lines ending in a newline. Repeating a key set here, such as name, makes a duplicate key.
  static std::string record(const std::string& id, const std::string& extra = "") {
    return "yorl: 1\nkind: integration\nid: " + id + "\nname: Tracing " + id + "\nprovider: jaeger\n" + extra;
  }

  // Builds a new store on each call, over the folder as the test has left it at that moment.
  std::expected<std::vector<Integration>, std::string> read() const {
    return integrations(FilesystemWorkspaceStore(dir_.path() / "project"));
  }
  // A failed read is recorded as a test failure and gives an empty list, so it cannot pass for an
  // empty folder. The streamed error is evaluated only when the check fails, which matters because
  // a successful read has no error to ask for.
  std::vector<std::string> ids() const {
    auto list = read();
    EXPECT_TRUE(list) << list.error();
    std::vector<std::string> out;
    if (list) {
      for (const auto& entry : *list) out.push_back(entry.id);
    }
    return out;
  }
  // A read that succeeds turns into the word "read", so comparing with an expected error text
  // fails with a clear message.
  std::string failure() const {
    auto list = read();
    return list ? "read" : list.error();
  }

  yorl::testing::TempDir dir_;
};

TEST_F(IntegrationFilesTest, AFileWithOnlyTheRequiredFieldsGetsTheDefaults) {
  // Has to come before the first write, which would create the folder. A missing folder counts as
  // no integrations, not as an error.
  EXPECT_EQ(ids(), std::vector<std::string>{}) << "no project folder at all";
  // A null tracing is the same as none, whereas a null enabled or credentials fails the read, as
  // the table of bad files below shows.
  write("a.yaml", record("a", "tracing: null\n"));
  auto list = read();
  ASSERT_TRUE(list) << list.error();
  ASSERT_EQ(list->size(), 1u);
  const Integration& only = list->front();
  EXPECT_EQ(only.name, "Tracing a");
  EXPECT_EQ(only.provider, "jaeger");
  EXPECT_TRUE(only.enabled);
  EXPECT_EQ(only.config_version, 1u);
  EXPECT_EQ(only.config, Json::object());
  EXPECT_TRUE(only.credentials.empty());
  EXPECT_FALSE(only.tracing);
}

TEST_F(IntegrationFilesTest, FieldsAreReadAsWrittenAndBothCredentialFormsAreAccepted) {
  write("full.yaml", record("full", R"(enabled: false
configVersion: 3
config: {endpoint: "http://127.0.0.1:16686", auth: bearer}
description: ignored
credentials:
  apiToken: {kind: secret, ref: yorl/ws/integrations/full/apiToken, value: never-read}
  other: [plain, null]
tracing:
  requestHeaders: [{name: X-Trace, value: traceparent, enabled: true}]
  responseHeaders: []
)"));
  auto list = read();
  ASSERT_TRUE(list) << list.error();
  const Integration& full = list->front();
  EXPECT_FALSE(full.enabled);
  EXPECT_EQ(full.config_version, 3u);
  // Comparing the text also checks the key order: endpoint stays ahead of auth as written, where
  // sorting by name would swap them.
  EXPECT_EQ(full.config.dump(), R"({"endpoint":"http://127.0.0.1:16686","auth":"bearer"})");
  // The mapping form names kind and ref, while the list form gives them by position, with null for
  // no reference. The extra value key is tolerated and the credential still equals one built from
  // kind and ref alone.
  EXPECT_EQ(full.credentials.at("apiToken"), (Credential{"secret", "yorl/ws/integrations/full/apiToken"}));
  EXPECT_EQ(full.credentials.at("other"), (Credential{"plain", std::nullopt}));
  ASSERT_TRUE(full.tracing);
  ASSERT_EQ(full.tracing->request_headers.size(), 1u);
  EXPECT_EQ(full.tracing->request_headers[0].name, "X-Trace");
}

TEST_F(IntegrationFilesTest, RecordsComeBackInByteOrderOfTheirIds) {
  // The file names run against the expected order, so the result cannot come from sorting them. By
  // bytes, B (0x42) precedes a (0x61), and a precedes the longer ab.
  write("1.yaml", record("ab"));
  write("2.yaml", record("B"));
  write("3.yaml", record("a"));
  EXPECT_EQ(ids(), (std::vector<std::string>{"B", "a", "ab"}));
}

TEST_F(IntegrationFilesTest, EntriesThatAreNotIntegrationFilesAreSkipped) {
  write("kept.yaml", record("kept"));
  // The record itself is valid here and in the next file, so only the extension can cause the
  // skip; it is matched with its case.
  write("notes.yml", record("other-extension"));
  write("UPPER.YAML", record("upper-case-extension"));
  write("environment.yaml", "yorl: 1\nkind: environment\nid: env\n");
  fs::create_directories(folder() / "folder.yaml");
  // The link leads to a valid record with the id kept. Following it would give that id twice and
  // fail the read.
  fs::create_symlink(folder() / "kept.yaml", folder() / "link.yaml");
  ASSERT_EQ(::mkfifo((folder() / "pipe.yaml").c_str(), 0600), 0);
  // A read that opened the pipe would wait for a writer for ever: it runs apart, and once the
  // test has waited a long while for it, the test opens the pipe's other end to let it go.
  auto listed = std::async(std::launch::async, [this] { return ids(); });
  const bool answered = listed.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
  if (!answered) {
    // Without O_NONBLOCK this open could itself block when nobody is reading; with it, the open
    // fails at once and there is nothing to close. Opening and closing the writing end lets a
    // stuck reader see the end of the file.
    const int writer = ::open((folder() / "pipe.yaml").c_str(), O_WRONLY | O_NONBLOCK);
    if (writer >= 0) ::close(writer);
  }
  EXPECT_TRUE(answered) << "a pipe was waited on";
  // Has to follow the release above, since get waits for the other thread without a time limit.
  EXPECT_EQ(listed.get(), std::vector<std::string>{"kept"});
}

TEST_F(IntegrationFilesTest, OnlyARegularFileIsOpened) {
  write("file.yaml", record("file"));
  fs::create_directories(folder() / "dir.yaml");
  fs::create_symlink(folder() / "file.yaml", folder() / "link.yaml");
  ASSERT_EQ(::mkfifo((folder() / "pipe.yaml").c_str(), 0600), 0);
  // The names below are resolved against this descriptor, so the entries are opened relative to a
  // folder that is already open.
  const int dir = ::open(folder().c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(dir, 0);
  EXPECT_TRUE(open_regular_file(dir, "file.yaml"));
  // A folder, a link to a good file, a pipe and a missing name all give the same error, so the
  // caller cannot tell them apart by it.
  for (const char* refused : {"dir.yaml", "link.yaml", "pipe.yaml", "missing.yaml"}) {
    auto opened = open_regular_file(dir, refused);
    ASSERT_FALSE(opened) << refused;
    EXPECT_EQ(opened.error(), kCannotOpen) << refused;
  }
  ::close(dir);
}

TEST_F(IntegrationFilesTest, TheFolderMustBeARealFolderOfTheProject) {
  fs::create_directories(dir_.path() / "elsewhere");
  std::ofstream(dir_.path() / "elsewhere" / "a.yaml") << record("a");
  fs::create_directories(dir_.path() / "project");
  fs::create_directory_symlink(dir_.path() / "elsewhere", folder());
  EXPECT_EQ(failure(), "Project resources cannot traverse symbolic links");
  // Removes the link itself and leaves its target alone, which frees the path for the plain file
  // written next.
  fs::remove(folder());
  std::ofstream(folder()) << "not a folder";
  EXPECT_EQ(failure(), kCannotReadDirectory);
}

TEST_F(IntegrationFilesTest, OneBadFileFailsTheWholeRead) {
  const std::string padding_key = "padding: ";
  // Pads a valid record to an exact size, the last byte being the newline. For 65,536 the record
  // takes 73 bytes and the key 9, so 65,453 x's and the newline fill the rest. The total must be
  // larger than that fixed part.
  const auto sized = [&](std::size_t total) {
    std::string text = record("sized") + padding_key;
    text += std::string(total - text.size() - 1, 'x') + "\n";
    return text;
  };
  // The first row is an environment file, a kind that is skipped under format 1, yet it fails
  // here: the format is judged before the kind. An id or name that is too long shares its error
  // with a duplicate id, not with malformed fields.
  const struct {
    const char* label;
    std::string text;
    const char* expected;
  } cases[] = {
      {"yorl 2", "yorl: 2\nkind: environment\n", kUnsupportedFormat},
      {"yorl 1.0", "yorl: 1.0\nkind: integration\nid: a\nname: a\nprovider: jaeger\n", kUnsupportedFormat},
      {"yorl as text", "yorl: '1'\nkind: integration\n", kUnsupportedFormat},
      {"root a list", "- yorl: 1\n", kUnsupportedFormat},
      {"not YAML", "yorl: 1\nkind: [integration\n", kInvalidIntegration},
      {"missing name", "yorl: 1\nkind: integration\nid: a\nprovider: jaeger\n", kInvalidIntegration},
      {"enabled as text", record("a", "enabled: 'yes'\n"), kInvalidIntegration},
      {"enabled null", record("a", "enabled: null\n"), kInvalidIntegration},
      {"negative version", record("a", "configVersion: -1\n"), kInvalidIntegration},
      {"fractional version", record("a", "configVersion: 1.5\n"), kInvalidIntegration},
      {"version over 32 bits", record("a", "configVersion: 4294967296\n"), kInvalidIntegration},
      {"credentials null", record("a", "credentials: null\n"), kInvalidIntegration},
      {"credential of three items", record("a", "credentials: {k: [secret, r, x]}\n"), kInvalidIntegration},
      {"a key given twice", record("a", "name: again\n"), kInvalidIntegration},
      {"name of 257 bytes",
       "yorl: 1\nkind: integration\nid: a\nprovider: jaeger\nname: " + std::string(257, 'n') + "\n",
       kInvalidOrDuplicate},
      {"id of 129 bytes", record(std::string(129, 'i')), kInvalidOrDuplicate},
      {"65,537 bytes", sized(65537), kIntegrationLimit},
  };
  // Each round starts from an empty folder holding one good record, so the expected error also
  // shows that the good record does not survive a bad neighbour.
  for (const auto& c : cases) {
    fs::remove_all(folder());
    write("good.yaml", record("good"));
    write("bad.yaml", c.text);
    EXPECT_EQ(failure(), c.expected) << c.label;
  }
  fs::remove_all(folder());
  // These two sit exactly on the limits that the table exceeds by one: 65,537 bytes and a 129-byte
  // id.
  write("sized.yaml", sized(65536));
  write("long-id.yaml", record(std::string(128, 'i')));
  EXPECT_EQ(ids().size(), 2u) << "65,536 bytes and a 128-byte id are accepted";
  // The file name is new but the id is already taken by sized.yaml, so uniqueness goes by id.
  write("twin.yaml", record("sized"));
  EXPECT_EQ(failure(), kInvalidOrDuplicate);
}

TEST_F(IntegrationFilesTest, AtMost128RecordsAndThenNoFurtherFile) {
  for (int i = 0; i < 128; ++i) write("i" + std::to_string(i) + ".yaml", record("i" + std::to_string(i)));
  write("env.yaml", "yorl: 1\nkind: environment\n");
  write("notes.txt", "not counted");
  // The environment file may be listed before or after the 128th record: before it, it is
  // skipped and does not count; after it, it ends the read like any other file.
  auto list = read();
  if (list) {
    EXPECT_EQ(list->size(), 128u);
  } else {
    EXPECT_EQ(list.error(), kIntegrationLimit);
  }
  // With only the 128 records and a text file left, the order of listing no longer matters and the
  // read must succeed.
  fs::remove(folder() / "env.yaml");
  EXPECT_EQ(ids().size(), 128u);
  // Now there are 129 integration records and one environment file. Whatever order the folder is
  // listed in, some YAML file is still to come after the 128th record, so the limit is always hit.
  write("i128.yaml", "yorl: 1\nkind: environment\n");
  write("i129.yaml", record("i129"));
  EXPECT_EQ(failure(), kIntegrationLimit);
}

TEST_F(IntegrationFilesTest, AliasesThatWouldCopyTooMuchAreRefusedByTheirBytes) {
  // 64 KiB of text whose aliases would copy about 6,000 × 32 KiB (190 MB): refused by the
  // byte budget before the copies exist, well below the count of nodes.
  std::string text = record("bomb", "big: &s " + std::string(32768, 'x') + "\nl:\n");
  while (text.size() + 5 < kMaxIntegrationFileBytes) text += "- *s\n";
  // Parses the text directly, with no file or folder involved, so the refusal comes from the
  // parser's own budget.
  auto bomb = read_integration(text);
  ASSERT_FALSE(bomb);
  EXPECT_EQ(bomb.error(), kInvalidIntegration);
  // A few copies are fine.
  auto fits = read_integration(record("fine", "big: &s " + std::string(4096, 'x') + "\nl: [*s, *s]\n"));
  // Both layers are checked: that the read succeeded, and that the value it returned is itself
  // set.
  ASSERT_TRUE(fits && *fits);
  std::string deep = record("deep", "x: ");
  // Three hundred lists opened inside each other and never closed must end in an error, not in a
  // crash.
  for (int i = 0; i < 300; ++i) deep += "[";
  EXPECT_FALSE(read_integration(deep));
}

}  // namespace
}  // namespace yorl::observability::test
