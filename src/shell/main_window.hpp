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

inline constexpr const char* main_window_label = "main";
inline constexpr const char* window_title = "Sorvik";
inline constexpr int window_width = 820;
inline constexpr int window_height = 600;
inline constexpr int window_min_width = 680;
inline constexpr int window_min_height = 560;

// Creates the window "main", shows it and starts loading the page. `app` and
// `desktop` must outlive the window. Runs on the event-loop thread.
Result<GtkWindow*> create_main_window(GtkApplication* application, const ShellSetup& setup, const App& app,
                                      GtkDesktop& desktop);

// The window labelled "main", or null.
GtkWindow* find_main_window(GtkApplication* application);

}  // namespace sorvik
