#pragma once
// Paths cross into the program's text, which is UTF-8 everywhere, only here:
// the system's own encoding of file names stays at this boundary.

#include <filesystem>
#include <string>
#include <string_view>

namespace sorvik {

// The path's text with the system's separators. File names the system keeps
// as bytes come back as those bytes, which need not be valid UTF-8.
std::string path_to_utf8(const std::filesystem::path& path);

// The path that UTF-8 text names.
std::filesystem::path path_from_utf8(std::string_view text);

}  // namespace sorvik
