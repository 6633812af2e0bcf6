// Draft commits of a workspace that holds a kept text: the text a save keeps for a file another
// program changed at the very moment of its replacement. A request of 53 MiB is saved while
// another program writes its file, so that its text is kept; then the page's draft commits (no
// file, one draft record) are timed, beside the same commits in a workspace without a kept text.
//   goal: a draft commit costs what it costs without a kept text
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/fake_app.h"
#include "persistence/runtime/project_commands.h"

namespace {

namespace fs = std::filesystem;
using yorl::persistence::LocalRecord;
using yorl::persistence::project_files::FileChange;
using yorl::persistence::project_files::revision_of;
namespace runtime = yorl::persistence::runtime;

fs::path big_file;
void other_program(std::string_view step, std::string_view path) {
  if (step == "checked" && path == "documents/big.yaml") std::ofstream(big_file, std::ios::binary) << "theirs\n";
}

// The median of `rounds` draft commits of `id`, in milliseconds.
double draft_commits(const yorl::shell::AppHandle& app, const runtime::State& state, const std::string& id,
                     int rounds) {
  std::vector<double> times;
  for (int i = 0; i < rounds; ++i) {
    const auto start = std::chrono::steady_clock::now();
    const auto answer =
        runtime::commit_project(app, state, id, {}, {LocalRecord{"drafts", "d", nlohmann::ordered_json(i)}});
    times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    if (!answer) {
      std::fprintf(stderr, "commit failed: %s\n", answer.error().c_str());
      std::exit(1);
    }
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const fs::path dir = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path() / "yorl-bench-save-journal";
  fs::remove_all(dir);
  auto fake = std::make_shared<yorl::testing::FakeApp>(dir / "data");
  const yorl::shell::AppHandle app(fake);
  const auto state = std::make_shared<runtime::PersistenceState>();
  const std::string body = "id: big\nbody: " + std::string(53 << 20, 'x') + "\n";
  for (const char* id : {"plain", "kept"}) {
    const auto made = runtime::commit_project(app, state, id, {{"documents/big.yaml", body, std::nullopt}}, {});
    if (!made) return std::fprintf(stderr, "setup failed: %s\n", made.error().c_str()), 1;
  }
  // The save of an edit, while another program writes the file: its text is kept.
  big_file = dir / "data" / "projects" / "kept" / "documents" / "big.yaml";
  yorl::persistence::project_files::set_replace_step_hook(&other_program);
  const auto refused =
      runtime::commit_project(app, state, "kept", {{"documents/big.yaml", body + "#", revision_of(body)}}, {});
  yorl::persistence::project_files::set_replace_step_hook(nullptr);
  if (!refused || !refused->contains("refused")) return std::fprintf(stderr, "no text was kept\n"), 1;
  const int rounds = 15;
  std::printf("draft commit, median of %d: without a kept text %.1f ms, with a 53 MiB kept text %.1f ms\n", rounds,
              draft_commits(app, state, "plain", rounds), draft_commits(app, state, "kept", rounds));
  fs::remove_all(dir);
  return 0;
}
