#include <windows.h>
// The shell headers need the types windows.h defines.
#include <knownfolders.h>
#include <shlobj.h>

#include "platform/known_folders.hpp"
#include "platform/system_error.hpp"

namespace fs = std::filesystem;

namespace sorvik {
namespace {

// The shell's path for a known folder; the HRESULT on failure.
Result<fs::path> known_folder(REFKNOWNFOLDERID id) {
  wchar_t* text = nullptr;
  const HRESULT result = ::SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &text);
  fs::path folder;
  if (SUCCEEDED(result) && text != nullptr) folder = fs::path(text);
  // The buffer is the caller's to free, even when the call failed.
  ::CoTaskMemFree(text);
  if (FAILED(result)) return system_error(static_cast<int>(HRESULT_CODE(result)));
  return folder;
}

using GetTempPath2Function = DWORD(WINAPI*)(DWORD, LPWSTR);

// GetTempPath2W (Windows 11, and later updates of 10) gives SYSTEM processes
// a folder of their own; elsewhere it is GetTempPathW.
GetTempPath2Function find_get_temp_path2() {
  const HMODULE kernel = ::GetModuleHandleW(L"kernel32.dll");
  if (kernel == nullptr) return nullptr;
  return reinterpret_cast<GetTempPath2Function>(reinterpret_cast<void*>(::GetProcAddress(kernel, "GetTempPath2W")));
}

}  // namespace

Result<fs::path> downloads_folder() {
  auto folder = known_folder(FOLDERID_Downloads);
  if (!folder) return Error{"The Downloads folder could not be found: " + folder.error().text, folder.error().code};
  return folder;
}

std::optional<fs::path> config_folder() {
  auto folder = known_folder(FOLDERID_RoamingAppData);
  if (!folder) return std::nullopt;
  return *folder;
}

fs::path temp_folder() {
  static const GetTempPath2Function get_temp_path2 = find_get_temp_path2();
  wchar_t buffer[MAX_PATH + 1] = {};
  const DWORD length =
      get_temp_path2 != nullptr ? get_temp_path2(MAX_PATH + 1, buffer) : ::GetTempPathW(MAX_PATH + 1, buffer);
  if (length == 0 || length > MAX_PATH) return fs::path(L"C:\\Windows\\Temp");
  // The answer ends with a separator; the folder's name does not.
  std::wstring_view text(buffer, length);
  if (text.size() > 3 && (text.back() == L'\\' || text.back() == L'/')) text.remove_suffix(1);
  return fs::path(text);
}

}  // namespace sorvik
