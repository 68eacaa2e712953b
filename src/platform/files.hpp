#pragma once
// Small whole-file operations with the system's error numbers kept, so the
// window can show "{message} (os error {code})".

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/owned_handle.hpp"
#include "platform/result.hpp"

namespace sorvik {

// Reads a small file whole, as bytes.
Result<std::string> read_whole_file(const std::filesystem::path& path);

// Gives the file `bytes` as its whole content, all at once: they go to a new
// file in the same folder, flushed to the disk and then renamed over the old
// one, so a failure on the way (a full disk) leaves the old content whole.
Result<void> write_whole_file(const std::filesystem::path& path, std::string_view bytes);

// Creates the folder and every missing folder above it; an existing folder is fine.
Result<void> create_folders(const std::filesystem::path& path);

// A folder held open. Names inside it are looked up from this handle and
// never resolved again from the top, so a folder on the way that is swapped
// for a link after it was checked is never followed. The folders above it,
// up to the base it was made beneath, are held too: on some systems that is
// what keeps them from being renamed or deleted while they are held.
class OpenFolder {
 public:
  OpenFolder() = default;
  // `chain` holds `base` first, then each of `components` that was opened
  // (all of them but a last one that failed); those from `first_created` on
  // were made for this folder.
  OpenFolder(std::filesystem::path base, std::vector<OwnedHandle> chain, std::vector<std::filesystem::path> components,
             std::size_t first_created)
      : base_(std::move(base)),
        path_(base_),
        chain_(std::move(chain)),
        components_(std::move(components)),
        first_created_(first_created) {
    for (std::size_t index = 0; index + 1 < chain_.size() && index < components_.size(); ++index) {
      path_ /= components_[index];
    }
  }

  bool is_open() const { return !chain_.empty() && chain_.back().is_open(); }
  // The folder's path as it was when it was checked.
  const std::filesystem::path& path() const { return path_; }
  // The system's handle of the folder itself; only the platform backends use it.
  NativeHandle handle() const { return chain_.back().handle(); }

  // Deletes, deepest first, the folders that were made for this one, each
  // only while it is still empty, and lets go of every folder held. A folder
  // that something was put in meanwhile stays, and so do those above it.
  void remove_created();

 private:
  std::filesystem::path base_;
  std::filesystem::path path_;
  std::vector<OwnedHandle> chain_;
  std::vector<std::filesystem::path> components_;
  std::size_t first_created_ = 0;
};

// Creates `base` as create_folders does, then each of `components` (single
// names, no separators) inside the one before: existing folders are reused,
// but a symbolic link, junction or file under a component's name is refused
// and never followed, so the result always lies inside `base`. Returns the
// last folder held open; on failure the folders it made are deleted again.
Result<OpenFolder> create_folders_beneath(const std::filesystem::path& base,
                                          const std::vector<std::filesystem::path>& components);

// True when the folder holds anything (file, folder, link) under `name`.
// A name whose status cannot be read counts as free.
bool entry_exists_in(const OpenFolder& folder, const std::filesystem::path& name);

}  // namespace sorvik
