#include "core/status.hpp"

#include <nlohmann/json.hpp>

#include "core/app_state.hpp"
#include "core/link.hpp"
#include "platform/firewall_hint.hpp"

namespace sorvik {
namespace {

nlohmann::ordered_json file_list_json(const std::vector<FileInfo>& files) {
  auto list = nlohmann::ordered_json::array();
  for (const FileInfo& file : files) {
    list.push_back({{"id", file.id}, {"name", file.name}, {"size", file.size}});
  }
  return list;
}

}  // namespace

std::string StatusSnapshot::to_json() const {
  nlohmann::ordered_json json;
  json["link"] = link ? nlohmann::ordered_json(*link) : nlohmann::ordered_json(nullptr);
  json["connected"] = connected;
  json["folder"] = folder;
  json["offered"] = file_list_json(offered);
  json["received"] = file_list_json(received);
  json["firewall"] = firewall ? nlohmann::ordered_json(*firewall) : nlohmann::ordered_json(nullptr);
  // Names and folders are made valid UTF-8 on the way in; replace guards the rest.
  return json.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

StatusSnapshot status_at(const App& app, std::optional<Ipv4> address, std::uint64_t now) {
  StatusSnapshot snapshot;
  const AppShared& shared = *app.shared;
  if (address && app.port) snapshot.link = link_text(*address, *app.port, shared.code());

  for (const OfferedFile& file : shared.offered()) snapshot.offered.push_back({file.id, file.name, file.size});
  std::uint64_t position = 0;
  for (const ReceivedFile& file : shared.received()) snapshot.received.push_back({position++, file.name, file.size});

  const std::uint64_t last_seen = shared.last_seen.load();
  const std::uint64_t elapsed = now > last_seen ? now - last_seen : 0;
  snapshot.connected = elapsed < connected_window_secs;

  snapshot.folder = path_text(shared.folder());
  if (app.port) snapshot.firewall = firewall_hint(*app.port);
  return snapshot;
}

StatusSnapshot status(const App& app) { return status_at(app, local_ipv4(), now_secs()); }

}  // namespace sorvik
