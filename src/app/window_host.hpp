#pragma once
// The line between the program and a window shell, the same for GTK with
// WebKitGTK (src/shell/gtk) and Win32 with WebView2 (src/shell/windows).
// Nothing here includes a toolkit.
//
// Each shell implements WindowHost for its web view: the program posts to
// the page and hands work back to the UI thread through it. Each shell hands
// what its web view reports to one WindowPage: requests for page files,
// messages from the page and file drags. What is left in a shell's folder is
// the toolkit's own business: the window, the dialogs, the opener, the
// single-instance guard and the event loop.

#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "app/page_bridge.hpp"
#include "app/page_files.hpp"
#include "core/embedded_file.hpp"
#include "core/file_drags.hpp"

namespace sorvik {

struct App;
class Desktop;

class WindowHost {
 public:
  virtual ~WindowHost() = default;

  // Hands one message text to the page, in bridge.js's form: an event (see
  // event_message), or, where the web view has no reply of its own for a
  // message (WebView2), the answer to a call. Fire and forget: a page that is
  // not loaded yet, or a window that has gone, misses it. Runs on the UI thread.
  virtual void post_to_page(std::string message) = 0;

  // Runs `task` on the UI thread once the current handler has returned.
  // Callable from any thread: dialog threads hand their results back this
  // way. A task handed over after the event loop has ended never runs.
  virtual void run_on_ui_thread(std::function<void()> task) = 0;
};

// What the program does with what a web view reports. One per window;
// every member runs on the UI thread.
class WindowPage {
 public:
  // `app`, `desktop` and `page_files` must outlive the page.
  WindowPage(const App& app, Desktop& desktop, std::span<const EmbeddedFile> page_files)
      : app_(app), desktop_(desktop), page_files_(page_files), bridge_(app, desktop) {}

  // The page file at a URL path as the web view asked for it; none is a 404.
  std::optional<PageResource> serve_page_file(std::string_view path) const { return page_resource(page_files_, path); }

  // What the shell injects into the page before its own scripts run (see
  // PageBridge::page_script). Call it right before the page loads.
  std::string page_script() { return bridge_.page_script(); }

  // One message text from the page: a command call, answered through
  // `reply` exactly once (see PageBridge::receive).
  void receive_message(std::string_view message, SendToPage reply) { bridge_.receive(message, std::move(reply)); }

  // A file drag over the window: a drop offers the files.
  void report_drag(const FileDragEvent& event) { handle_file_drag(app_, desktop_, event); }

  // Files handed to the program from outside (its command line, or a second
  // start's): offered as dropped files are.
  void offer_files(std::span<const std::filesystem::path> paths) { offer_dropped_files(app_, desktop_, paths); }

 private:
  const App& app_;
  Desktop& desktop_;
  std::span<const EmbeddedFile> page_files_;
  PageBridge bridge_;
};

}  // namespace sorvik
