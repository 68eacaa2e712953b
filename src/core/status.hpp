#pragma once
// The `status` window command: everything the window shows, as one snapshot.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/text_list.hpp"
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
  // The "Notify me when something arrives" switch.
  bool notify = true;

  // {"link":…,"connected":…,"folder":…,"offered":[…],"received":[…],"firewall":…,
  //  "texts_received":[{"id":…,"preview":…,"cut":…,"link":…},…],"texts_sent":[…],"notify":…}
  std::string to_json() const;
};

// The offered files as the window and the phone list them, oldest first.
std::vector<FileInfo> offered_infos(const AppShared& shared);

// Makes a JSON string of a text. The window's status and the phone's file
// list each keep the escaping they always had.
using JsonQuote = std::string (*)(std::string_view text);

// The one JSON form of file records: [{"id":…,"name":…,"size":…},…], with
// no white space and each name made a string by `quote`.
std::string file_records_json(const std::vector<FileInfo>& files, JsonQuote quote);

// A phone counts as connected for 8 to 9 seconds after its last request.
constexpr std::uint64_t connected_window_secs = 9;

// The snapshot for a given address and clock; `status` passes the real ones.
StatusSnapshot status_at(const App& app, std::optional<Ipv4> address, std::uint64_t now);

// Window command; runs once a second on the event-loop thread.
StatusSnapshot status(const App& app);

}  // namespace sorvik
