#include <gtest/gtest.h>

#include <iterator>

#include "platform/system_cases.hpp"
#include "support/temp_folder.hpp"

namespace fs = std::filesystem;

namespace sorvik {
namespace {

// Each known folder is absolute and ends with the names the system's
// convention gives it (the table of each system in system_cases_*.cpp).
TEST(KnownFolders, FollowTheSystemsConvention) {
  const testing::TempFolder temp;
  const fs::path home = temp / "someone";
  const testing::HomeOverride override_home(home);
  for (const testing::KnownFolderCase& known : testing::known_folder_cases(home)) {
    SCOPED_TRACE(known.what);
    const std::optional<fs::path> folder = known.find();
    ASSERT_TRUE(folder.has_value());
    EXPECT_TRUE(folder->is_absolute()) << folder->string();
    std::vector<std::string> names;
    for (const fs::path& part : *folder) names.push_back(part.string());
    ASSERT_GE(names.size(), known.ends_with.size()) << folder->string();
    const std::vector<std::string> tail(names.end() - static_cast<std::ptrdiff_t>(known.ends_with.size()), names.end());
    EXPECT_EQ(tail, known.ends_with) << folder->string();
  }
}

}  // namespace
}  // namespace sorvik
