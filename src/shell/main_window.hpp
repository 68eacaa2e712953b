#pragma once
// The one window, "main": title, size, the web view showing the window page,
// and everything attached to the view (page files, commands, file drops).

#include "platform/result.hpp"
#include "shell/shell.hpp"

typedef struct _GtkApplication GtkApplication;
typedef struct _GtkWindow GtkWindow;

namespace sorvik {

struct App;
class GtkDesktop;
class PageBridge;

// Creates the window "main", shows it and starts loading the page. `app`,
// `desktop` and `bridge` must outlive the window. Runs on the event-loop thread.
Result<GtkWindow*> create_main_window(GtkApplication* application, const ShellSetup& setup, const App& app,
                                      GtkDesktop& desktop, PageBridge& bridge);

// The window labelled "main", or null.
GtkWindow* find_main_window(GtkApplication* application);

}  // namespace sorvik
