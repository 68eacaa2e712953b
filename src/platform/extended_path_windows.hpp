#pragma once
// Paths handed to the Windows API in the extended form (\\?\C:\... or
// \\?\UNC\server\share\...), which is not cut at MAX_PATH (260 characters):
// a folder sent from the phone may lie 1,024 bytes below the receive folder.
// Used only by the Windows backends.

#include <filesystem>
#include <string>

namespace sorvik {

// The extended form of a full path, with "." and ".." already resolved
// (the system leaves them as they are in this form). A relative path, or one
// in the extended or device form already, comes back unchanged.
std::wstring extended_path(const std::filesystem::path& path);

}  // namespace sorvik
