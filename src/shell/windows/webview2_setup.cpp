// WebView2's set-up for the window "main": the environment with the browser
// profile beside folder.txt, the controller in the window, the view's
// settings and handlers, and the bridge script before the first page.

#include <windows.h>
// ShellExecuteW, after the windows.h it needs.
#include <shellapi.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>

#include "app/page_bridge.hpp"
#include "app/page_files.hpp"
#include "app/window_config.hpp"
#include "core/receive_folder.hpp"
#include "platform/known_folders.hpp"
#include "shell/windows/desktop.hpp"
#include "shell/windows/main_window.hpp"

namespace sorvik {
namespace {

// The page's addresses, with a wildcard for the resource filter.
constexpr const wchar_t* page_filter = L"https://sorvik.invalid/*";
// Developer tools only in builds made for developing (set by the build).
constexpr bool dev_tools_enabled = SORVIK_DEV_TOOLS != 0;

constexpr const wchar_t* runtime_download_page = L"https://developer.microsoft.com/microsoft-edge/webview2/";
constexpr const char* runtime_missing = "Could not find the WebView2 Runtime.";
constexpr const wchar_t* runtime_missing_message =
    L"Could not find the WebView2 Runtime.\n\n"
    L"Sorvik shows its window with the Microsoft Edge WebView2 Runtime, which must be installed. "
    L"Its download page is https://developer.microsoft.com/microsoft-edge/webview2/\n\n"
    L"It may be installed for another user account on this computer, but not for this one.\n\n"
    L"Open the download page now?";

std::string hresult_text(HRESULT result) {
  char text[32];
  std::snprintf(text, sizeof text, "HRESULT 0x%08lX", static_cast<unsigned long>(result));
  return text;
}

// Lets the thread's messages flow, WebView2's completions among them, until
// `ready` says so. False when the loop was asked to end meanwhile (the quit
// is handed on to the main loop).
bool pump_until(const std::function<bool()>& ready) {
  MSG message;
  while (!ready()) {
    const BOOL got = ::GetMessageW(&message, nullptr, 0, 0);
    if (got <= 0) {
      if (got == 0) ::PostQuitMessage(static_cast<int>(message.wParam));
      return false;
    }
    ::TranslateMessage(&message);
    ::DispatchMessageW(&message);
  }
  return true;
}

// The browser profile lives beside folder.txt, never beside the program.
std::wstring user_data_folder() {
  const auto settings = settings_file();
  const std::filesystem::path folder =
      settings ? settings->parent_path() / "WebView2" : temp_folder() / application_id / "WebView2";
  return folder.wstring();
}

}  // namespace

Error report_runtime_missing(const std::string& detail) {
  if (::MessageBoxW(nullptr, runtime_missing_message, L"Sorvik", MB_YESNO | MB_ICONERROR | MB_SETFOREGROUND) == IDYES) {
    ::ShellExecuteW(nullptr, L"open", runtime_download_page, nullptr, nullptr, SW_SHOWNORMAL);
  }
  return Error{std::string(runtime_missing) + " " + detail};
}

Result<ComPointer<ICoreWebView2Environment>> create_environment(CreateEnvironment create) {
  bool done = false;
  HRESULT outcome = E_FAIL;
  ComPointer<ICoreWebView2Environment> environment;
  const std::wstring user_data = user_data_folder();
  const auto handler = com_callback<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
                                    IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
      [&](HRESULT result, ICoreWebView2Environment* created) {
        outcome = result;
        if (SUCCEEDED(result) && created != nullptr) {
          created->AddRef();
          environment = ComPointer<ICoreWebView2Environment>(created);
        }
        done = true;
        return S_OK;
      });
  const HRESULT started = create(nullptr, user_data.c_str(), nullptr, handler.get());
  if (FAILED(started)) {
    outcome = started;
  } else if (!pump_until([&] { return done; })) {
    return Error{"The window was closed while it was being set up"};
  }
  if (means_runtime_missing(outcome)) return report_runtime_missing("(" + hresult_text(outcome) + ")");
  if (FAILED(outcome) || !environment) {
    return Error{"The WebView2 environment could not be created (" + hresult_text(outcome) + ")"};
  }
  return environment;
}

Status create_controller(MainWindow& main) {
  bool done = false;
  HRESULT outcome = E_FAIL;
  const auto handler = com_callback<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
                                    IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
      [&](HRESULT result, ICoreWebView2Controller* created) {
        outcome = result;
        if (SUCCEEDED(result) && created != nullptr) {
          created->AddRef();
          main.controller = ComPointer<ICoreWebView2Controller>(created);
        }
        done = true;
        return S_OK;
      });
  const HRESULT started = main.environment->CreateCoreWebView2Controller(main.window, handler.get());
  if (FAILED(started)) {
    outcome = started;
  } else if (!pump_until([&] { return done; })) {
    return Error{"The window was closed while it was being set up"};
  }
  if (FAILED(outcome) || !main.controller) {
    return Error{"The WebView2 controller could not be created (" + hresult_text(outcome) + ")"};
  }
  return {};
}

Status set_up_web_view(MainWindow& main) {
  if (FAILED(main.controller->get_CoreWebView2(main.view.put())) || !main.view) {
    return Error{"The web view could not be reached"};
  }
  ComPointer<ICoreWebView2Settings> settings;
  if (SUCCEEDED(main.view->get_Settings(settings.put())) && settings) {
    settings->put_AreDevToolsEnabled(dev_tools_enabled ? TRUE : FALSE);
    settings->put_AreDefaultContextMenusEnabled(FALSE);
    settings->put_IsStatusBarEnabled(FALSE);
    settings->put_IsZoomControlEnabled(FALSE);
    settings->put_AreHostObjectsAllowed(FALSE);
  }
  EventRegistrationToken token{};
  main.view->AddWebResourceRequestedFilter(page_filter, COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
  main.view->add_WebResourceRequested(
      com_callback<ICoreWebView2WebResourceRequestedEventHandler, IID_ICoreWebView2WebResourceRequestedEventHandler>(
          [&main](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) {
            return serve_page_file(main, args);
          })
          .get(),
      &token);
  main.view->add_NavigationStarting(
      com_callback<ICoreWebView2NavigationStartingEventHandler, IID_ICoreWebView2NavigationStartingEventHandler>(
          [](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) { return keep_to_page(args); })
          .get(),
      &token);
  // No window of its own for anything the page opens; the maker's site goes
  // through open_website and the system's browser.
  main.view->add_NewWindowRequested(
      com_callback<ICoreWebView2NewWindowRequestedEventHandler, IID_ICoreWebView2NewWindowRequestedEventHandler>(
          [](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) {
            args->put_Handled(TRUE);
            return S_OK;
          })
          .get(),
      &token);
  main.view->add_WebMessageReceived(
      com_callback<ICoreWebView2WebMessageReceivedEventHandler, IID_ICoreWebView2WebMessageReceivedEventHandler>(
          [&main](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) {
            return receive_message(main, args);
          })
          .get(),
      &token);
  // The bridge is in place before the page's own scripts run.
  main.view->AddScriptToExecuteOnDocumentCreated(to_wide(bridge_script()).c_str(), nullptr);
  main.desktop.attach(main.window, main);
  fit_web_view(main);
  main.controller->put_IsVisible(TRUE);
  main.view->Navigate(to_wide(page_start_uri(webview2_page_origin)).c_str());
  return {};
}

}  // namespace sorvik
