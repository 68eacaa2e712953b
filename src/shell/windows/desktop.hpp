#pragma once
// The desktop services of the commands on Windows: events to the page through
// the window host, the shell's IFileOpenDialog and ShellExecuteW as the
// opener.

#include <windows.h>

#include <functional>
#include <string>

#include "core/commands.hpp"

namespace sorvik {

class WindowHost;

class WindowsDesktop final : public Desktop {
 public:
  // Dialogs belong to `window` and report back through `host`, which also
  // takes the events to the page. Called once the web view exists; `host`
  // lasts as long as the process.
  void attach(HWND window, WindowHost& host);

  void emit(std::string_view event, const nlohmann::json& payload) override;
  // Each dialog runs on a thread of its own, because it blocks until closed;
  // `done` runs on the window's thread. One dialog at a time: while one is
  // open, another is answered at once as cancelled. Called on the UI thread.
  void pick_files(std::function<void(std::vector<DialogEntry>)> done) override;
  void pick_folder(std::function<void(std::optional<DialogEntry>)> done) override;
  // ShellExecuteExW on a thread of its own, never inside the web view's
  // event; only a path that is not there comes back as an error.
  Result<void> open_path(const std::filesystem::path& path) override;
  Result<void> open_url(const std::string& url) override;
  // The clipboard's CF_UNICODETEXT, which Windows converts to and from its
  // other text formats for other programs.
  Result<std::string> clipboard_text() override;
  Result<void> set_clipboard_text(const std::string& text) override;

 private:
  HWND window_ = nullptr;
  WindowHost* host_ = nullptr;
  // A dialog is open; UI thread only.
  bool dialog_open_ = false;
};

}  // namespace sorvik
