#include <windows.h>

#include <algorithm>
#include <optional>

#include "platform/extended_path_windows.hpp"
#include "platform/files.hpp"
#include "platform/system_error.hpp"

namespace fs = std::filesystem;

namespace sorvik {
namespace {

// A held folder may be read and written in by anyone, but neither renamed nor
// deleted: a rename or delete needs DELETE access, and its sharing is not
// granted. Listing access is asked for because the system checks sharing
// only against handles with data access, not against attribute-only ones.
constexpr DWORD held_access = FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES;
constexpr DWORD held_sharing = FILE_SHARE_READ | FILE_SHARE_WRITE;

HANDLE hold_folder(const fs::path& path, DWORD flags) {
  return ::CreateFileW(extended_path(path).c_str(), held_access, held_sharing, nullptr, OPEN_EXISTING,
                       FILE_FLAG_BACKUP_SEMANTICS | flags, nullptr);
}

}  // namespace

Result<void> create_folders(const fs::path& path) {
  // Every missing folder from the top down; one that exists already is fine,
  // anything else under that name is not.
  fs::path folder;
  for (const fs::path& part : path) {
    folder /= part;
    if (!folder.has_relative_path()) continue;  // the drive or root alone
    const std::wstring name = extended_path(folder);
    if (::CreateDirectoryW(name.c_str(), nullptr)) continue;
    const DWORD error = ::GetLastError();
    if (error != ERROR_ALREADY_EXISTS) return system_error(static_cast<int>(error));
    const DWORD attributes = ::GetFileAttributesW(name.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
      return system_error(static_cast<int>(error));
    }
  }
  return {};
}

Result<OpenFolder> create_folders_beneath(const fs::path& base, const std::vector<fs::path>& components) {
  if (const Result<void> created = create_folders(base); !created) return created.error();
  // The base is the user's choice and may itself lead elsewhere; below it a
  // junction or a symbolic link (a reparse point) is refused, never entered.
  // Each folder stays held from the moment it was checked, so none on the
  // way can be swapped for a junction afterwards.
  std::vector<OwnedHandle> chain;
  const HANDLE top = hold_folder(base, 0);
  if (top == INVALID_HANDLE_VALUE) return last_system_error();
  chain.emplace_back(reinterpret_cast<NativeHandle>(top));
  std::vector<fs::path> tried;
  std::size_t first_created = components.size();
  fs::path path = base;
  for (const fs::path& component : components) {
    tried.push_back(component);
    const fs::path next = path / component;
    std::optional<Error> failed;
    if (::CreateDirectoryW(extended_path(next).c_str(), nullptr)) {
      first_created = std::min(first_created, tried.size() - 1);
    } else if (::GetLastError() != ERROR_ALREADY_EXISTS) {
      failed = last_system_error();
    }
    if (!failed) {
      const HANDLE handle = hold_folder(next, FILE_FLAG_OPEN_REPARSE_POINT);
      if (handle == INVALID_HANDLE_VALUE) {
        failed = last_system_error();
      } else {
        OwnedHandle held(reinterpret_cast<NativeHandle>(handle));
        BY_HANDLE_FILE_INFORMATION information{};
        if (!::GetFileInformationByHandle(handle, &information)) {
          failed = last_system_error();
        } else if ((information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
                   (information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
          failed = system_error(ERROR_DIRECTORY);
        } else {
          chain.push_back(std::move(held));
          path = next;
          continue;
        }
      }
    }
    OpenFolder partial(base, std::move(chain), std::move(tried), first_created);
    partial.remove_created();
    return *failed;
  }
  return OpenFolder(base, std::move(chain), std::move(tried), first_created);
}

void OpenFolder::remove_created() {
  // A held folder cannot be deleted, not even through this program's own
  // handle: each is let go just before its delete, while the folders above
  // it are still held, so its name still leads where it did. Only an empty
  // folder is deleted; a junction put there is taken away, never followed.
  for (std::size_t index = components_.size(); index > first_created_; --index) {
    while (chain_.size() > index) chain_.pop_back();
    fs::path path = base_;
    for (std::size_t component = 0; component < index; ++component) path /= components_[component];
    if (!::RemoveDirectoryW(extended_path(path).c_str())) break;
  }
  chain_.clear();
}

bool entry_exists_in(const OpenFolder& folder, const fs::path& name) {
  // Every folder on the way is held, so the path still leads to this one.
  return ::GetFileAttributesW(extended_path(folder.path() / name).c_str()) != INVALID_FILE_ATTRIBUTES;
}

}  // namespace sorvik
