#include "shell/windows/desktop.hpp"

#include <shellapi.h>
#include <shobjidl.h>

#include <cstring>
#include <cwchar>
#include <memory>
#include <utility>

#include "app/page_bridge.hpp"
#include "app/window_host.hpp"
#include "core/fatal_error.hpp"
#include "platform/path_encoding.hpp"
#include "platform/system_error.hpp"
#include "platform/thread.hpp"
#include "platform/wide_text_windows.hpp"
#include "shell/windows/com_callback.hpp"

namespace sorvik {
namespace {

constexpr const char* not_local_file = "Not a local file: ";
constexpr const char* not_local_folder = "Not a local folder: ";
// The dialog thread waits in the dialog; it needs little stack of its own
// beyond what the shell's dialog code takes.
constexpr std::size_t dialog_stack_size = 1024 * 1024;

// A chosen item's file-system path, or the dialog's text naming it.
DialogEntry item_path(IShellItem* item, const char* not_local) {
  wchar_t* path = nullptr;
  if (SUCCEEDED(item->GetDisplayName(SIGDN_FILESYSPATH, &path))) {
    std::filesystem::path result(path);
    ::CoTaskMemFree(path);
    return result;
  }
  wchar_t* name = nullptr;
  std::string shown;
  if (SUCCEEDED(item->GetDisplayName(SIGDN_NORMALDISPLAY, &name))) {
    shown = to_utf8(name);
    ::CoTaskMemFree(name);
  }
  return Error{not_local + shown};
}

// Shows the open dialog with `options` added to the system's defaults and
// waits until it closes. None when cancelled (or when the dialog could not
// be shown at all, which the user sees as nothing happening).
std::optional<std::vector<DialogEntry>> show_open_dialog(HWND owner, FILEOPENDIALOGOPTIONS options,
                                                         const char* not_local) {
  ComPointer<IFileOpenDialog> dialog;
  if (FAILED(::CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER, IID_IFileOpenDialog,
                                reinterpret_cast<void**>(dialog.put())))) {
    return std::nullopt;
  }
  FILEOPENDIALOGOPTIONS current = 0;
  dialog->GetOptions(&current);
  dialog->SetOptions(current | options | FOS_FORCEFILESYSTEM);
  if (FAILED(dialog->Show(owner))) return std::nullopt;
  ComPointer<IShellItemArray> items;
  if (FAILED(dialog->GetResults(items.put()))) return std::nullopt;
  DWORD count = 0;
  items->GetCount(&count);
  std::vector<DialogEntry> entries;
  for (DWORD index = 0; index < count; ++index) {
    ComPointer<IShellItem> item;
    if (SUCCEEDED(items->GetItemAt(index, item.put()))) entries.push_back(item_path(item.get(), not_local));
  }
  return entries;
}

// Runs the dialog on a thread of its own with its own apartment, then hands
// what it found to `done` on the window's thread.
void run_dialog(HWND window, WindowHost& host, FILEOPENDIALOGOPTIONS options, const char* not_local,
                std::function<void(std::optional<std::vector<DialogEntry>>)> done) {
  auto thread = [window, &host, options, not_local, done = std::move(done)]() mutable {
    run_thread([&] {
      const HRESULT apartment = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
      auto entries = show_open_dialog(window, options, not_local);
      if (SUCCEEDED(apartment)) ::CoUninitialize();
      host.run_on_ui_thread(
          [done = std::move(done), entries = std::move(entries)]() mutable { done(std::move(entries)); });
    });
  };
  if (!start_detached_thread(std::move(thread), dialog_stack_size)) {
    fatal_error("The dialog thread could not be started");
  }
}

// The opener's thread mostly waits for Explorer or the browser to take the
// request.
constexpr std::size_t opener_stack_size = 256 * 1024;

// Runs on the opener's thread, after the page has had its answer: a failure
// found only now (no program for the address, say) is the system's own
// message to the user.
void shell_open_here(const std::wstring& target) {
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  // The thread ends right after: the call must finish its work first.
  info.fMask = SEE_MASK_NOASYNC;
  info.lpVerb = L"open";
  info.lpFile = target.c_str();
  info.nShow = SW_SHOWNORMAL;
  ::ShellExecuteExW(&info);
}

// ShellExecuteExW waits while Explorer or the browser starts, and may run
// the thread's messages meanwhile: called from a web view event, it would
// freeze the window and re-enter the runtime. It runs on a thread of its own
// with its own apartment instead, as the dialogs do.
Result<void> shell_open(std::wstring target) {
  auto thread = [target = std::move(target)] {
    run_thread([&] {
      const HRESULT apartment = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
      shell_open_here(target);
      if (SUCCEEDED(apartment)) ::CoUninitialize();
    });
  };
  return start_detached_thread(std::move(thread), opener_stack_size);
}

}  // namespace

