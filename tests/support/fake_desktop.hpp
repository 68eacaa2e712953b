/*
 * Calls land in public fields, which a test fills beforehand or inspects afterwards, so no real
 * dialog, opener or clipboard is touched.
 */
#pragma once
// Test support: a Desktop whose dialogs answer when the test says so and
// whose opener and events are recorded.

#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/commands.hpp"

namespace sorvik::testing {

class FakeDesktop : public Desktop {
 public:
  void emit(std::string_view event, const nlohmann::json& payload) override {
    events.emplace_back(std::string(event), payload);
  }
  // Returns with the dialog still pending until the test invokes files_dialog; a second call
  // replaces the stored callback, and invoking it before any call throws std::bad_function_call.
  void pick_files(std::function<void(std::vector<DialogEntry>)> done) override { files_dialog = std::move(done); }
  void pick_folder(std::function<void(std::optional<DialogEntry>)> done) override { folder_dialog = std::move(done); }
  Result<void> open_path(const std::filesystem::path& path) override {
    // Recorded before the result is returned, so an attempt shows up even when open_result holds a
    // failure.
    opened.push_back(path.string());
    return open_result;
  }
  Result<void> open_url(const std::string& url) override {
    opened.push_back(url);
    return open_result;
  }

  Result<std::string> clipboard_text() override { return clipboard; }
  Result<void> set_clipboard_text(const std::string& text) override {
    clipboard = text;
    return {};
  }

  std::vector<std::pair<std::string, nlohmann::json>> events;
  std::function<void(std::vector<DialogEntry>)> files_dialog;
  std::function<void(std::optional<DialogEntry>)> folder_dialog;
  // Paths and URLs share this list in call order, with nothing marking which is which.
  std::vector<std::string> opened;
  Result<void> open_result;
  std::string clipboard;
};

}  // namespace sorvik::testing
