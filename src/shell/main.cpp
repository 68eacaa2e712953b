// Sorvik's entry point.

#include <cstdio>
#include <cstdlib>

#include "app/error_log.hpp"
#include "shell/shell.hpp"

namespace sorvik {
// The window page (ui/), compiled in by sorvik_window_page.
std::span<const EmbeddedFile> window_page_files();
}  // namespace sorvik

int main() {
  // First, so that every later fatal error is recorded.
  sorvik::install_error_log_hook();
  const int status = sorvik::run_shell({.page_files = sorvik::window_page_files()});
  // The phone server's threads are never told to stop: end the process
  // without running destructors under them.
  std::fflush(nullptr);
  std::_Exit(status);
}
