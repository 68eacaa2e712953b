// Sorvik's entry point on Linux: the GTK shell.

#include "app/error_log.hpp"
#include "shell/gtk/shell.hpp"

namespace sorvik {
// The window page (ui/), compiled in by sorvik_window_page.
std::span<const EmbeddedFile> window_page_files();
}  // namespace sorvik

int main() {
  // First, so that every later fatal error is recorded.
  sorvik::install_error_log_hook();
  return sorvik::run_shell({.page_files = sorvik::window_page_files()});
}
