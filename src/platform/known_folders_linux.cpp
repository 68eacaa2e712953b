/*
 * Finds the user's folders from environment variables first, then from the password database, a
 * settings file or fixed defaults. downloads_folder() builds on the home and configuration
 * folders, so a change to either lookup also moves where it searches. The paths are not checked
 * for existence.
 */
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "platform/known_folders.hpp"

namespace fs = std::filesystem;

namespace sorvik {
namespace {

std::optional<fs::path> environment_path(const char* name) {
  const char* value = std::getenv(name);
  // A variable set to nothing counts as unset, so callers move on to their fallback.
  if (value == nullptr || *value == '\0') return std::nullopt;
  return fs::path(value);
}

std::optional<fs::path> home_folder() {
  if (auto home = environment_path("HOME")) return home;
  const passwd* entry = getpwuid(getuid());
  if (entry == nullptr || entry->pw_dir == nullptr || *entry->pw_dir == '\0') return std::nullopt;
  return fs::path(entry->pw_dir);
}

// Reads XDG_DOWNLOAD_DIR from user-dirs.dirs, the file xdg-user-dirs keeps.
// Its values are "$HOME/..." or absolute paths; "$HOME/" alone means unset.
std::optional<fs::path> xdg_download_dir(const fs::path& config, const fs::path& home) {
  std::ifstream file(config / "user-dirs.dirs");
  const std::string key = "XDG_DOWNLOAD_DIR=";
  std::string line;
  while (std::getline(file, line)) {
    // The key must start the line, so commented-out entries are skipped; the first match decides
    // the result.
    if (line.rfind(key, 0) != 0) continue;
    std::string value = line.substr(key.size());
    if (value.size() < 2 || value.front() != '"' || value.back() != '"') return std::nullopt;
    value = value.substr(1, value.size() - 2);
    const std::string home_prefix = "$HOME";
    fs::path folder;
    if (value.rfind(home_prefix, 0) == 0) {
      // Leading slashes go because home / "/Files" would drop home altogether. "$HOME/Files"
      // leaves "Files", while "$HOME/" leaves nothing and counts as unset.
      std::string rest = value.substr(home_prefix.size());
      while (!rest.empty() && rest.front() == '/') rest.erase(0, 1);
      if (rest.empty()) return std::nullopt;
      folder = home / rest;
    } else if (!value.empty() && value.front() == '/') {
      folder = value;
    } else {
      return std::nullopt;
    }
    return folder;
  }
  return std::nullopt;
}

}  // namespace

std::optional<fs::path> config_folder() {
  // A relative value is ignored in favour of .config under the home folder, as it would depend on
  // the working directory.
  if (auto config = environment_path("XDG_CONFIG_HOME"); config && config->is_absolute()) return config;
  if (auto home = home_folder()) return *home / ".config";
  return std::nullopt;
}

Result<fs::path> downloads_folder() {
  const auto home = home_folder();
  if (!home) return Error{"The Downloads folder could not be found: no home folder is set"};
  // A missing file, a missing key or an unusable value all end at the default below.
  if (auto config = config_folder()) {
    if (auto download = xdg_download_dir(*config, *home)) return *download;
  }
  return *home / "Downloads";
}

fs::path temp_folder() {
  if (auto temp = environment_path("TMPDIR")) return *temp;
  return fs::path("/tmp");
}

}  // namespace sorvik
