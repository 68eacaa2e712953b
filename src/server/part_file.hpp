#pragma once
// The part file an upload writes before it moves to a free name. It is
// created under a name nothing else has, held open for the whole upload and
// written only through that handle, and moved or deleted only while its name
// still leads to it: a name that someone with access to the receive folder
// swapped (a link, a pipe, a folder, another file) is never written, moved,
// listed or deleted.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>

#include "core/transfer_records.hpp"
#include "platform/files.hpp"
#include "platform/open_file.hpp"
#include "platform/result.hpp"
#include "server/http.hpp"

namespace sorvik {

class AppShared;

class PartFile {
 public:
  PartFile() = default;

  // Creates the folder with its parents, then a new part file in it, named
  // with the process id and the next number from `next_number` (the
  // server's, fetch_add(1) returns it). A taken name (a part file an earlier
  // run with the same process id left) moves on to the next number.
  static Result<PartFile> create(std::atomic<std::uint64_t>& next_number, const std::filesystem::path& folder);

  bool is_open() const { return file_.is_open(); }
  const OpenFile& file() const { return file_; }
  const std::filesystem::path& path() const { return path_; }

  // Whether the part file's name still leads to this file.
  Result<NameHolds> name_holds() const { return what_name_holds(path_, file_); }

  // Puts the data on the disk, moves the file to the first free name made
  // from `safe_path` ("name", or "a/b/name" for a file of a folder, whose
  // folders are made inside the receive folder without following links),
  // puts that name on the disk and only then records the file in `app`'s
  // received list. `save_lock` is the server's, held across the free-name
  // test and the move, so two uploads of one name never pick the same one. Returns the final path below the receive
  // folder
  // ("a/b/name (2)"). On failure nothing is recorded and the file stays open
  // for discard(), wherever it now is; bytes_trusted() then tells whether
  // the file may be saved again later without its bytes being sent again.
  Result<std::string> save(std::mutex& save_lock, AppShared& app, std::string_view safe_path, std::uint64_t size);

  // False once a save found the bytes on the disk unreliable: the flush
  // failed, the file was shorter than the upload, its name no longer led to
  // it, or its new name could not be put on the disk. A save that failed
  // otherwise (a read-only or unreachable folder, access denied) left the
  // file as it was, under its part-file name.
  bool bytes_trusted() const { return trusted_; }

  // Deletes the file if its name still leads to it, and closes it; a name
  // that holds anything else now is left as it is. Fails only when the
  // delete itself failed, and then keeps the file open for another try.
  Result<void> discard();

 private:
  PartFile(std::filesystem::path folder, std::filesystem::path path, OpenFile file)
      : folder_(std::move(folder)), path_(std::move(path)), file_(std::move(file)) {}

  std::filesystem::path folder_;
  std::filesystem::path path_;  // the part file's name, the final one once moved
  OpenFile file_;
  bool trusted_ = true;
};

// The folder a safe upload path ("a/b/name") is saved in: its folders made
// inside `folder`, never through a link. Returns that folder, held open; the
// folders it made are deleted again when it failed on the way.
Result<OpenFolder> destination_folder(const std::filesystem::path& folder, std::string_view safe_path);

// How a body copy ended: the bytes written whole, and why it stopped short.
struct Copied {
  std::uint64_t bytes = 0;
  bool body_broke = false;    // end of stream, a read error or the receive time-out
  bool write_failed = false;  // a full disk, for one
};

// Writes `length` body bytes into the file from `start` on, each at its own
// offset (two pieces of one upload may be written at once), counting each
// chunk written in `progress` when given.
Copied copy_body(RequestReader& reader, const OpenFile& file, std::uint64_t start, std::uint64_t length,
                 Transfer* progress = nullptr);

}  // namespace sorvik
