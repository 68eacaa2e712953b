#include "shell/startup_step.hpp"

#include <utility>

#include "core/link.hpp"
#include "core/receive_folder.hpp"
#include "server/server.hpp"

namespace sorvik {

Result<App> prepare_app(std::shared_ptr<ResumableUploads> uploads) {
  auto folder = startup_folder();
  if (!folder) return folder.error();
  auto code = make_code();
  if (!code) return code.error();
  App app{std::make_shared<AppShared>(std::move(code).value(), std::move(folder).value()), std::nullopt};
  // Without a server there is no link; the window says so. Not a failure.
  if (auto port = start_server(app.shared, preferred_port, {}, std::move(uploads))) app.port = *port;
  return app;
}

}  // namespace sorvik
