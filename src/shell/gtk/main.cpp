// Sorvik's entry point on Linux: the GTK shell.

#include "app/error_log.hpp"
#include "shell/gtk/shell.hpp"

namespace sorvik {
// The window page (ui/), compiled in by sorvik_window_page.
std::span<const EmbeddedFile> window_page_files();
}  // namespace sorvik

int main(int argc, char** argv) {
  // First, so that every later fatal error is recorded.
  sorvik::install_error_log_hook();
  return sorvik::run_shell(
      {.page_files = sorvik::window_page_files(), .arguments = {argv + (argc > 0 ? 1 : 0), argv + argc}});
}
