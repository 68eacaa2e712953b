#pragma once
// The receive folder: its default, the one-line settings file that remembers
// the user's choice, and the remembering half of the `change_folder` command.

#include <filesystem>
#include <optional>

#include "platform/result.hpp"

namespace sorvik {

class AppShared;

// The application's identifier; it also names its configuration folder.
inline constexpr const char* application_id = "com.veltrane.sorvik";

// Full path of folder.txt, or none when there is no configuration folder.
std::optional<std::filesystem::path> settings_file();

// The folder start-up uses: the one named in folder.txt when that is an
// existing folder, else Downloads joined with "Sorvik" (not created here).
Result<std::filesystem::path> startup_folder();

// Uses `chosen` at once, then remembers it in folder.txt. Every failure
// leaves the new folder in use for this run only.
Result<void> use_and_remember_folder(AppShared& shared, const std::filesystem::path& chosen);

}  // namespace sorvik
