#include "shell/main_window_windows.hpp"

#include <WebView2.h>
#include <shellapi.h>
#include <shlwapi.h>

#include <cstdio>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "app/page_bridge.hpp"
#include "app/page_files.hpp"
#include "app/window_config.hpp"
#include "core/app_state.hpp"
#include "core/receive_folder.hpp"
#include "core/window_events.hpp"
#include "platform/known_folders.hpp"
#include "platform/system_error.hpp"
#include "platform/wide_text_windows.hpp"
#include "shell/com_callback_windows.hpp"
#include "shell/resource_ids_windows.h"
#include "shell/single_instance_windows.hpp"
#include "shell/webview2_loader_windows.hpp"
#include "shell/windows_desktop.hpp"

namespace sorvik {
namespace {

constexpr DWORD window_style = WS_OVERLAPPEDWINDOW;
constexpr DWORD window_extended_style = 0;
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

// What the page posts about file drags over it (WebView2 keeps drops to
// itself, so the page hands them on with their File objects).
constexpr const char* drag_key = "drag";

struct MainWindow {
  const App& app;
  WindowsDesktop& desktop;
  std::span<const EmbeddedFile> page_files;
  PageBridge bridge;
  HWND window = nullptr;
  ComPointer<ICoreWebView2Environment> environment;
  ComPointer<ICoreWebView2Controller> controller;
  ComPointer<ICoreWebView2> view;
};

std::string hresult_text(HRESULT result) {
  char text[32];
  std::snprintf(text, sizeof text, "HRESULT 0x%08lX", static_cast<unsigned long>(result));
  return text;
}

// A string a WebView2 call handed out, as UTF-8; the call's memory is freed.
std::string take_string(LPWSTR text) {
  if (text == nullptr) return {};
  std::string result = to_utf8(text);
  ::CoTaskMemFree(text);
  return result;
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

// The user is told once, with a way to the download page.
Error report_runtime_missing(const std::string& detail) {
  if (::MessageBoxW(nullptr, runtime_missing_message, L"Sorvik", MB_YESNO | MB_ICONERROR | MB_SETFOREGROUND) == IDYES) {
    ::ShellExecuteW(nullptr, L"open", runtime_download_page, nullptr, nullptr, SW_SHOWNORMAL);
  }
  return Error{std::string(runtime_missing) + " " + detail};
}

// The browser profile lives beside folder.txt, never beside the program.
std::wstring user_data_folder() {
  const auto settings = settings_file();
  const std::filesystem::path folder =
      settings ? settings->parent_path() / "WebView2" : temp_folder() / application_id / "WebView2";
  return folder.wstring();
}

int scaled(int length, UINT dpi) { return ::MulDiv(length, static_cast<int>(dpi), USER_DEFAULT_SCREEN_DPI); }

// The outer size of a window whose inner area is width × height DIP.
SIZE outer_size(int width, int height, UINT dpi) {
  RECT rect{0, 0, scaled(width, dpi), scaled(height, dpi)};
  ::AdjustWindowRectExForDpi(&rect, window_style, FALSE, window_extended_style, dpi);
  return {rect.right - rect.left, rect.bottom - rect.top};
}

// 820 × 600 DIP inside, centred on the work area of the window's monitor.
void place_window(HWND window) {
  const UINT dpi = ::GetDpiForWindow(window);
  const SIZE size = outer_size(window_width, window_height, dpi);
  MONITORINFO monitor{};
  monitor.cbSize = sizeof monitor;
  ::GetMonitorInfoW(::MonitorFromWindow(window, MONITOR_DEFAULTTOPRIMARY), &monitor);
  const RECT& work = monitor.rcWork;
  const int left = work.left + (work.right - work.left - size.cx) / 2;
  const int top = work.top + (work.bottom - work.top - size.cy) / 2;
  ::SetWindowPos(window, nullptr, left, top, size.cx, size.cy, SWP_NOZORDER | SWP_NOACTIVATE);
}

void fit_web_view(MainWindow& main) {
  if (!main.controller) return;
  RECT bounds{};
  ::GetClientRect(main.window, &bounds);
  main.controller->put_Bounds(bounds);
}

// The paths of the File objects a drag message carries, in the page's order.
std::vector<std::filesystem::path> dragged_paths(ICoreWebView2WebMessageReceivedEventArgs* args) {
  std::vector<std::filesystem::path> paths;
  ComPointer<ICoreWebView2WebMessageReceivedEventArgs2> args2;
  if (FAILED(
          args->QueryInterface(IID_ICoreWebView2WebMessageReceivedEventArgs2, reinterpret_cast<void**>(args2.put())))) {
    return paths;
  }
  ComPointer<ICoreWebView2ObjectCollectionView> objects;
  if (FAILED(args2->get_AdditionalObjects(objects.put())) || !objects) return paths;
  UINT32 count = 0;
  objects->get_Count(&count);
  for (UINT32 index = 0; index < count; ++index) {
    ComPointer<IUnknown> object;
    ComPointer<ICoreWebView2File> file;
    if (FAILED(objects->GetValueAtIndex(index, object.put())) ||
        FAILED(object->QueryInterface(IID_ICoreWebView2File, reinterpret_cast<void**>(file.put())))) {
      continue;
    }
    LPWSTR path = nullptr;
    if (SUCCEEDED(file->get_Path(&path)) && path != nullptr) {
      paths.emplace_back(path);
      ::CoTaskMemFree(path);
    }
  }
  return paths;
}

// A drag message of the page as the window event it stands for, or none
// when the message is something else.
std::optional<WindowEvent> drag_event(const std::string& text, ICoreWebView2WebMessageReceivedEventArgs* args) {
  const nlohmann::json message = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!message.is_object()) return std::nullopt;
  const auto kind = message.find(drag_key);
  if (kind == message.end() || !kind->is_string()) return std::nullopt;
  if (*kind == "enter") return DragEnter{dragged_paths(args)};
  if (*kind == "over") return DragOver{};
  if (*kind == "leave") return DragLeave{};
  if (*kind == "drop") return DragDrop{dragged_paths(args)};
  return std::nullopt;
}

// The page's files from memory; anything else under the page's host is 404.
// Runs on the event-loop thread for every request the page makes.
HRESULT serve_page_file(MainWindow& main, ICoreWebView2WebResourceRequestedEventArgs* args) {
  ComPointer<ICoreWebView2WebResourceRequest> request;
  if (FAILED(args->get_Request(request.put()))) return S_OK;
  LPWSTR uri = nullptr;
  request->get_Uri(&uri);
  const std::string address = take_string(uri);
  const auto path = page_path(webview2_page_origin, address);
  const auto resource = path ? page_resource(main.page_files, *path) : std::nullopt;

  ComPointer<IStream> content;
  std::wstring headers;
  int status = 404;
  const wchar_t* reason = L"Not Found";
  if (resource) {
    content = ComPointer<IStream>(::SHCreateMemStream(reinterpret_cast<const BYTE*>(resource->bytes.data()),
                                                      static_cast<UINT>(resource->bytes.size())));
    headers = L"Content-Type: " + to_wide(resource->content_type) + L"\r\nContent-Security-Policy: " +
              to_wide(resource->security_policy) + L"\r\nX-Content-Type-Options: nosniff";
    status = 200;
    reason = L"OK";
  } else {
    headers = L"Content-Type: text/plain; charset=utf-8";
  }
  ComPointer<ICoreWebView2WebResourceResponse> response;
  if (SUCCEEDED(main.environment->CreateWebResourceResponse(content.get(), status, reason, headers.c_str(),
                                                            response.put()))) {
    args->put_Response(response.get());
  }
  return S_OK;
}

// Only the page's own address may be shown; every other navigation stops.
HRESULT keep_to_page(ICoreWebView2NavigationStartingEventArgs* args) {
  LPWSTR uri = nullptr;
  args->get_Uri(&uri);
  if (!is_page_uri(webview2_page_origin, take_string(uri))) args->put_Cancel(TRUE);
  return S_OK;
}

// Messages from the page's own origin only: a command call for the bridge,
// or a file drag. Anything that is not a string is not the page's bridge.
HRESULT receive_message(MainWindow& main, ICoreWebView2WebMessageReceivedEventArgs* args) {
  LPWSTR source = nullptr;
  args->get_Source(&source);
  if (!is_page_uri(webview2_page_origin, take_string(source))) return S_OK;
  LPWSTR text = nullptr;
  if (FAILED(args->TryGetWebMessageAsString(&text)) || text == nullptr) return S_OK;
  const std::string message = take_string(text);
  if (auto event = drag_event(message, args)) {
    handle_window_event(main.app, main.desktop, *event);
    return S_OK;
  }
  main.bridge.receive(message, [&main](std::string reply) {
    if (main.view) main.view->PostWebMessageAsJson(to_wide(reply).c_str());
  });
  return S_OK;
}

// The web view's settings, handlers, bridge and first page.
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
  main.desktop.attach(main.window, [&main](std::string message) {
    if (main.view) main.view->PostWebMessageAsJson(to_wide(message).c_str());
  });
  fit_web_view(main);
  main.controller->put_IsVisible(TRUE);
  main.view->Navigate(to_wide(page_start_uri(webview2_page_origin)).c_str());
  return {};
}

// The running copy's answer to a second start: the window comes back and
// takes the focus. The hand-over's command line and folder are not used.
void bring_forward(MainWindow& main) {
  if (::IsIconic(main.window)) ::ShowWindow(main.window, SW_RESTORE);
  ::SetForegroundWindow(main.window);
  if (main.controller) main.controller->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
}

LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  auto* main = reinterpret_cast<MainWindow*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
  switch (message) {
    case WM_GETMINMAXINFO: {
      const SIZE least = outer_size(window_min_width, window_min_height, ::GetDpiForWindow(window));
      auto* limits = reinterpret_cast<MINMAXINFO*>(lparam);
      limits->ptMinTrackSize = {least.cx, least.cy};
      return 0;
    }
    case WM_DPICHANGED: {
      // The system's suggestion keeps the same DIP size on the new monitor.
      const auto* suggested = reinterpret_cast<const RECT*>(lparam);
      ::SetWindowPos(window, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                     suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
      return 0;
    }
    case WM_SIZE:
      if (main != nullptr) fit_web_view(*main);
      return 0;
    case WM_MOVE:
      if (main != nullptr && main->controller) main->controller->NotifyParentWindowPositionChanged();
      return 0;
    case WM_SETFOCUS:
      if (main != nullptr && main->controller) {
        main->controller->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
      }
      return 0;
    case WM_COPYDATA: {
      const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lparam);
      if (data == nullptr || data->dwData != second_start_tag) break;
      if (main != nullptr) bring_forward(*main);
      return TRUE;
    }
    case run_on_window_thread: {
      std::unique_ptr<std::function<void()>> task(reinterpret_cast<std::function<void()>*>(lparam));
      (*task)();
      return 0;
    }
    case WM_DESTROY:
      if (main != nullptr && main->controller) main->controller->Close();
      // The last window has gone: the event loop ends.
      ::PostQuitMessage(0);
      return 0;
    default:
      break;
  }
  return ::DefWindowProcW(window, message, wparam, lparam);
}

