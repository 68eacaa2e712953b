/*
 * Keeps an on/off choice as one word in a small file that sits in the same folder as the receive
 * folder's settings file. Setting it changes the live switch in the shared state and then writes
 * the file; reading looks only at the file.
 */
#include "core/notify_setting.hpp"

#include "core/app_state.hpp"
#include "core/receive_folder.hpp"
#include "platform/files.hpp"

namespace fs = std::filesystem;

namespace sorvik {
namespace {

constexpr const char* notify_file_name = "notify.txt";
constexpr const char* switched_on = "on";
constexpr const char* switched_off = "off";

}  // namespace

std::optional<fs::path> notify_setting_file() {
  const auto folder_file = settings_file();
  if (!folder_file) return std::nullopt;
  return folder_file->parent_path() / notify_file_name;
}

bool remembered_notify_setting() {
  const auto file = notify_setting_file();
  if (!file) return true;
  const auto text = read_whole_file(*file);
  // The comparison is exact, so "off" followed by a line break reads as on; whatever writes the
  // file must add nothing to the word.
  return !text || *text != switched_off;
}

Result<void> set_notify(const App& app, bool enabled) {
  app.shared->arrivals.set_enabled(enabled);
  const auto file = notify_setting_file();
  if (!file) return Error{"No settings folder"};
  if (auto created = create_folders(file->parent_path()); !created) return created;
  if (auto written = write_whole_file(*file, enabled ? switched_on : switched_off); !written) {
    return Error{"The choice is used now but could not be remembered: " + written.error().text, written.error().code};
  }
  return {};
}

}  // namespace sorvik
