#include "platform/path_encoding.hpp"

namespace sorvik {

// Linux file names are bytes, shown as UTF-8 by convention.
std::string path_to_utf8(const std::filesystem::path& path) { return path.native(); }

std::filesystem::path path_from_utf8(std::string_view text) { return std::filesystem::path(std::string(text)); }

}  // namespace sorvik
