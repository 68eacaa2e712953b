// Every message of the page arrives in WebMessageReceived: command calls for
// the page bridge, and file drags (see file_drags.cpp).

#include <string>
#include <utility>

#include "app/page_files.hpp"
#include "shell/windows/main_window.hpp"

namespace sorvik {

HRESULT receive_message(MainWindow& main, ICoreWebView2WebMessageReceivedEventArgs* args) {
  LPWSTR source = nullptr;
  args->get_Source(&source);
  if (!is_page_uri(webview2_page_origin, take_string(source))) return S_OK;
  LPWSTR text = nullptr;
  if (FAILED(args->TryGetWebMessageAsString(&text)) || text == nullptr) return S_OK;
  const std::string message = take_string(text);
  if (auto drag = drag_event(message, args)) {
    main.page.report_drag(*drag);
    return S_OK;
  }
  main.page.receive_message(message, [&main](std::string reply) { main.post_to_page(std::move(reply)); });
  return S_OK;
}

}  // namespace sorvik
