// Sorvik's entry point on Windows: the error log, the single-instance guard,
// COM, the window class, the start-up step and the event loop.

#include <windows.h>
// CoInitializeEx, which WIN32_LEAN_AND_MEAN leaves out.
#include <objbase.h>

#include <cstdio>
#include <span>

#include "app/error_log.hpp"
#include "app/lifecycle.hpp"
#include "core/embedded_file.hpp"
#include "shell/main_window_windows.hpp"
#include "shell/single_instance_windows.hpp"
#include "shell/windows_desktop.hpp"

namespace sorvik {

// The window page (ui/), compiled in by sorvik_window_page.
std::span<const EmbeddedFile> window_page_files();

namespace {

int run_windows_shell(HINSTANCE instance) {
  // A second copy ends here, before anything else starts.
  if (!become_the_only_copy()) return 0;
  // The manifest asks for the same; this covers a copy started without it.
  ::SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
  if (const HRESULT com = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE); FAILED(com)) {
    char text[64];
    std::snprintf(text, sizeof text, "COM could not start (HRESULT 0x%08lX)", static_cast<unsigned long>(com));
    shell_build_failed(text);
  }
  if (const Status registered = register_main_window_class(instance); !registered) {
    shell_build_failed(registered.error().text);
  }

  WindowsDesktop desktop;
  AppLifecycle lifecycle;
  lifecycle.run_startup_step(
      [&](const App& app) { return create_main_window(instance, app, desktop, window_page_files()); });
  MSG message{};
  while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
    ::TranslateMessage(&message);
    ::DispatchMessageW(&message);
  }
  lifecycle.close();
  return static_cast<int>(message.wParam);
}

}  // namespace
}  // namespace sorvik

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
  // First, so that every later fatal error is recorded.
  sorvik::install_error_log_hook();
  // The close sequence has stopped the phone server and its threads, so the
  // process ends as any other does.
  return sorvik::run_windows_shell(instance);
}
