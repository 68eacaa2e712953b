// The window page's addresses under https://sorvik.invalid/: its files,
// served from memory through WebResourceRequested, and the navigation rule.

#include <windows.h>
// SHCreateMemStream, after the windows.h it needs.
#include <shlwapi.h>

#include <string>

#include "app/page_files.hpp"
#include "shell/windows/main_window.hpp"

namespace sorvik {

// Answers from memory, so no request for a page file needs the network. Each path returns S_OK,
// and a failed call on the way leaves the request without a response from here.
HRESULT serve_page_file(MainWindow& main, ICoreWebView2WebResourceRequestedEventArgs* args) {
  ComPointer<ICoreWebView2WebResourceRequest> request;
  if (FAILED(args->get_Request(request.put()))) return S_OK;
  LPWSTR uri = nullptr;
  request->get_Uri(&uri);
  const std::string address = take_string(uri);
  const auto path = page_path(webview2_page_origin, address);
  // An address that gives no path and a path that names no file both end as the 404 prepared
  // below.
  const auto resource = path ? main.page.serve_page_file(*path) : std::nullopt;

  ComPointer<IStream> content;
  std::wstring headers;
  int status = 404;
  const wchar_t* reason = L"Not Found";
  if (resource) {
    // SHCreateMemStream copies the bytes into the stream, so the response does not depend on the
    // resource afterwards.
    content = ComPointer<IStream>(::SHCreateMemStream(reinterpret_cast<const BYTE*>(resource->bytes.data()),
                                                      static_cast<UINT>(resource->bytes.size())));
    // Headers are parted by CRLF in one string. With nosniff the browser keeps to the declared
    // type and does not guess one from the content.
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

HRESULT keep_to_page(ICoreWebView2NavigationStartingEventArgs* args) {
  LPWSTR uri = nullptr;
  args->get_Uri(&uri);
  // A navigation goes ahead unless it is cancelled here, so the page's own addresses need no
  // further call.
  if (!is_page_uri(webview2_page_origin, take_string(uri))) args->put_Cancel(TRUE);
  return S_OK;
}

}  // namespace sorvik
