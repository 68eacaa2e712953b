#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <system_error>

#include "platform/files.hpp"
#include "platform/owned_handle.hpp"
#include "platform/system_error.hpp"

namespace sorvik {

Result<void> create_folders(const std::filesystem::path& path) {
  std::error_code error;
  std::filesystem::create_directories(path, error);
  if (error) return system_error(error.value());
  return {};
}

Result<OpenFolder> create_folders_beneath(const std::filesystem::path& base,
                                          const std::vector<std::filesystem::path>& components) {
  if (const Result<void> created = create_folders(base); !created) return created.error();
  // Each step goes through the handle of the folder before it, and a link in
  // the last place of a path opened with O_NOFOLLOW fails, so no name that
  // was swapped for a link on the way is ever followed.
  std::vector<OwnedHandle> chain;
  chain.emplace_back(::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!chain.back().is_open()) return last_system_error();
  std::vector<std::filesystem::path> tried;
  std::size_t first_created = components.size();
  for (const std::filesystem::path& component : components) {
    tried.push_back(component);
    const int parent = chain.back().handle();
    std::optional<Error> failed;
    if (::mkdirat(parent, component.c_str(), 0777) == 0) {
      first_created = std::min(first_created, tried.size() - 1);
    } else if (errno != EEXIST) {
      failed = last_system_error();
    }
    if (!failed) {
      OwnedHandle next(::openat(parent, component.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (next.is_open()) {
        // Only the last folder and the parents of those made here are used
        // again: the others are closed, so a deep folder costs one handle.
        if (first_created >= tried.size()) chain.back() = OwnedHandle();
        chain.push_back(std::move(next));
        continue;
      }
      failed = last_system_error();
    }
    OpenFolder partial(base, std::move(chain), std::move(tried), first_created);
    partial.remove_created();
    return *failed;
  }
  return OpenFolder(base, std::move(chain), std::move(tried), first_created);
}

void OpenFolder::remove_created() {
  // Removed through the handle of the folder above, so only an empty folder
  // under that very name goes; a link put there is not a folder and stays.
  for (std::size_t index = components_.size(); index > first_created_; --index) {
    const std::size_t component = index - 1;
    if (component >= chain_.size() || !chain_[component].is_open()) break;
    if (::unlinkat(chain_[component].handle(), components_[component].c_str(), AT_REMOVEDIR) != 0) break;
  }
  chain_.clear();
}

bool entry_exists_in(const OpenFolder& folder, const std::filesystem::path& name) {
  struct stat status {};
  return ::fstatat(folder.handle(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0;
}

}  // namespace sorvik
