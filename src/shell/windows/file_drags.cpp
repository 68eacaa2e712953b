// The page hands file drags over as messages: WebView2 keeps drops to its
// own child windows, so bridge.js posts them with their File objects, whose
// paths only the host can read.

#include <nlohmann/json.hpp>
#include <vector>

#include "shell/windows/main_window.hpp"

namespace sorvik {
namespace {

// What the page posts about file drags over it (WebView2 keeps drops to
// itself, so the page hands them on with their File objects).
constexpr const char* drag_key = "drag";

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

}  // namespace

std::optional<FileDragEvent> drag_event(const std::string& text, ICoreWebView2WebMessageReceivedEventArgs* args) {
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

}  // namespace sorvik
