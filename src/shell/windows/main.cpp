// Sorvik's entry point on Windows: the Win32 shell.

#include <windows.h>

#include "app/error_log.hpp"
#include "shell/windows/shell.hpp"

namespace sorvik {
// The window page (ui/), compiled in by sorvik_window_page.
std::span<const EmbeddedFile> window_page_files();
}  // namespace sorvik

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
  // First, so that every later fatal error is recorded.
  sorvik::install_error_log_hook();
  // The close sequence has stopped the phone server and its threads, so the
  // process ends as any other does.
  return sorvik::run_shell(instance, sorvik::window_page_files());
}
