#pragma once
// The program's life inside a shell's event loop, the same for every shell:
// the start-up step once the loop is ready, the close sequence once the
// last window has closed.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/app_state.hpp"
#include "platform/result.hpp"
#include "server/server.hpp"

namespace sorvik {

// Ends the program when the shell itself cannot be built, recording
// "Sorvik could not start: {description}". Runs on the main thread.
[[noreturn]] void shell_build_failed(const std::string& description);

class AppLifecycle {
 public:
  AppLifecycle();
  ~AppLifecycle();
  AppLifecycle(const AppLifecycle&) = delete;
  AppLifecycle& operator=(const AppLifecycle&) = delete;

  // Makes and shows the window "main" for `app`, which outlives it.
  using MakeMainWindow = std::function<Result<void>(const App& app)>;

  // The start-up step: settles the receive folder, makes the first link
  // code, creates AppShared, starts the phone server on its preferred port
  // (a server that cannot start only leaves the window without a link),
  // keeps App, and only then calls `create_window`, so no command and no
  // drop can arrive before the state exists. Any failure ends the program
  // with the record "Failed to setup app: error encountered during setup
  // hook: {text}". Runs once, on the event-loop thread.
  void run_startup_step(const MakeMainWindow& create_window);

  // The managed state; null before the start-up step.
  const App* app() const { return app_ ? &*app_ : nullptr; }

  // The close sequence, once the event loop has ended: sharing stops. The
  // phone server is stopped, so transfers in progress are cut off and, as no
  // phone can resume an upload now, the kept uploads go with their part
  // files. Runs on the main thread.
  void close();

 private:
  std::optional<App> app_;
  // The phone server, from the start-up step on; none when it could not start.
  std::optional<PhoneServer> server_;
};

}  // namespace sorvik