// Waits for the environment; a missing runtime is told to the user here.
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

}  // namespace

Status register_main_window_class(HINSTANCE instance) {
  static const std::wstring class_name = to_wide(application_id);
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof window_class;
  window_class.style = CS_HREDRAW | CS_VREDRAW;
  window_class.lpfnWndProc = window_procedure;
  window_class.hInstance = instance;
  window_class.hIcon = ::LoadIconW(instance, MAKEINTRESOURCEW(SORVIK_ICON_ID));
  window_class.hIconSm = window_class.hIcon;
  window_class.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
  window_class.hbrBackground = ::CreateSolidBrush(RGB(0x17, 0x17, 0x17));
  window_class.lpszClassName = class_name.c_str();
  if (::RegisterClassExW(&window_class) == 0) return last_system_error();
  return {};
}

Status create_main_window(HINSTANCE instance, const App& app, WindowsDesktop& desktop,
                          std::span<const EmbeddedFile> page_files) {
  auto loader = load_webview2_loader();
  if (!loader) {
    if (loader.error().code == ERROR_MOD_NOT_FOUND)
      return report_runtime_missing("WebView2Loader.dll: " + loader.error().text);
    return Error{"The WebView2 loader could not be used: " + loader.error().text};
  }
  auto environment = create_environment(loader->create_environment);
  if (!environment) return environment.error();

  // Lives as long as the process: the window is the program's last thing.
  auto* main = new MainWindow{app, desktop, page_files, PageBridge(app, desktop), nullptr, *environment, {}, {}};
  const std::wstring class_name = to_wide(application_id);
  const std::wstring title = to_wide(window_title);
  main->window =
      ::CreateWindowExW(window_extended_style, class_name.c_str(), title.c_str(), window_style, CW_USEDEFAULT,
                        CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr, instance, nullptr);
  if (main->window == nullptr) return last_system_error();
  ::SetWindowLongPtrW(main->window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(main));
  place_window(main->window);

  Status ready = create_controller(*main);
  if (ready) ready = set_up_web_view(*main);
  if (!ready) {
    ::SetWindowLongPtrW(main->window, GWLP_USERDATA, 0);
    ::DestroyWindow(main->window);
    return ready;
  }
  ::ShowWindow(main->window, SW_SHOWNORMAL);
  ::UpdateWindow(main->window);
  ::SetForegroundWindow(main->window);
  return {};
}

}  // namespace sorvik
