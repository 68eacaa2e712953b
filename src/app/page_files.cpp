/*
 * Turns a URI asked for by a web view into an embedded file with its headers. page_path takes off
 * the origin, query and fragment; page_resource decodes what is left, looks the name up and picks
 * the type by extension. The results are views, so the URI text and the embedded files must
 * outlive them.
 */
#include "app/page_files.hpp"

#include <array>
#include <cctype>

#include "core/hex.hpp"

namespace sorvik {
namespace {

struct ContentType {
  std::string_view extension;
  std::string_view type;
};

constexpr std::array<ContentType, 9> content_types{{
    {".html", "text/html; charset=utf-8"},
    {".css", "text/css; charset=utf-8"},
    {".js", "text/javascript; charset=utf-8"},
    {".json", "application/json"},
    {".png", "image/png"},
    {".svg", "image/svg+xml"},
    {".ico", "image/x-icon"},
    {".txt", "text/plain; charset=utf-8"},
    {".woff2", "font/woff2"},
}};

bool starts_without_case(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t index = 0; index < prefix.size(); ++index) {
    // std::tolower is undefined for negative values, which a plain char above 0x7F can be.
    const auto left = static_cast<unsigned char>(text[index]);
    const auto right = static_cast<unsigned char>(prefix[index]);
    if (std::tolower(left) != std::tolower(right)) return false;
  }
  return true;
}

}  // namespace

std::string page_start_uri(std::string_view origin) { return std::string(origin) + std::string(page_start_file); }

bool is_page_uri(std::string_view origin, std::string_view uri) { return starts_without_case(uri, origin); }

std::optional<std::string_view> page_path(std::string_view origin, std::string_view uri) {
  if (!is_page_uri(origin, uri)) return std::nullopt;
  std::string_view path = uri.substr(origin.size());
  return path.substr(0, path.find_first_of("?#"));
}

std::string_view page_content_type(std::string_view name) {
  for (const ContentType& entry : content_types) {
    if (name.ends_with(entry.extension)) return entry.type;
  }
  return "application/octet-stream";
}

std::optional<PageResource> page_resource(std::span<const EmbeddedFile> files, std::string_view path) {
  // Decoding comes first, so that a leading slash written as %2F is stripped as well.
  std::string name = percent_decode(path);
  const std::size_t first = name.find_first_not_of('/');
  // A path of slashes alone has no first other character, so it is emptied and becomes the start
  // page.
  name.erase(0, first == std::string::npos ? name.size() : first);
  if (name.empty()) name = page_start_file;
  const EmbeddedFile* file = find_embedded(files, name);
  if (file == nullptr) return std::nullopt;
  return PageResource{file->bytes, page_content_type(name), page_security_policy};
}

}  // namespace sorvik
