#pragma once
// Test support: a temporary folder removed at the end of the test.

#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>

namespace sorvik::testing {

class TempFolder {
 public:
  TempFolder() {
    // A random name that nothing has yet; create_directory fails on a taken one.
    std::random_device random;
    constexpr int attempts = 100;
    for (int attempt = 0; attempt < attempts; ++attempt) {
      const auto candidate = std::filesystem::temp_directory_path() / ("sorvik-test-" + std::to_string(random()));
      std::error_code error;
      if (std::filesystem::create_directory(candidate, error)) {
        path_ = candidate;
        return;
      }
    }
    throw std::runtime_error("no temporary folder could be made");
  }
  ~TempFolder() {
    std::error_code ignored;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ignored);
    std::filesystem::remove_all(path_, ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::filesystem::path& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

}  // namespace sorvik::testing