void WindowsDesktop::attach(HWND window, WindowHost& host) {
  window_ = window;
  host_ = &host;
}

void WindowsDesktop::emit(std::string_view event, const nlohmann::json& payload) {
  if (host_ != nullptr) host_->post_to_page(event_message(event, payload));
}

void WindowsDesktop::pick_files(std::function<void(std::vector<DialogEntry>)> done) {
  // A second click while the dialog is open (perhaps behind the window)
  // would stack a second dialog on the first.
  if (dialog_open_) return done({});
  dialog_open_ = true;
  run_dialog(window_, *host_, FOS_ALLOWMULTISELECT | FOS_FILEMUSTEXIST, not_local_file,
             [this, done = std::move(done)](std::optional<std::vector<DialogEntry>> entries) {
               dialog_open_ = false;
               done(entries ? std::move(*entries) : std::vector<DialogEntry>{});
             });
}

void WindowsDesktop::pick_folder(std::function<void(std::optional<DialogEntry>)> done) {
  if (dialog_open_) return done(std::nullopt);
  dialog_open_ = true;
  run_dialog(window_, *host_, FOS_PICKFOLDERS, not_local_folder,
             [this, done = std::move(done)](std::optional<std::vector<DialogEntry>> entries) {
               dialog_open_ = false;
               if (!entries || entries->empty()) return done(std::nullopt);
               done(std::move(entries->front()));
             });
}

Result<void> WindowsDesktop::open_path(const std::filesystem::path& path) {
  // What can be known at once comes back to the page as text.
  if (::GetFileAttributesW(path.wstring().c_str()) == INVALID_FILE_ATTRIBUTES) return last_system_error();
  return shell_open(path.wstring());
}

Result<void> WindowsDesktop::open_url(const std::string& url) { return shell_open(to_wide(url)); }

Result<std::string> WindowsDesktop::clipboard_text() {
  if (!::OpenClipboard(window_)) return last_system_error();
  std::string text;
  if (HANDLE data = ::GetClipboardData(CF_UNICODETEXT)) {
    if (const auto* wide = static_cast<const wchar_t*>(::GlobalLock(data))) {
      // The text ends at its NUL, or at the end of its memory if a program
      // left that out.
      const std::size_t room = ::GlobalSize(data) / sizeof(wchar_t);
      text = to_utf8(std::wstring_view(wide, ::wcsnlen(wide, room)));
      ::GlobalUnlock(data);
    }
  }
  ::CloseClipboard();
  return text;
}

Result<void> WindowsDesktop::set_clipboard_text(const std::string& text) {
  const std::wstring wide = to_wide(text);
  const std::size_t bytes = (wide.size() + 1) * sizeof(wchar_t);
  HGLOBAL memory = ::GlobalAlloc(GMEM_MOVEABLE, bytes);
  if (memory == nullptr) return last_system_error();
  void* target = ::GlobalLock(memory);
  if (target == nullptr) {
    const Error error = last_system_error();
    ::GlobalFree(memory);
    return error;
  }
  std::memcpy(target, wide.c_str(), bytes);
  ::GlobalUnlock(memory);
  if (!::OpenClipboard(window_)) {
    const Error error = last_system_error();
    ::GlobalFree(memory);
    return error;
  }
  ::EmptyClipboard();
  // Once set, the memory is the clipboard's.
  if (::SetClipboardData(CF_UNICODETEXT, memory) == nullptr) {
    const Error error = last_system_error();
    ::CloseClipboard();
    ::GlobalFree(memory);
    return error;
  }
  ::CloseClipboard();
  return {};
}

}  // namespace sorvik
