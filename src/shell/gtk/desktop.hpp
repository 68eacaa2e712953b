#pragma once
// The desktop services of the commands on Linux: events to the page through
// the window host, GTK file dialogs and GIO's default-handler opener.

#include "core/commands.hpp"

namespace sorvik {

class GtkWindowHost;

class GtkDesktop final : public Desktop {
 public:
  // Dialogs sit on top of the host's window; events go to its page. `host`
  // must outlive the desktop.
  explicit GtkDesktop(GtkWindowHost& host) : host_(host) {}

  void emit(std::string_view event, const nlohmann::json& payload) override;
  void pick_files(std::function<void(std::vector<DialogEntry>)> done) override;
  void pick_folder(std::function<void(std::optional<DialogEntry>)> done) override;
  // Both open through g_app_info_launch_default_for_uri, so a missing
  // handler is an error (GIO's message; GIO gives no system error number).
  Result<void> open_path(const std::filesystem::path& path) override;
  Result<void> open_url(const std::string& url) override;
  // GTK's CLIPBOARD selection; reading waits in a nested main loop for the owner.
  Result<std::string> clipboard_text() override;
  Result<void> set_clipboard_text(const std::string& text) override;

 private:
  GtkWindowHost& host_;
};

}  // namespace sorvik
