#include "app/lifecycle.hpp"

#include <utility>

#include "core/fatal_error.hpp"
#include "core/link.hpp"
#include "core/notify_setting.hpp"
#include "core/receive_folder.hpp"

namespace sorvik {
namespace {

// The texts of the two start-up failures, as the error log records them.
constexpr const char* could_not_start = "Sorvik could not start: ";
constexpr const char* startup_step_failed = "Failed to setup app: error encountered during setup hook: ";

// Everything before the window: folder, code, shared state and server. The
// running server is put in `server`.
Result<App> prepare_app(std::optional<PhoneServer>& server) {
  auto folder = startup_folder();
  if (!folder) return folder.error();
  auto code = make_code();
  if (!code) return code.error();
  App app{std::make_shared<AppShared>(std::move(code).value(), std::move(folder).value()), std::nullopt};
  app.shared->arrivals.set_enabled(remembered_notify_setting());
  // Without a server there is no link; the window says so. Not a failure.
  if (Result<PhoneServer> started = start_server(app.shared, preferred_port)) {
    app.port = started->port();
    server = std::move(started).value();
  }
  return app;
}

}  // namespace

void shell_build_failed(const std::string& description) { fatal_error(could_not_start + description); }

AppLifecycle::AppLifecycle() = default;

AppLifecycle::~AppLifecycle() = default;

void AppLifecycle::run_startup_step(const MakeMainWindow& create_window) {
  auto app = prepare_app(server_);
  if (!app) fatal_error(startup_step_failed + app.error().text);
  app_ = std::move(app).value();
  if (Result<void> created = create_window(*app_); !created) fatal_error(startup_step_failed + created.error().text);
}

void AppLifecycle::close() {
  if (server_) server_->stop();
}

}  // namespace sorvik
