// Saving bodies: file-name cleaning, the dialog each command asks for, the atomic save of a
// stored body and the direct write of an inline one.

#include <sys/stat.h>

#include <fstream>

#include "commands/response.h"
#include "content/app_fixture.h"
#include "content/content_fixture.h"

#include <SQLiteCpp/SQLiteCpp.h>

namespace yorl::content::test {
namespace {

using commands::response::SaveDialogAnswer;
using commands::response::SaveDialogRequest;
using shell::Json;

// A file that cannot be opened reads as an empty string, so only a comparison with non-empty text
// also proves that the file exists.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The temporary stream truncates any old file and closes at the end of the statement, so the bytes
// are in place before the next line runs.
void write_file(const fs::path& path, std::string_view text) { std::ofstream(path, std::ios::binary) << text; }

// Names in the folder that start with ".tmp".
std::vector<std::string> leftovers(const fs::path& folder) {
  std::vector<std::string> out;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.path().filename().string().starts_with(".tmp")) out.push_back(entry.path().filename().string());
  }
  return out;
}

TEST(SafeFileName, CleansNamesForTheDialog) {
  const std::string long_name(200, 'n');
  // 200 letters of two bytes make 400 bytes, and the expected name keeps 360 of them: the limit
  // counts 180 characters, not bytes, and so cannot cut a letter in half.
  std::string multibyte;
  for (int i = 0; i < 200; ++i) multibyte += "\xC3\xA9";  // é
  // Some cases pin the order of the steps. Thirty control characters before 200 letters still
  // leave 180 letters, so controls go before the cut; cutting first would leave 150. " .env" keeps
  // its dot while "..report.txt.." loses its outer ones, so dots are trimmed before white space.
  // White space includes the no-break space, the bytes C2 A0.
  const struct {
    std::string in, out;
  } cases[] = {
      {"a/b:c?.json", "a-b-c-.json"},
      {"x\"*<>|\\y", "x------y"},
      {"...", "response.bin"},
      {"   ", "response.bin"},
      {"", "response.bin"},
      {" .env", ".env"},
      {"..report.txt..", "report.txt"},
      {"\t tab\xC2\xA0", "tab"},
      {"a\x01\x1F\x7F\xC2\x85\xC2\x9F"
       "b",
       "ab"},
      {long_name, std::string(180, 'n')},
      {std::string(30, '\x01') + long_name, std::string(180, 'n')},
      {multibyte, multibyte.substr(0, 360)},
      {"日本語.txt", "日本語.txt"},
      // Ill-formed UTF-8 becomes U+FFFD: an overlong "/" is no slash, a surrogate and a stray
      // byte are no characters, and no ill-formed byte reaches the file name.
      {"a\xC0\xAF"
       "b",
       "a\xEF\xBF\xBD\xEF\xBF\xBD"
       "b"},
      {"s\xED\xA0\x80.txt", "s\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD.txt"},
      {"x\x9By", "x\xEF\xBF\xBDy"},
      {"cut\xE6\x97", "cut\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) EXPECT_EQ(commands::response::safe_file_name(c.in), c.out) << c.in;
}

TEST(SaveDialogSettings, OfferOneFilterOfOneExtension) {
  using commands::response::SaveSuggestion;
  // The extension comes from the text after the last dot, keeps only ASCII letters and digits and
  // stops at 12 characters, so "j-s_o+n" gives "json" and "verylongextension123" gives
  // "verylongexte". A name without a dot gets "bin", but a dot followed by nothing usable, as in
  // "x.日本", drops the whole filter. The label is the media type without characters such as ";",
  // "=" and spaces; "/", "+" and "-" stay.
  const struct {
    SaveSuggestion suggestion;
    std::string name;
    std::optional<std::string> label, extension;
  } stored_cases[] = {
      {{"report", "text/plain"}, "report", "text/plain", "bin"},
      {{"data.tar.gz", "application/gzip"}, "data.tar.gz", "application/gzip", "gz"},
      {{"x.日本", "text/plain"}, "x.日本", std::nullopt, std::nullopt},
      {{"a.json", "application/json; charset=utf-8"}, "a.json", "application/jsoncharsetutf-8", "json"},
      {{"a.json", ""}, "a.json", "Response file", "json"},
      {{"a.verylongextension123", "x"}, "a.verylongextension123", "x", "verylongexte"},
      {{"a.j-s_o+n", "image/svg+xml"}, "a.j-s_o+n", "image/svg+xml", "json"},
  };
  for (const auto& c : stored_cases) {
    const SaveDialogRequest request = commands::response::content_save_dialog(c.suggestion);
    EXPECT_EQ(request.title, "Save response");
    EXPECT_EQ(request.file_name, c.name);
    EXPECT_EQ(request.filter_label, c.label) << c.suggestion.file_name;
    EXPECT_EQ(request.filter_extension, c.extension) << c.suggestion.file_name;
  }
  // Here the caller passes the extension, and the name is not searched for one. It is cleaned in
  // the same way, ".j.s" to "js", but when nothing is left, as with ".-!", there is no filter and
  // no fallback to "bin".
  const struct {
    std::string name, extension;
    std::optional<std::string> title;
    SaveDialogRequest expected;
  } body_cases[] = {
      {"schema.graphql", "graphql", std::nullopt, {"Save response", "schema.graphql", "File", "graphql"}},
      {"x", "", std::string("Export schema"), {"Export schema", "x", std::nullopt, std::nullopt}},
      {"x", ".-!", std::string(""), {"", "x", std::nullopt, std::nullopt}},
      {"a/b", ".j.s", std::nullopt, {"Save response", "a-b", "File", "js"}},
  };
  for (const auto& c : body_cases) {
    EXPECT_EQ(commands::response::body_save_dialog(c.name, c.extension, c.title), c.expected) << c.name;
  }
}

// The store's side of saving.
struct SaveToPath : ContentFixture {
  ResponseContentStore store = open();
  yorl::testing::TempDir out;
};

TEST_F(SaveToPath, ReplacesTheDestinationInOneStepOwnerOnly) {
  // An odd size is no multiple of an even chunk size, so the last piece is a short one. The single
  // X makes swapped pieces visible, which a run of equal letters would hide.
  std::string bytes(9 * 1024 * 1024 + 3, 'b');
  bytes[5000000] = 'X';
  const auto id = stored(store, bytes);
  const fs::path target = out / "saved.bin";
  write_file(target, "old");
  auto saved = store.save_to_path(id, target);
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(*saved, bytes.size());
  EXPECT_EQ(read_file(target), bytes);
  struct stat info {};
  ASSERT_EQ(::stat(target.c_str(), &info), 0);
  // The old file was made with the default mode, so 0600 shows that the result takes its
  // permissions from the new file and not from the one it replaced. The mask strips the file-type
  // bits.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_TRUE(leftovers(out.path()).empty());

  // An empty body makes an empty file.
  const auto empty = stored(store, "");
  ASSERT_TRUE(store.save_to_path(empty, out / "empty"));
  EXPECT_TRUE(fs::exists(out / "empty"));
  EXPECT_EQ(fs::file_size(out / "empty"), 0u);
}

TEST_F(SaveToPath, AFailureLeavesTheDestinationAndNoTemporaryFile) {
  // The body must be long enough to have a chunk with index 1; otherwise the update below would
  // match no row and the save would succeed.
  const auto id = stored(store, std::string(600000, 'q'));
  const fs::path target = out / "keep.txt";
  write_file(target, "original");

  // A damaged chunk: reading fails part-way, after the temporary file was begun.
  {
    SQLite::Database db(database.string(), SQLite::OPEN_READWRITE);
    // Zeros of the same length keep the row's shape, so only decryption can notice the damage, and
    // chunk 0 stays readable.
    db.exec("UPDATE response_content_chunks SET ciphertext = zeroblob(length(ciphertext)) WHERE chunk_index = 1");
  }
  auto damaged = store.save_to_path(id, target);
  ASSERT_FALSE(damaged);
  EXPECT_EQ(damaged.error(), "Cannot decrypt local data; the value or its context was changed");
  EXPECT_EQ(read_file(target), "original");
  EXPECT_TRUE(leftovers(out.path()).empty());

  // The destination is a folder that holds something: the rename fails.
  const auto good = stored(store, "fine");
  fs::create_directory(out / "folder");
  write_file(out / "folder" / "inside", "x");
  auto replaced = store.save_to_path(good, out / "folder");
  ASSERT_FALSE(replaced);
  EXPECT_EQ(replaced.error(), "Cannot replace the response destination");
  EXPECT_EQ(read_file(out / "folder" / "inside"), "x");
  EXPECT_TRUE(leftovers(out.path()).empty());

  // The first ID is malformed, while the second is well formed but names nothing. The last two
  // rows use a readable body, so only the destination can be at fault: a relative path, then a
  // parent folder that does not exist.
  const struct {
    std::string id;
    fs::path destination;
    const char* message;
  } refusals[] = {
      {"content-../x", out / "a", "Invalid response content identifier"},
      {"content-00000000000000000000000000000000", out / "a", "Response content does not exist"},
      {good, "relative-name", "Invalid response destination"},
      {good, out / "missing" / "a", "Cannot create the response destination"},
  };
  for (const auto& r : refusals) {
    auto refused = store.save_to_path(r.id, r.destination);
    ASSERT_FALSE(refused) << r.destination;
    EXPECT_EQ(refused.error(), r.message) << r.destination;
  }
  EXPECT_FALSE(fs::exists(out / "a"));

  // Staging that is never completed has a valid ID and a record, so this reaches a different
  // refusal from that of an unknown ID.
  auto staging = store.create_staging({});
  ASSERT_TRUE(staging);
  auto incomplete = store.save_to_path(staging->id, out / "a");
  ASSERT_FALSE(incomplete);
  EXPECT_EQ(incomplete.error(), "Response content is incomplete");
}

// The commands, with a dialog that records what it was asked and answers as told.
struct SaveCommands : AppFixture {
  yorl::testing::TempDir out;
  std::vector<SaveDialogRequest> shown;
  // Starts as an empty optional, the answer of a dialog the user cancelled. A path means a choice,
  // and an unexpected string a refusal by the shell.
  SaveDialogAnswer next = std::optional<fs::path>();
  std::mutex mutex;

  SaveCommands() {
    commands::response::install_save_dialog(
        [this](shell::AppHandle, SaveDialogRequest request) -> asio::awaitable<SaveDialogAnswer> {
          // Guards shown and next against answer_with. Nothing is awaited while the lock is held,
          // and next is copied, not moved, so one answer serves every dialog until it is replaced.
          std::lock_guard lock(mutex);
          shown.push_back(std::move(request));
          co_return next;
        });
  }
  // The installed handler captures this fixture, so it must be removed before the members are
  // gone, or a later dialog would reach a dead object.
  ~SaveCommands() override { commands::response::install_save_dialog(nullptr); }
  void answer_with(SaveDialogAnswer answer) {
    std::lock_guard lock(mutex);
    next = std::move(answer);
  }
};

TEST_F(SaveCommands, SaveAStoredBodyWhereTheUserChose) {
  const Json body = stored("stored bytes", "application/json");
  const Json suggestion = {{"fileName", "a/b:c?.json"}, {"mediaType", "application/json; charset=utf-8"}};

  // Cancelled: null, nothing written.
  auto [ok, value] = call("response_content_save", {{"reference", body}, {"suggestion", suggestion}});
  ASSERT_TRUE(ok) << value;
  EXPECT_TRUE(value.is_null());
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0], (SaveDialogRequest{"Save response", "a-b-c-.json", "application/jsoncharsetutf-8", "json"}));
  EXPECT_TRUE(fs::is_empty(out.path()));

  answer_with(std::optional<fs::path>(out / "chosen.json"));
  std::tie(ok, value) = call("response_content_save", {{"reference", body}, {"suggestion", suggestion}});
  ASSERT_TRUE(ok) << value;
  EXPECT_EQ(value, (out / "chosen.json").string());
  EXPECT_EQ(read_file(out / "chosen.json"), "stored bytes");

  // A body that is gone still shows the dialog, then fails with the store's message.
  Json gone = body;
  // The rest of the reference stays as it was stored, so the lookup fails and not the reading of
  // the arguments.
  gone["id"] = "content-00000000000000000000000000000000";
  answer_with(std::optional<fs::path>(out / "gone.json"));
  std::tie(ok, value) = call("response_content_save", {{"reference", gone}, {"suggestion", suggestion}});
  EXPECT_FALSE(ok);
  EXPECT_EQ(value, "Response content does not exist");
  EXPECT_EQ(shown.size(), 3u);
  EXPECT_FALSE(fs::exists(out / "gone.json"));

  // The shell's refusal of a location is passed on.
  answer_with(std::unexpected<std::string>("The chosen location is not a local file path"));
  std::tie(ok, value) = call("response_content_save", {{"reference", body}, {"suggestion", suggestion}});
  EXPECT_FALSE(ok);
  EXPECT_EQ(value, "The chosen location is not a local file path");

  // Both suggestion keys are required.
  std::tie(ok, value) = call("response_content_save", {{"reference", body}, {"suggestion", {{"fileName", "x"}}}});
  EXPECT_FALSE(ok);
  EXPECT_NE(value.get<std::string>().find("mediaType"), std::string::npos) << value;
  // One dialog for each of the four earlier calls: cancelled, saved, gone and refused. The request
  // without mediaType failed before a fifth could open.
  EXPECT_EQ(shown.size(), 4u);
}

