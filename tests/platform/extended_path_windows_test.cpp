// Windows paths in the extended form, which the system takes past MAX_PATH
// but no longer tidies up itself: "." and ".." must already be gone and
// every separator a backslash, or the name asked for is not the one meant.
#include "platform/extended_path_windows.hpp"

#include <gtest/gtest.h>

namespace sorvik {
namespace {

TEST(ExtendedPath, FullPathsTakeTheExtendedFormAlreadyTidied) {
  struct Case {
    const wchar_t* path;
    const wchar_t* extended;
  };
  const Case cases[] = {
      {L"C:\\Users\\me\\Downloads\\Sorvik", L"\\\\?\\C:\\Users\\me\\Downloads\\Sorvik"},
      {L"C:/Users/me/Downloads/Sorvik/a/b.txt", L"\\\\?\\C:\\Users\\me\\Downloads\\Sorvik\\a\\b.txt"},
      {L"C:\\Sorvik\\.\\a\\..\\b", L"\\\\?\\C:\\Sorvik\\b"},
      {L"\\\\server\\share\\Sorvik\\a", L"\\\\?\\UNC\\server\\share\\Sorvik\\a"},
      // Already extended, a device, or relative: left as it is.
      {L"\\\\?\\C:\\Sorvik\\a", L"\\\\?\\C:\\Sorvik\\a"},
      {L"\\\\.\\pipe\\name", L"\\\\.\\pipe\\name"},
      {L"relative\\a", L"relative\\a"},
  };
  for (const Case& item : cases) {
    SCOPED_TRACE(std::filesystem::path(item.path).string());
    EXPECT_EQ(extended_path(item.path), item.extended);
  }
}

}  // namespace
}  // namespace sorvik
