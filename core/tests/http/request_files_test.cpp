// The staged request-file store in a real temporary cache folder, on a clock the tests set.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "common/temp_dir.h"
#include "http/request_files.h"

namespace yorl::http {
namespace {

using namespace std::chrono_literals;

// The span only points into the string and owns nothing, so the text must outlive the call it is
// passed to. A temporary argument lasts until the end of the full expression, which is enough for
// a direct call.
std::span<const std::uint8_t> bytes_of(const std::string& text) {
  return std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Drives the store directly, without the dispatcher, so rules the commands enforce beforehand,
// such as refusing a malformed media type, do not apply here.
class RequestFilesTest : public ::testing::Test {
 protected:
  // The test and the store share this clock, so set changes the time the store sees. It must be
  // declared before files_, which is built from it. The start of 500000 hours after the epoch
  // leaves room to move both ways.
  std::shared_ptr<support::FixedClock> clock_ =
      std::make_shared<support::FixedClock>(std::chrono::system_clock::time_point(std::chrono::hours(500000)));
  testing::TempDir cache_;
  RequestFileState files_{clock_};

  std::filesystem::path root() const { return cache_.path() / "request-bodies"; }
  // A failure is recorded and an empty reference returned, so the test goes on without reading a
  // value that is not there.
  RequestFileRef create(const std::string& name, std::uint64_t size, const std::string& type = "text/plain") {
    auto reference = files_.create(cache_.path(), name, size, type);
    EXPECT_TRUE(reference.has_value()) << (reference ? "" : reference.error());
    return reference.value_or(RequestFileRef{});
  }
  // Turns the result into a string, so that a sequence of appends can be compared line by line
  // with "ok" or the exact error.
  std::string append(const RequestFileRef& reference, std::uint64_t offset, const std::string& text) {
    auto done = files_.append(cache_.path(), reference.id, offset, bytes_of(text));
    return done ? "ok" : done.error();
  }
};

TEST_F(RequestFilesTest, EmptyFileFinishesAndResolves) {
  const RequestFileRef reference = create("empty.txt", 0);
  EXPECT_TRUE(reference.id.starts_with("request-file-"));
  // The prefix request-file- is 13 characters long, followed by 32 lower-case hex digits. The
  // search below starts at position 13, because the prefix has letters outside that set.
  EXPECT_EQ(reference.id.size(), 13u + 32u);
  EXPECT_EQ(reference.id.find_first_not_of("0123456789abcdef", 13), std::string::npos);
  // With a declared size of 0 the file is complete from the start, so finish works without any
  // append, and create must already have made the file on disk.
  ASSERT_TRUE(files_.finish(cache_.path(), reference).has_value());
  auto path = files_.resolve(cache_.path(), reference);
  ASSERT_TRUE(path.has_value());
  EXPECT_EQ(*path, root() / reference.id);
  EXPECT_EQ(std::filesystem::file_size(*path), 0u);

  struct stat info {};
  ASSERT_EQ(::stat(path->c_str(), &info), 0);
  // Only the owner may read and write a staged file; masking with 0777 drops the file-type bits
  // from the mode.
  EXPECT_EQ(info.st_mode & 0777, 0600);
}

TEST_F(RequestFilesTest, CleansNamesAndDefaultsMediaTypes) {
  EXPECT_EQ(create("a\tb", 0).name, "ab");
  // Long names are cut rather than refused: 300 letters become the first 255.
  EXPECT_EQ(create(std::string(300, 'x'), 0).name, std::string(255, 'x'));
  // Characters, not bytes: 300 two-byte letters keep 255 letters.
  std::string wide;
  for (int i = 0; i < 300; ++i) wide += "\xc3\xa9";
  // 255 letters of two bytes each make 510 bytes. Cutting by bytes would give 255 and split a
  // letter in the middle.
  EXPECT_EQ(create(wide, 0).name.size(), 510u);
  // Surrounding spaces stay in the name. Blankness is a separate check, which refuses a name of
  // spaces only, or one with nothing left after control characters are dropped.
  EXPECT_EQ(create(" padded ", 0).name, " padded ");
  EXPECT_EQ(create("a\xc2\x85z", 0).name, "az");  // U+0085 is a control character

  EXPECT_EQ(files_.create(cache_.path(), "   ", 0, "text/plain").error(), "Request file name is empty.");
  EXPECT_EQ(files_.create(cache_.path(), "\x01\x02", 0, "text/plain").error(), "Request file name is empty.");

  EXPECT_EQ(create("a", 0, "").media_type, "application/octet-stream");
  // An unsuitable media type is replaced as a whole, not repaired: the text before the line break
  // is dropped too. An empty type and one of 256 characters fall back to the same default.
  EXPECT_EQ(create("a", 0, "text/plain\nx").media_type, "application/octet-stream");
  EXPECT_EQ(create("a", 0, std::string(256, 't')).media_type, "application/octet-stream");
  EXPECT_EQ(create("a", 0, "image/png").media_type, "image/png");
}

TEST_F(RequestFilesTest, SizeAndChunkLimits) {
  EXPECT_EQ(create("big", 4294967296ULL).size, 4294967296ULL);
  EXPECT_EQ(files_.create(cache_.path(), "big", 4294967297ULL, "x").error(),
            "Request file exceeds the 4 GiB staging limit.");

  // One byte over 1 MiB. The first append also uses an unknown id, and the answer names the size,
  // so the size is checked before the handle is looked up.
  const std::string over(1048577, 'a');
  EXPECT_EQ(files_.append(cache_.path(), "request-file-unknown", 0, bytes_of(over)).error(),
            "Request file chunk exceeds the 1 MiB limit.");
  // The declared size is 2097153 bytes, filled by two full chunks of 1048576 and one last byte at
  // offset 2097152. The refused oversized chunk leaves the expected offset at 0.
  const RequestFileRef reference = create("two-chunks", 1048576 + 1048577);
  EXPECT_EQ(append(reference, 0, over), "Request file chunk exceeds the 1 MiB limit.");
  EXPECT_EQ(append(reference, 0, std::string(1048576, 'a')), "ok");
  EXPECT_EQ(append(reference, 1048576, std::string(1048576, 'b')), "ok");
  EXPECT_EQ(append(reference, 2097152, "c"), "ok");
  ASSERT_TRUE(files_.finish(cache_.path(), reference).has_value());
  EXPECT_EQ(std::filesystem::file_size(root() / reference.id), 2097153u);
}

TEST_F(RequestFilesTest, AppendChecksInOrder) {
  const RequestFileRef reference = create("data", 6);
  // After these three bytes the only offset accepted is 3. Sending the chunk again at 0 or leaving
  // a gap at 4 is therefore out of order.
  EXPECT_EQ(append(reference, 0, "abc"), "ok");
  EXPECT_EQ(append(reference, 0, "abc"), "Request file chunks are out of order.");
  EXPECT_EQ(append(reference, 4, "d"), "Request file chunks are out of order.");
  // Three bytes plus four would make 7 of a declared 6. The chunk is refused as a whole, since
  // offset 3 is still the right one for "def" later on.
  EXPECT_EQ(append(reference, 3, "defg"), "Request file contains more bytes than declared.");
  // An empty chunk at the right offset is accepted and moves nothing, so the file remains
  // incomplete.
  EXPECT_EQ(append(reference, 3, ""), "ok");
  EXPECT_EQ(files_.finish(cache_.path(), reference).error(), "Request file is incomplete.");
  EXPECT_EQ(append(reference, 3, "def"), "ok");
  EXPECT_EQ(files_.append(cache_.path(), "request-file-none", 0, bytes_of("x")).error(),
            "Request file handle is stale.");

  RequestFileRef renamed = reference;
  renamed.name = "other";
  EXPECT_EQ(files_.finish(cache_.path(), renamed).error(), "Request file metadata does not match its handle.");
  RequestFileRef resized = reference;
  resized.size = 7;
  EXPECT_EQ(files_.finish(cache_.path(), resized).error(), "Request file metadata does not match its handle.");

  // Finishing a second time returns the same reference again. After that the file is closed to
  // appends, even at offset 6, where the next byte would go.
  EXPECT_EQ(files_.finish(cache_.path(), reference).value(), reference);
  EXPECT_EQ(files_.finish(cache_.path(), reference).value(), reference);
  EXPECT_EQ(append(reference, 6, "x"), "Request file is already complete.");
  // The content on disk is exactly the accepted chunks; none of the refused ones left a trace.
  EXPECT_EQ(read_file(root() / reference.id), "abcdef");
}

// The metadata check must come before finish changes the entry, otherwise a mismatching reference
// would close the file with half its bytes missing.
TEST_F(RequestFilesTest, FinishWithDifferentNameLeavesFileOpenForAppends) {
  const RequestFileRef reference = create("data", 2);
  EXPECT_EQ(append(reference, 0, "a"), "ok");
  RequestFileRef renamed = reference;
  renamed.name = "x";
  EXPECT_FALSE(files_.finish(cache_.path(), renamed).has_value());
  EXPECT_EQ(append(reference, 1, "b"), "ok");
  EXPECT_TRUE(files_.finish(cache_.path(), reference).has_value());
}

TEST_F(RequestFilesTest, ResolveChecksTheReferenceAndTheFile) {
  const RequestFileRef reference = create("data", 3);
  EXPECT_EQ(files_.resolve(cache_.path(), reference).error(), "Request file handle is incomplete or invalid.");
  EXPECT_EQ(append(reference, 0, "abc"), "ok");
  ASSERT_TRUE(files_.finish(cache_.path(), reference).has_value());
  // The unary plus turns each lambda into a plain function pointer. Without it the three would
  // have different types and could not share one braced list.
  for (auto change : {+[](RequestFileRef& r) { r.name = "y"; }, +[](RequestFileRef& r) { r.size = 4; },
                      +[](RequestFileRef& r) { r.media_type = "x/y"; }}) {
    RequestFileRef altered = reference;
    change(altered);
    EXPECT_EQ(files_.resolve(cache_.path(), altered).error(), "Request file handle is incomplete or invalid.");
  }
  RequestFileRef unknown = reference;
  unknown.id = "request-file-ffffffffffffffffffffffffffffffff";
  EXPECT_EQ(files_.resolve(cache_.path(), unknown).error(), "Request file handle is stale.");
  // Resolving does not use up the handle, so the same staged file can be sent more than once.
  EXPECT_TRUE(files_.resolve(cache_.path(), reference).has_value());
  EXPECT_TRUE(files_.resolve(cache_.path(), reference).has_value());

  // The file is compared with the disk on every resolve, not just at finish. Shrinking it from 3
  // bytes to 1 behind the store's back gives the changed message, and removing it gives the
  // unavailable one.
  std::filesystem::resize_file(root() / reference.id, 1);
  EXPECT_EQ(files_.resolve(cache_.path(), reference).error(), "Staged request file changed unexpectedly.");
  std::filesystem::remove(root() / reference.id);
  EXPECT_EQ(files_.resolve(cache_.path(), reference).error(), "Staged request file is unavailable.");
}

TEST_F(RequestFilesTest, ReleaseRemovesTheFileAndForgetsUnknownIds) {
  const RequestFileRef reference = create("data", 0);
  ASSERT_TRUE(std::filesystem::exists(root() / reference.id));
  EXPECT_TRUE(files_.release(cache_.path(), reference).has_value());
  EXPECT_FALSE(std::filesystem::exists(root() / reference.id));
  // An id that is already gone counts as released, while finish on the same reference reports it
  // as stale.
  EXPECT_TRUE(files_.release(cache_.path(), reference).has_value());
  EXPECT_EQ(files_.finish(cache_.path(), reference).error(), "Request file handle is stale.");
}

TEST_F(RequestFilesTest, EntriesExpireAnHourAfterCreationAtCreateOrResolveOnly) {
  const RequestFileRef old = create("old", 1);
  const auto path = root() / old.id;
  // At exactly 3600 s the entry must survive the cleanup that the next create performs: it goes
  // only when its age is greater than an hour.
  clock_->set(clock_->now() + 3600s);
  create("other", 0);
  EXPECT_TRUE(std::filesystem::exists(path)) << "an entry of exactly an hour was removed";

  clock_->set(clock_->now() + 1s);
  // append, finish and release do not clean up.
  EXPECT_EQ(append(old, 0, "a"), "ok");
  // At 3601 s the entry is overdue, yet it can still be filled and finished because these calls do
  // not look at its age. The resolve that follows removes it first and then finds no such id,
  // hence the stale message and the missing file.
  EXPECT_TRUE(files_.finish(cache_.path(), old).has_value());
  EXPECT_TRUE(std::filesystem::exists(path));
  EXPECT_EQ(files_.resolve(cache_.path(), old).error(), "Request file handle is stale.");
  EXPECT_FALSE(std::filesystem::exists(path));

  // An entry dated in the future (the clock was set back) stays.
  const RequestFileRef early = create("early", 0);
  // The entry is now dated nine hours ahead, so its age is negative. It must count as young; an
  // unsigned difference would turn into a huge age and delete the file.
  clock_->set(clock_->now() - 9h);
  EXPECT_TRUE(files_.finish(cache_.path(), early).has_value());
  EXPECT_TRUE(files_.resolve(cache_.path(), early).has_value());
}

TEST_F(RequestFilesTest, OpeningDeletesWhatAnEarlierRunLeft) {
  // A folder with the matching prefix tests that only files and links are removed, and notes.txt
  // that the name must carry the prefix.
  std::filesystem::create_directories(root() / "request-file-folder");
  std::ofstream(root() / "request-file-0123") << "left over";
  std::ofstream(root() / "notes.txt") << "kept";
  std::filesystem::create_symlink(cache_.path() / "target", root() / "request-file-link");
  std::ofstream(cache_.path() / "target") << "target";

  // Whatever the first operation is.
  EXPECT_TRUE(files_.release(cache_.path(), RequestFileRef{}).has_value());
  EXPECT_FALSE(std::filesystem::exists(root() / "request-file-0123"));
  // The link itself is deleted but not followed, so its target outside the folder survives.
  EXPECT_FALSE(std::filesystem::is_symlink(root() / "request-file-link"));
  EXPECT_TRUE(std::filesystem::exists(cache_.path() / "target"));
  EXPECT_TRUE(std::filesystem::is_directory(root() / "request-file-folder"));
  EXPECT_TRUE(std::filesystem::exists(root() / "notes.txt"));

  // Only the first operation of the run looks.
  std::ofstream(root() / "request-file-later") << "x";
  // The store has been opened already, so a file that turns up with the prefix later is left
  // alone. Repeating the cleanup could delete files staged during the same run.
  create("a", 0);
  EXPECT_TRUE(std::filesystem::exists(root() / "request-file-later"));
}

TEST_F(RequestFilesTest, StageWritesInOnePassAndCleansUpAfterItself) {
  // Two MiB and 17 bytes is more than one append may carry and not a multiple of the chunk size,
  // so both the chunk limit and an uneven end are covered.
  std::string content(2 * 1048576 + 17, '\0');
  // The bytes vary and include zeros and values above 127, so treating the content as text would
  // damage it.
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7);
  auto staged = files_.stage(cache_.path(), "photo.png", "image/png", bytes_of(content));
  ASSERT_TRUE(staged.has_value());
  EXPECT_EQ(staged->size, content.size());
  auto path = files_.resolve(cache_.path(), *staged);
  ASSERT_TRUE(path.has_value());
  // Compared inside EXPECT_TRUE so that a failure does not print two strings of more than 2 MiB.
  EXPECT_TRUE(read_file(*path) == content);

  // The refused call must leave nothing behind: the count below finds only the one file from the
  // first stage.
  EXPECT_EQ(files_.stage(cache_.path(), "  ", "x", bytes_of("abc")).error(), "Request file name is empty.");
  std::size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(root())) files += entry.is_regular_file();
  EXPECT_EQ(files, 1u);
}

TEST_F(RequestFilesTest, TheFolderIsTheUsersAlone) {
  // As an earlier release left it, under the usual umask.
  const mode_t umask_before = ::umask(022);
  // The folder is made in advance with mode 0755, readable by others. The store must therefore
  // tighten a folder it finds, not just create new ones with the right mode.
  std::filesystem::create_directories(root());
  ::chmod(root().c_str(), 0755);
  create("a", 0);
  ::umask(umask_before);
  // The umask belongs to the whole process, so it is restored before the assertions, where a
  // failed ASSERT would leave the function early.
  struct stat status {};
  ASSERT_EQ(::stat(root().c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0700u);
}

TEST(RequestFileStorage, FolderProblemsHaveTheirOwnMessages) {
  RequestFileState files;
  // nullopt stands for a cache folder that could not be determined, which has its own message,
  // distinct from a folder that cannot be created.
  EXPECT_EQ(files.create(std::nullopt, "a", 0, "x").error(), "Cannot locate request body storage");
  testing::TempDir dir;
  std::ofstream(dir.path() / "file") << "not a folder";
  // The cache path is a regular file here, so no subfolder can be made below it. The same store
  // object is used throughout, which shows that a failed opening is not remembered.
  EXPECT_EQ(files.create(dir.path() / "file", "a", 0, "x").error(), "Cannot create request body storage");
  // The next operation tries again.
  EXPECT_TRUE(files.create(dir.path(), "a", 0, "x").has_value());
}

}  // namespace
}  // namespace yorl::http
