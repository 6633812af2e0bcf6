#include "common/temp_dir.h"

#include <cstdlib>
#include <stdexcept>
#include <system_error>

namespace yorl::testing {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "yorl-test-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot create a temporary folder");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

}  // namespace yorl::testing
