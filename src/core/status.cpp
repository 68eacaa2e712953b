/*
 * Gathers what the window shows into one plain snapshot and turns that into JSON. status supplies
 * the current address and time to status_at, which copies each part out of the shared state in
 * turn; no common lock spans the parts, so they may differ by a moment. to_json then works on the
 * copy alone.
 */
#include "core/status.hpp"

#include <nlohmann/json.hpp>

#include "core/app_state.hpp"
#include "core/json_text.hpp"
#include "core/link.hpp"
#include "platform/firewall_hint.hpp"

namespace sorvik {
namespace {

nlohmann::ordered_json file_records(const std::vector<FileInfo>& files) {
  auto records = nlohmann::ordered_json::array();
  for (const FileInfo& file : files) records.push_back({{"id", file.id}, {"name", file.name}, {"size", file.size}});
  return records;
}

nlohmann::ordered_json text_records(const std::vector<TextSummary>& texts) {
  auto records = nlohmann::ordered_json::array();
  for (const TextSummary& text : texts) {
    records.push_back(
        {{"id", text.id}, {"preview", text.preview.lines}, {"cut", text.preview.cut}, {"link", text.is_link}});
  }
  return records;
}

nlohmann::ordered_json optional_text(const std::optional<std::string>& text) {
  // A default-made JSON value is null, so a missing text still has its key in the output, with
  // null as its value.
  return text ? nlohmann::ordered_json(*text) : nlohmann::ordered_json();
}

nlohmann::ordered_json transfer_records(const std::vector<TransferInfo>& transfers) {
  auto list = nlohmann::ordered_json::array();
  for (const TransferInfo& transfer : transfers) {
    list.push_back({{"id", transfer.id},
                    {"direction", transfer.direction == TransferDirection::upload ? "upload" : "download"},
                    {"name", transfer.name},
                    {"bytes", transfer.bytes},
                    {"size", transfer.size},
                    {"speed", transfer.speed},
                    {"paused", transfer.paused},
                    {"idle", transfer.idle}});
  }
  return list;
}

nlohmann::ordered_json phone_records(const std::vector<PhoneInfo>& phones) {
  auto list = nlohmann::ordered_json::array();
  for (const PhoneInfo& phone : phones) {
    list.push_back({{"address", dotted(phone.address)}, {"label", phone.label}, {"seen", phone.seen}});
  }
  return list;
}

}  // namespace

std::vector<FileInfo> offered_infos(const AppShared& shared) {
  std::vector<FileInfo> infos;
  for (const OfferedFile& file : shared.offered()) infos.push_back({file.id, file.name, file.size});
  return infos;
}

std::string StatusSnapshot::to_json() const {
  // The ordered JSON type keeps the keys in the order written here; the plain one would sort them
  // by name.
  const nlohmann::ordered_json snapshot = {
      {"link", optional_text(link)},
      {"connected", connected},
      {"folder", folder},
      {"offered", file_records(offered)},
      {"received", file_records(received)},
      {"firewall", optional_text(firewall)},
      {"texts_received", text_records(texts_received)},
      {"texts_sent", text_records(texts_sent)},
      {"transfers", transfer_records(transfers)},
      {"phones", phone_records(phones)},
      {"notify", notify},
  };
  return json_text(snapshot);
}

StatusSnapshot status_at(const App& app, std::optional<Ipv4> address, std::uint64_t now) {
  StatusSnapshot snapshot;
  AppShared& shared = *app.shared;
  // A link needs both an address and a port; without either it stays none and goes out as null.
  if (address && app.port) snapshot.link = link_text(*address, *app.port, shared.code());

  snapshot.offered = offered_infos(shared);
  // A received file's id is its place in the list as read now: three files get 0, 1 and 2. The id
  // therefore means something only against the same list order.
  std::uint64_t position = 0;
  for (const ReceivedFile& file : shared.received()) snapshot.received.push_back({position++, file.name, file.size});

  const std::uint64_t last_seen = shared.last_seen.load();
  // The times are unsigned, so a request stamped later than `now` must count as 0 seconds ago;
  // plain subtraction would wrap to a huge number. With a last request at 100, 108 gives 8 and is
  // connected, 109 gives 9 and is not.
  const std::uint64_t elapsed = now > last_seen ? now - last_seen : 0;
  snapshot.connected = elapsed < connected_window_secs;

  snapshot.folder = path_text(shared.folder());
  if (app.port) snapshot.firewall = firewall_hint(*app.port);
  snapshot.texts_received = shared.texts_from_phone.summaries();
  snapshot.texts_sent = shared.texts_to_phone.summaries();
  snapshot.transfers = shared.transfers.snapshot();
  // This call also drops the phones that have been silent too long. Their limit is 15 seconds
  // against 9 for `connected`, so a phone can still be listed when `connected` is already false.
  snapshot.phones = shared.phones.snapshot(now);
  snapshot.notify = shared.arrivals.enabled();
  return snapshot;
}

StatusSnapshot status(const App& app) { return status_at(app, local_ipv4(), now_secs()); }

}  // namespace sorvik
