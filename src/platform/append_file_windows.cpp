#include <windows.h>

#include "platform/append_file.hpp"
#include "platform/owned_handle.hpp"
#include "platform/system_error.hpp"

namespace sorvik {

Result<void> append_to_file(const std::filesystem::path& path, std::string_view bytes) {
  // With FILE_APPEND_DATA alone every write goes to the current end of the
  // file in one step, so records of concurrent writers never overlap.
  const HANDLE handle =
      ::CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                    OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  OwnedHandle file(reinterpret_cast<NativeHandle>(handle));
  if (!file.is_open()) return last_system_error();
  DWORD written = 0;
  if (!::WriteFile(handle, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr)) {
    return last_system_error();
  }
  if (written != bytes.size()) return Error{"The record was written only in part"};
  return file.close();
}

}  // namespace sorvik
