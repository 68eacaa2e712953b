#include "shell/windows/webview2_loader.hpp"

#include <string>

#include "platform/system_error.hpp"

namespace sorvik {
namespace {

constexpr const wchar_t* loader_name = L"WebView2Loader.dll";
constexpr const char* entry_name = "CreateCoreWebView2EnvironmentWithOptions";

// The folder of sorvik.exe, with its trailing backslash.
std::wstring program_folder() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length < path.size()) {
      path.resize(length);
      break;
    }
    path.resize(path.size() * 2);
  }
  return path.substr(0, path.find_last_of(L"\\/") + 1);
}

}  // namespace

std::wstring webview2_loader_path() { return program_folder() + loader_name; }

Result<WebView2Loader> load_webview2_loader() {
  const std::wstring path = webview2_loader_path();
  // The DLL's own imports come from its folder or System32, never from the
  // current folder or PATH.
  HMODULE loader =
      ::LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (loader == nullptr) return last_system_error();
  FARPROC entry = ::GetProcAddress(loader, entry_name);
  if (entry == nullptr) return last_system_error();
  return WebView2Loader{reinterpret_cast<CreateEnvironment>(reinterpret_cast<void*>(entry))};
}

bool means_runtime_missing(HRESULT result) {
  return result == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) || result == HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND);
}

}  // namespace sorvik
