/*
 * Decides where received files go and keeps that choice across runs. Start-up reads the remembered
 * path and falls back to a folder under the downloads folder, while a change goes to the shared
 * state first and to the settings file second. Both directions find the file through
 * settings_file.
 */
#include "core/receive_folder.hpp"

#include <system_error>

#include "core/app_state.hpp"
#include "core/utf8.hpp"
#include "platform/files.hpp"
#include "platform/known_folders.hpp"
#include "platform/path_encoding.hpp"

namespace fs = std::filesystem;

namespace sorvik {
namespace {

constexpr const char* settings_file_name = "folder.txt";
constexpr const char* default_folder_name = "Sorvik";

// The folder named by the settings file, when it names an existing folder.
// The text is taken whole, untrimmed: a trailing line break names another path.
std::optional<fs::path> remembered_folder() {
  const auto file = settings_file();
  if (!file) return std::nullopt;
  const auto text = read_whole_file(*file);
  if (!text || !is_valid_utf8(*text)) return std::nullopt;
  const fs::path folder = path_from_utf8(*text);
  std::error_code error;
  // The error_code overload makes a failed lookup, such as a drive that is not there, count as no
  // folder instead of throwing.
  if (folder.empty() || !fs::is_directory(folder, error)) return std::nullopt;
  return folder;
}

}  // namespace

std::optional<fs::path> settings_file() {
  const auto config = config_folder();
  if (!config) return std::nullopt;
  return *config / application_id / settings_file_name;
}

Result<fs::path> startup_folder() {
  if (auto folder = remembered_folder()) return *folder;
  auto downloads = downloads_folder();
  if (!downloads) return downloads.error();
  return *downloads / default_folder_name;
}

Result<void> use_and_remember_folder(AppShared& shared, const fs::path& chosen) {
  // This comes before every step that can return an error, so a failed write still leaves the new
  // folder in use.
  shared.set_folder(chosen);
  const auto file = settings_file();
  if (!file) return Error{"No settings folder"};
  if (file->has_parent_path()) {
    if (auto created = create_folders(file->parent_path()); !created) return created;
  }
  // The path is written with no line break after it, because remembered_folder takes the whole
  // text as the path.
  if (auto written = write_whole_file(*file, path_text(chosen)); !written) {
    return Error{"The folder is used now but could not be remembered: " + written.error().text, written.error().code};
  }
  return {};
}

}  // namespace sorvik
