// The Win32 application behind run_shell: one copy per user, the process's
// DPI awareness and COM, the window class, the start-up step and the
// message loop.

#include <windows.h>
// CoInitializeEx, which WIN32_LEAN_AND_MEAN leaves out.
#include <objbase.h>

#include <cstdio>

#include "app/lifecycle.hpp"
#include "core/file_drags.hpp"
#include "shell/windows/desktop.hpp"
#include "shell/windows/main_window.hpp"
#include "shell/windows/shell.hpp"
#include "shell/windows/single_instance.hpp"

namespace sorvik {

int run_shell(HINSTANCE instance, std::span<const EmbeddedFile> page_files) {
  // A second copy ends here, before anything else starts.
  if (!become_the_only_copy()) return 0;
  // The manifest asks for the same; this covers a copy started without it.
  ::SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
  if (const HRESULT com = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE); FAILED(com)) {
    char text[64];
    std::snprintf(text, sizeof text, "COM could not start (HRESULT 0x%08lX)", static_cast<unsigned long>(com));
    shell_build_failed(text);
  }
  if (const Result<void> registered = register_main_window_class(instance); !registered) {
    shell_build_failed(registered.error().text);
  }

  WindowsDesktop desktop;
  AppLifecycle lifecycle;
  lifecycle.run_startup_step([&](const App& app) {
    return create_main_window(instance, app, desktop, page_files, [&lifecycle] { lifecycle.close(); });
  });
  // Files given at this start ("Send to", `sorvik FILE...`) are offered
  // once the window exists, as a drop's are.
  if (const auto files = files_this_copy_was_given(); !files.empty()) {
    offer_dropped_files(*lifecycle.app(), desktop, files);
  }
  MSG message{};
  while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
    ::TranslateMessage(&message);
    ::DispatchMessageW(&message);
  }
  lifecycle.close();
  return static_cast<int>(message.wParam);
}

}  // namespace sorvik
