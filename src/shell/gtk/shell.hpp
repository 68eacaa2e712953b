#pragma once
// The GTK shell: one GTK application holding the window "main" with the
// WebKitGTK view that shows the window page. main() calls run_shell and
// nothing else.

#include <span>
#include <string>
#include <vector>

#include "core/embedded_file.hpp"

typedef struct _WebKitWebView WebKitWebView;

namespace sorvik {

struct ShellSetup {
  // The page files shown in the window; "index.html" is the start page.
  std::span<const EmbeddedFile> page_files;
  // The command-line arguments after the program's name: files to offer.
  // Each one is a path, never an option.
  std::vector<std::string> arguments;
  // Test programs only: runs on the event-loop thread once the web view
  // exists and before the page loads. The shipped program leaves it empty.
  void (*before_page_load)(WebKitWebView* view) = nullptr;
};

// Runs the program: the single-instance check, the start-up step, the window
// and the event loop. Returns the exit status once the window has closed; a
// second copy returns 0 at once. Runs on the main thread, after the
// error-log hook is installed.
int run_shell(const ShellSetup& setup);

}  // namespace sorvik
