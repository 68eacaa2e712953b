#pragma once
// The one window, "main": title, size, the web view showing the window page,
// and everything attached to the view (page files, page messages, file
// drags). The window is the shell's WindowHost.

#include <functional>
#include <string>

#include "app/window_host.hpp"
#include "platform/result.hpp"
#include "shell/gtk/shell.hpp"

typedef struct _GtkApplication GtkApplication;
typedef struct _GtkWindow GtkWindow;

namespace sorvik {

// The window host on GTK. It knows the window and its view from their
// creation on, and forgets both when the window is destroyed.
class GtkWindowHost final : public WindowHost {
 public:
  // Runs on the event-loop thread.
  void attach(GtkWindow* window, WebKitWebView* view);
  // The window, or null before it exists and after it has gone.
  GtkWindow* window() const { return window_; }

  // The message reaches bridge.js through a script run in the page: WebKit
  // has no channel towards the page but scripts.
  void post_to_page(std::string message) override;
  // An idle source of GLib's default main context, which any thread may add.
  void run_on_ui_thread(std::function<void()> task) override;

 private:
  GtkWindow* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
};

// Creates the window "main", shows it and starts loading the page. `host`
// is attached to it; `host` and `page` must outlive the window. Runs on the
// event-loop thread.
Result<GtkWindow*> create_main_window(GtkApplication* application, const ShellSetup& setup, GtkWindowHost& host,
                                      WindowPage& page);

// The window labelled "main", or null.
GtkWindow* find_main_window(GtkApplication* application);

}  // namespace sorvik
