#pragma once

#include <filesystem>
#include <optional>

#include "platform/result.hpp"

namespace sorvik {

// The user's Downloads folder; an error when the system cannot name it.
Result<std::filesystem::path> downloads_folder();

// The per-user configuration folder (roaming application data on Windows).
std::optional<std::filesystem::path> config_folder();

// The user's temporary-files folder.
std::filesystem::path temp_folder();

}  // namespace sorvik
