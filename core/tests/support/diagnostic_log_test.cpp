/*
 * Checks how an unexpected exception becomes one line of a diagnostic log without leaking what it
 * quotes. The description is made inside a catch block from the exception in flight; the logger
 * then adds a UTC time and a context, and appends the line to a file under the data folder. The
 * tests also fix the owner-only permissions, the size limit with one older file, and the output on
 * stderr when there is no folder.
 */
#include "support/diagnostic_log.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace yorl::support;

// describe_current_exception takes no argument and relies on the exception being handled, so it
// has to be called inside the catch block. Catching everything lets non-standard types such as int
// through as well.
std::string describe(const std::function<void()>& thrower) {
  try {
    thrower();
  } catch (...) {
    return describe_current_exception();
  }
  return "nothing thrown";
}

std::vector<std::string> lines_of(const fs::path& file) {
  std::ifstream in(file);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

struct DescriptionCase {
  const char* name;
  std::function<void()> thrower;
  std::string expected;
};

TEST(DiagnosticLog, DescribesTheExceptionWithoutTheTextItQuotes) {
  // Text between quotes is replaced by an ellipsis while the quotes stay. A quote that never
  // closes hides everything after it, so a cut message cannot leak its end. Line breaks and tabs
  // become spaces, which keeps each entry on one line.
  const std::vector<DescriptionCase> cases = {
      {"plain message", [] { throw std::runtime_error("disk went away"); }, "std::runtime_error: disk went away"},
      {"derived type keeps its own name", [] { throw std::out_of_range("index 5"); }, "std::out_of_range: index 5"},
      {"single and double quotes", [] { throw std::invalid_argument("cannot use 'hunter2' near \"Bearer abc\" here"); },
       "std::invalid_argument: cannot use '\u2026' near \"\u2026\" here"},
      {"an unterminated quote hides the rest", [] { throw std::runtime_error("read 'token and more"); },
       "std::runtime_error: read '\u2026"},
      {"control characters become spaces", [] { throw std::runtime_error("line one\nline\ttwo"); },
       "std::runtime_error: line one line two"},
      {"not a std::exception", [] { throw 42; }, "int"},
  };
  for (const auto& c : cases) EXPECT_EQ(describe(c.thrower), c.expected) << c.name;
}

TEST(DiagnosticLog, ALibraryParseErrorDoesNotEchoItsInput) {
  const std::string text =
      describe([] { nlohmann::json parsed = nlohmann::json::parse("{\"password\": secretvalue}"); });
  EXPECT_NE(text.find("nlohmann"), std::string::npos) << text;
  EXPECT_NE(text.find("parse_error"), std::string::npos) << text;
  EXPECT_EQ(text.find("secretvalue"), std::string::npos) << text;
  // The shorter text also catches an echo of the input that was cut off before its end.
  EXPECT_EQ(text.find("secretval"), std::string::npos) << text;
}

TEST(DiagnosticLog, ALongMessageIsCutOnACharacterBoundary) {
  const std::string text = describe([] { throw std::runtime_error(std::string(1000, 'x') + "\u00e9\u00e9\u00e9"); });
  EXPECT_LT(text.size(), 400u);
  // The ellipsis takes three bytes in UTF-8, so the last three bytes must be exactly that
  // character. The accents come after 1000 x's, far beyond the cut, so none may appear.
  EXPECT_EQ(text.substr(text.size() - 3), "\u2026");
  EXPECT_EQ(text.find("\u00e9"), std::string::npos);
  // Cut in the middle of two-byte characters: still whole characters only.
  const std::string accents = describe([] { throw std::runtime_error(std::string(1000, '\xc3') + "!"); });
  EXPECT_EQ(accents.substr(accents.size() - 3), "\u2026");
}

TEST(DiagnosticLog, AppendsOwnerOnlyLinesUnderTheDataFolder) {
  yorl::testing::TempDir data;
  log_unexpected(data.path(), "command probe", "std::runtime_error: broken");
  log_unexpected(data.path(), "command other", "int");
  const fs::path file = data.path() / "logs" / "diagnostics.log";
  const auto lines = lines_of(file);
  ASSERT_EQ(lines.size(), 2u);
  // 2026-12-15T16:40:12.123Z command probe failed unexpectedly: std::runtime_error: broken
  EXPECT_EQ(lines[0].size(), 24 + std::string(" command probe failed unexpectedly: std::runtime_error: broken").size());
  EXPECT_EQ(lines[0][10], 'T');
  EXPECT_EQ(lines[0][23], 'Z');
  EXPECT_EQ(lines[0].substr(24), " command probe failed unexpectedly: std::runtime_error: broken");
  EXPECT_EQ(lines[1].substr(24), " command other failed unexpectedly: int");
  struct stat status {};
  ASSERT_EQ(::stat(file.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0600);
}

TEST(DiagnosticLog, TheLogFolderAndAnEarlierWiderLogBecomeTheUsersAlone) {
  // The umask belongs to the whole process, so it is put back right after the call, before an
  // assertion can end the test early.
  const mode_t umask_before = ::umask(022);
  yorl::testing::TempDir data;
  const fs::path folder = data.path() / "logs";
  fs::create_directory(folder);
  std::ofstream(folder / "diagnostics.log") << "2026-01-01T00:00:00.000Z earlier line\n";
  ::chmod(folder.c_str(), 0755);
  ::chmod((folder / "diagnostics.log").c_str(), 0644);
  log_unexpected(data.path(), "command probe", "int");
  ::umask(umask_before);
  struct stat status {};
  ASSERT_EQ(::stat(folder.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0700);
  ASSERT_EQ(::stat((folder / "diagnostics.log").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0600);
  // Narrowing the permissions must keep the earlier line; the new one is added after it.
  EXPECT_EQ(lines_of(folder / "diagnostics.log").size(), 2u);
}

TEST(DiagnosticLog, StaysWithinTwoFilesOfItsLimit) {
  yorl::testing::TempDir data;
  const std::uintmax_t limit = 500;
  // Each line takes 72 or 73 bytes with its line break, so 40 of them need about 2900. Only six
  // fit into 500 bytes, which forces the log to roll over several times and drop its oldest lines.
  for (int i = 0; i < 40; ++i) log_unexpected(data.path(), "command n" + std::to_string(i), "std::bad_alloc", limit);
  const fs::path file = data.path() / "logs" / "diagnostics.log";
  const fs::path previous = data.path() / "logs" / "diagnostics.log.1";
  ASSERT_TRUE(fs::exists(previous));
  EXPECT_LE(fs::file_size(file), limit);
  EXPECT_LE(fs::file_size(previous), limit);
  // The newest entry is the current file's last line.
  const auto current = lines_of(file);
  ASSERT_FALSE(current.empty());
  EXPECT_NE(current.back().find("command n39 failed"), std::string::npos);
  std::size_t files = 0;
  for (const auto& entry : fs::directory_iterator(data.path() / "logs")) {
    (void)entry;
    ++files;
  }
  // Exactly two files: each roll-over replaces the previous older file instead of adding another.
  EXPECT_EQ(files, 2u);
}

TEST(DiagnosticLog, WithoutADataFolderWritesOnlyToStderr) {
  ::testing::internal::CaptureStderr();
  log_unexpected({}, "command probe", "std::runtime_error: broken");
  const std::string err = ::testing::internal::GetCapturedStderr();
  // Searches for the end of the line only, because a varying time stamp comes before it.
  EXPECT_NE(err.find(" command probe failed unexpectedly: std::runtime_error: broken\n"), std::string::npos) << err;
}

}  // namespace