TEST_F(SaveCommands, SaveAnInlineBodyFromItsBase64) {
  answer_with(std::optional<fs::path>(out / "body.txt"));
  // Longer than the new body on purpose: a write that did not truncate would leave "helloh longer
  // old content".
  write_file(out / "body.txt", "a much longer old content");
  auto [ok, value] =
      call("save_response_body", {{"bodyBase64", "aGVsbG8="}, {"suggestedName", "body.txt"}, {"extension", "txt"}});
  ASSERT_TRUE(ok) << value;
  EXPECT_EQ(value, (out / "body.txt").string());
  EXPECT_EQ(read_file(out / "body.txt"), "hello");
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0], (SaveDialogRequest{"Save response", "body.txt", "File", "txt"}));

  // Not standard base64: refused before any dialog, with the decoder's description.
  for (const char* text : {"abc", "ab=c", "a*==", "aGVsbG9=", "aGVsbA==="}) {
    // In turn: a length that is no multiple of four, padding in the middle, a character outside
    // the alphabet, stray bits and too much padding. In "aGVsbG9=" the 9 stands for 61, binary
    // 111101, whose last two bits belong to no byte and must be zero, as they are in the 8 (60) of
    // "aGVsbG8=".
    std::tie(ok, value) = call("save_response_body", {{"bodyBase64", text}, {"suggestedName", "x"}, {"extension", ""}});
    EXPECT_FALSE(ok) << text;
    EXPECT_TRUE(value.get<std::string>().starts_with("Cannot decode the response: ")) << value;
    EXPECT_GT(value.get<std::string>().size(), std::string_view("Cannot decode the response: ").size());
  }
  EXPECT_EQ(shown.size(), 1u);

  // A write that fails names the path and the system's reason.
  answer_with(std::optional<fs::path>(out / "no-such-folder" / "x"));
  std::tie(ok, value) = call("save_response_body", {{"bodyBase64", ""}, {"suggestedName", "x"}, {"extension", ""}});
  EXPECT_FALSE(ok);
  // Unlike the store's save, which answers a missing folder with a fixed sentence, the inline
  // write reports the path and the system's error text.
  EXPECT_EQ(value, "Cannot save " + (out / "no-such-folder" / "x").string() + ": No such file or directory");

  answer_with(std::optional<fs::path>());
  // Cancelling answers null here too, and a null dialogTitle counts as absent, so the default
  // title is shown.
  std::tie(ok, value) =
      call("save_response_body",
           {{"bodyBase64", "eA=="}, {"suggestedName", "x"}, {"extension", "bin"}, {"dialogTitle", nullptr}});
  ASSERT_TRUE(ok);
  EXPECT_TRUE(value.is_null());
  EXPECT_EQ(shown.back().title, "Save response");
}

}  // namespace
}  // namespace yorl::content::test
