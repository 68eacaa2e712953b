// WebView2's set-up for the window "main": the environment with the browser
// profile in the user's local application data, the controller in the
// window, the view's settings and handlers, and the bridge script before the
// first page.

#include <windows.h>
// ShellExecuteW and SHGetKnownFolderPath, after the windows.h they need.
#include <knownfolders.h>
#include <shellapi.h>
#include <shlobj.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>

#include "app/error_log.hpp"
#include "app/page_bridge.hpp"
#include "app/page_files.hpp"
#include "app/window_config.hpp"
#include "core/fatal_error.hpp"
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

// What the user is told when the window cannot start for a reason other than
// a missing runtime: what failed, and where the error log is.
constexpr const char* start_failed_heading = "Sorvik could not open its window.";
constexpr const char* data_folder_refused =
    "Windows refused access to the folder where the window keeps its browser data";
constexpr const char* data_folder_in_use =
    "The folder where the window keeps its browser data is in use with other settings, by another copy "
    "of Sorvik in another session";
constexpr const char* controller_refused = "The WebView2 Runtime could not show the window";
constexpr const char* runtime_failed = "The WebView2 Runtime could not be started";

constexpr const char* stopped_heading = "Sorvik's window stopped working.";

void show_failure(const char* heading, const std::string& reason) {
  const std::string text =
      std::string(heading) + "\n\n" + reason + ".\n\nThe error log is " + to_utf8(error_log_path().wstring()) + ".";
  ::MessageBoxW(nullptr, to_wide(text).c_str(), L"Sorvik", MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
}

// A runtime whose processes keep failing is not helped by starting them
// again: past this many recoveries within the span, the program gives up.
constexpr std::size_t recovery_limit = 3;
constexpr std::chrono::seconds recovery_span{60};
constexpr const char* gave_up_text = "The WebView2 Runtime failed again and again, so Sorvik stopped";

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

// The browser profile is the machine's own cache, tens of MB: in the local
// application data, which a roaming profile does not carry around and a
// redirected folder does not put on a network drive. Never beside the program.
std::wstring user_data_folder() {
  std::filesystem::path base = temp_folder();
  wchar_t* local = nullptr;
  if (SUCCEEDED(::SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_DEFAULT, nullptr, &local))) base = local;
  ::CoTaskMemFree(local);
  return (base / application_id / "WebView2").wstring();
}

// The page's background (--bg in style.css), so that the view shows no white
// before the page has painted or while the window is resized.
constexpr COREWEBVIEW2_COLOR page_background{255, 0x17, 0x17, 0x17};

// Keys that belong to a browser, not to this window: printing, find, reload
// (which would lose what the page holds), and pinch zoom. The editing keys
// of the text box stay, as the runtime keeps them apart from these.
void turn_off_browser_keys(ICoreWebView2Settings* settings) {
  ComPointer<ICoreWebView2Settings3> keys;
  if (SUCCEEDED(settings->QueryInterface(IID_ICoreWebView2Settings3, reinterpret_cast<void**>(keys.put()))) && keys) {
    keys->put_AreBrowserAcceleratorKeysEnabled(FALSE);
  }
  ComPointer<ICoreWebView2Settings5> pinch;
  if (SUCCEEDED(settings->QueryInterface(IID_ICoreWebView2Settings5, reinterpret_cast<void**>(pinch.put()))) && pinch) {
    pinch->put_IsPinchZoomEnabled(FALSE);
  }
}

// Adds the bridge script and waits for the runtime to take it: a page that
// loads before then has no bridge.
Result<void> add_bridge_script(MainWindow& main) {
  bool done = false;
  HRESULT outcome = E_FAIL;
  const auto handler =
      com_callback<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler,
                   IID_ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>([&](HRESULT result, LPCWSTR) {
        outcome = result;
        done = true;
        return S_OK;
      });
  const HRESULT started =
      main.view->AddScriptToExecuteOnDocumentCreated(to_wide(main.page.page_script()).c_str(), handler.get());
  if (FAILED(started)) {
    outcome = started;
  } else if (!pump_until([&] { return done; })) {
    return Error{"The window was closed while it was being set up"};
  }
  if (FAILED(outcome)) return Error{"The page's bridge could not be added (" + hresult_text(outcome) + ")"};
  return {};
}

