#pragma once
// The `status` window command: everything the window shows, as one snapshot.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/phones_seen.hpp"
#include "core/text_list.hpp"
#include "core/transfer_records.hpp"
#include "platform/network.hpp"

namespace sorvik {

struct App;
class AppShared;

// A file entry as the window and the phone see it.
struct FileInfo {
  std::uint64_t id = 0;
  std::string name;
  std::uint64_t size = 0;
};

struct StatusSnapshot {
  std::optional<std::string> link;
  bool connected = false;
  std::string folder;
  std::vector<FileInfo> offered;
  std::vector<FileInfo> received;
  // What to do when the phone cannot get through this computer's firewall;
  // none without a server.
  std::optional<std::string> firewall;
  // Texts from the phone and texts offered to it, newest first, as previews.
  std::vector<TextSummary> texts_received;
  std::vector<TextSummary> texts_sent;
  // Uploads and downloads under way, oldest first.
  std::vector<TransferInfo> transfers;
  // The phones seen lately, in the order they came.
  std::vector<PhoneInfo> phones;

  // The "Notify me when something arrives" switch.
  bool notify = true;

  // {"link":…,"connected":…,"folder":…,"offered":[…],"received":[…],"firewall":…,
  //  "texts_received":[{"id":…,"preview":…,"cut":…,"link":…},…],"texts_sent":[…],
  //  "transfers":[{"id":…,"direction":"upload"|"download","name":…,"bytes":…,"size":…,
  //                "speed":…,"paused":…,"idle":…},…],
  //  "phones":[{"address":"192.168.1.5","label":…,"seen":…},…],"notify":…}
  std::string to_json() const;
};

// The offered files as the window and the phone list them, oldest first.
std::vector<FileInfo> offered_infos(const AppShared& shared);

// A phone counts as connected for 8 to 9 seconds after its last request.
constexpr std::uint64_t connected_window_secs = 9;

// The snapshot for a given address and clock; `status` passes the real ones.
StatusSnapshot status_at(const App& app, std::optional<Ipv4> address, std::uint64_t now);

// Window command; runs once a second on the event-loop thread.
StatusSnapshot status(const App& app);

}  // namespace sorvik
