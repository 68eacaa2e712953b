#include "core/status.hpp"

#include <nlohmann/json.hpp>

#include "core/app_state.hpp"
#include "core/link.hpp"
#include "platform/firewall_hint.hpp"

namespace sorvik {
namespace {

// A JSON string as the JSON library writes it. Names and folders are made
// valid UTF-8 on the way in; replace guards the rest.
std::string library_quote(std::string_view text) {
  return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string text_list_json(const std::vector<TextSummary>& texts) {
  auto list = nlohmann::ordered_json::array();
  for (const TextSummary& text : texts) {
    list.push_back(
        {{"id", text.id}, {"preview", text.preview.lines}, {"cut", text.preview.cut}, {"link", text.is_link}});
  }
  return list.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace

std::vector<FileInfo> offered_infos(const AppShared& shared) {
  std::vector<FileInfo> infos;
  for (const OfferedFile& file : shared.offered()) infos.push_back({file.id, file.name, file.size});
  return infos;
}

std::string file_records_json(const std::vector<FileInfo>& files, JsonQuote quote) {
  std::string json = "[";
  for (const FileInfo& file : files) {
    if (json.size() > 1) json.push_back(',');
    json.append("{\"id\":").append(std::to_string(file.id));
    json.append(",\"name\":").append(quote(file.name));
    json.append(",\"size\":").append(std::to_string(file.size)).append("}");
  }
  json.push_back(']');
  return json;
}

std::string StatusSnapshot::to_json() const {
  std::string json = "{\"link\":";
  json.append(link ? library_quote(*link) : "null");
  json.append(",\"connected\":").append(connected ? "true" : "false");
  json.append(",\"folder\":").append(library_quote(folder));
  json.append(",\"offered\":").append(file_records_json(offered, library_quote));
  json.append(",\"received\":").append(file_records_json(received, library_quote));
  json.append(",\"firewall\":").append(firewall ? library_quote(*firewall) : "null");
  json.append(",\"texts_received\":").append(text_list_json(texts_received));
  json.append(",\"texts_sent\":").append(text_list_json(texts_sent));
  json.append(",\"notify\":").append(notify ? "true" : "false");
  json.push_back('}');
  return json;
}

StatusSnapshot status_at(const App& app, std::optional<Ipv4> address, std::uint64_t now) {
  StatusSnapshot snapshot;
  const AppShared& shared = *app.shared;
  if (address && app.port) snapshot.link = link_text(*address, *app.port, shared.code());

  snapshot.offered = offered_infos(shared);
  std::uint64_t position = 0;
  for (const ReceivedFile& file : shared.received()) snapshot.received.push_back({position++, file.name, file.size});

  const std::uint64_t last_seen = shared.last_seen.load();
  const std::uint64_t elapsed = now > last_seen ? now - last_seen : 0;
  snapshot.connected = elapsed < connected_window_secs;

  snapshot.folder = path_text(shared.folder());
  if (app.port) snapshot.firewall = firewall_hint(*app.port);
  snapshot.texts_received = shared.texts_from_phone.summaries();
  snapshot.texts_sent = shared.texts_to_phone.summaries();
  snapshot.notify = shared.arrivals.enabled();
  return snapshot;
}

StatusSnapshot status(const App& app) { return status_at(app, local_ipv4(), now_secs()); }

}  // namespace sorvik
