#pragma once
// The one state shared by the window commands, the drop handler and the phone
// server's threads. Each data field has its own lock, taken inside one member
// function only to copy or change it; no two are ever held together.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/arrival_notices.hpp"
#include "core/phones_seen.hpp"
#include "core/text_list.hpp"
#include "core/transfer_records.hpp"

namespace sorvik {

struct OfferedFile {
  std::filesystem::path path;  // as the dialog or the drop gave it; downloads open it
  std::string name;            // last component as text, shown and used as download name
  std::uint64_t id = 0;
  std::uint64_t size = 0;  // length when offered; never refreshed
};

struct ReceivedFile {
  std::string name;  // final name in the receive folder
  std::uint64_t size = 0;
};

class AppShared {
 public:
  AppShared(std::string code, std::filesystem::path folder);

  // Adds a regular file to the offered list. False for folders, unreadable
  // paths and paths without a last component; true (adding nothing) for a
  // path already offered.
  bool offer_file(const std::filesystem::path& path);
  void remove_offered(std::uint64_t id);
  // Installs a new link code and forgets the last phone contact.
  void replace_code(std::string code);
  // Waits until the link code is other than `known` and returns it; none
  // once `stop` is set and wake_code_waiters() called. The phone server
  // drops what it kept for an old code this way; nothing here knows of it.
  // A plain flag and condition variable, not a stop_token: the stop callback
  // behind condition_variable_any's stop_token wait uses libstdc++'s atomic
  // wait, which can miss its wake-up where there is no futex (MinGW), and the
  // thread stopping the server then waits for ever.
  std::optional<std::string> wait_for_new_code(std::string_view known, const std::atomic<bool>& stop) const;
  // Makes every wait_for_new_code look at its stop flag again; call it after setting the flag.
  void wake_code_waiters() const;
  // True when `code` is the current link code; then also stores `now` in
  // last_seen. The test and the stamp are one step under the code lock, so
  // a request that passed the test never stamps after a new code replaced
  // the one it carried. The comparison takes the same time whatever the bytes.
  bool stamp_if_current(std::string_view code, std::uint64_t now);
  void set_folder(std::filesystem::path folder);
  // Puts a saved upload at the front of the received list (newest first).
  void add_received(ReceivedFile file);

  std::string code() const;
  std::vector<OfferedFile> offered() const;
  std::vector<ReceivedFile> received() const;
  std::filesystem::path folder() const;

  // Seconds since 1970 of the last request with the current code; 0 for none.
  // Written under the code lock (stamp_if_current, replace_code); read freely.
  std::atomic<std::uint64_t> last_seen{0};
  // Hands out offered-file ids: fetch_add(1) returns the id.
  std::atomic<std::uint64_t> next_id{1};
  // Texts sent from the phone, shown in the window, and texts the window
  // offers to the phone. "New code" keeps them, as it keeps offered files.
  TextList texts_from_phone;
  TextList texts_to_phone;
  // Uploads and downloads under way, and the phones that asked lately; each
  // under a lock of its own, for the window's status poll.
  TransferRecords transfers;
  PhonesSeen phones;
  // What arrives from phones, gathered for the desktop notices.
  ArrivalNotices arrivals;

 private:
  mutable std::mutex code_lock_;
  std::string code_;
  mutable std::condition_variable code_replaced_;  // with code_lock_
  mutable std::mutex offered_lock_;
  std::vector<OfferedFile> offered_;
  // The offered paths by their components, under offered_lock_: the
  // duplicate test of offer_file without scanning the list.
  std::unordered_set<std::string> offered_keys_;
  mutable std::mutex received_lock_;
  std::vector<ReceivedFile> received_;
  mutable std::mutex folder_lock_;
  std::filesystem::path folder_;
};

// The managed state of the window: the shared record and the server's port,
// absent when the server could not start. It lives here in core, with the
// commands and the server that take it; src/app is the part of the window
// that every shell shares, which creates it (app/lifecycle.hpp).
struct App {
  std::shared_ptr<AppShared> shared;
  std::optional<std::uint16_t> port;
};

// Whole seconds since 1970 by the system clock; 0 before 1970.
std::uint64_t now_secs();

// True when two paths name the same file by their components: repeated
// separators and "." components are ignored, everything else compares exactly.
bool same_path(const std::filesystem::path& left, const std::filesystem::path& right);

// A path as text for the user: invalid sequences become U+FFFD.
std::string path_text(const std::filesystem::path& path);

}  // namespace sorvik