// Says so on screen and in the error log, runs the close sequence and ends
// the program. UI thread.
[[noreturn]] void give_up(MainWindow& main, const std::string& detail) {
  show_failure(stopped_heading, gave_up_text);
  if (main.close_sequence) main.close_sequence();
  fatal_error(std::string(gave_up_text) + ": " + detail);
}

// A new environment and controller in the same window, the page loaded
// anew. UI thread, outside every runtime event.
void recreate_web_view(MainWindow& main) {
  if (main.controller) main.controller->Close();
  main.view = {};
  main.controller = {};
  auto environment = create_environment(main.environment_entry);
  Result<void> ready = environment ? Result<void>{} : Result<void>{environment.error()};
  if (ready) {
    main.environment = *environment;
    ready = create_controller(main);
  }
  if (ready) ready = set_up_web_view(main);
  if (!ready) give_up(main, ready.error().text);
}

void recover(MainWindow& main, bool browser_gone, const std::string& what) {
  const auto now = std::chrono::steady_clock::now();
  while (!main.recoveries.empty() && now - main.recoveries.front() > recovery_span) main.recoveries.pop_front();
  if (main.recoveries.size() >= recovery_limit) give_up(main, what);
  main.recoveries.push_back(now);
  if (browser_gone) return recreate_web_view(main);
  if (main.view) main.view->Reload();
}

}  // namespace

HRESULT recover_from_process_failure(MainWindow& main, ICoreWebView2ProcessFailedEventArgs* args) {
  COREWEBVIEW2_PROCESS_FAILED_KIND kind{};
  if (FAILED(args->get_ProcessFailedKind(&kind))) return S_OK;
  const bool renderer = kind == COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED ||
                        kind == COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE;
  const bool browser_gone = kind == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED;
  // The runtime starts its other processes again by itself.
  if (!renderer && !browser_gone) return S_OK;
  const std::string what = browser_gone ? "the browser process exited" : "the page's renderer failed";
  // The runtime does not support re-entering it from its own event.
  main.run_on_ui_thread([&main, browser_gone, what] { recover(main, browser_gone, what); });
  return S_OK;
}

Error report_runtime_missing(const std::string& detail) {
  if (::MessageBoxW(nullptr, runtime_missing_message, L"Sorvik", MB_YESNO | MB_ICONERROR | MB_SETFOREGROUND) == IDYES) {
    ::ShellExecuteW(nullptr, L"open", runtime_download_page, nullptr, nullptr, SW_SHOWNORMAL);
  }
  return Error{std::string(runtime_missing) + " " + detail};
}

Error report_start_failure(const std::string& reason, const std::string& detail) {
  show_failure(start_failed_heading, reason);
  return Error{detail};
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
    const std::string reason = outcome == E_ACCESSDENIED                            ? data_folder_refused
                               : outcome == HRESULT_FROM_WIN32(ERROR_INVALID_STATE) ? data_folder_in_use
                                                                                    : runtime_failed;
    return report_start_failure(reason + (" (" + hresult_text(outcome) + ")"),
                                "The WebView2 environment could not be created (" + hresult_text(outcome) + ")");
  }
  return environment;
}

Result<void> create_controller(MainWindow& main) {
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
    return report_start_failure(std::string(controller_refused) + " (" + hresult_text(outcome) + ")",
                                "The WebView2 controller could not be created (" + hresult_text(outcome) + ")");
  }
  return {};
}

Result<void> set_up_web_view(MainWindow& main) {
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
    turn_off_browser_keys(settings.get());
  }
  ComPointer<ICoreWebView2Controller2> colours;
  if (SUCCEEDED(
          main.controller->QueryInterface(IID_ICoreWebView2Controller2, reinterpret_cast<void**>(colours.put()))) &&
      colours) {
    colours->put_DefaultBackgroundColor(page_background);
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
  main.view->add_ProcessFailed(
      com_callback<ICoreWebView2ProcessFailedEventHandler, IID_ICoreWebView2ProcessFailedEventHandler>(
          [&main](ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* args) {
            return recover_from_process_failure(main, args);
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
  if (Result<void> added = add_bridge_script(main); !added) return added;
  main.desktop.attach(main.window, main);
  fit_web_view(main);
  main.controller->put_IsVisible(TRUE);
  main.view->Navigate(to_wide(page_start_uri(webview2_page_origin)).c_str());
  return {};
}

}  // namespace sorvik
