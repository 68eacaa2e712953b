#include "app/page_bridge.hpp"

#include <utility>

#include "core/command_table.hpp"
#include "core/embedded_file.hpp"
#include "core/json_text.hpp"
#include "core/status.hpp"

namespace sorvik {

std::span<const EmbeddedFile> bridge_script_files();

namespace {

constexpr const char* malformed_message = "Malformed command message";
constexpr const char* status_command = "status";

std::string error_reply(const nlohmann::json& id, std::string_view text) {
  return json_text(nlohmann::ordered_json{{"id", id}, {"error", text}});
}

// The result is JSON text from the same writer already, in the program's key
// order; it goes into the reply as it is rather than being parsed and written
// again each second.
std::string reply_text(const nlohmann::json& id, const CommandResult& result) {
  if (!result) return error_reply(id, result.error().text);
  return "{\"id\":" + json_text(id) + ",\"result\":" + *result + "}";
}

}  // namespace

void PageBridge::receive(std::string_view message, SendToPage post) {
  const nlohmann::json parsed = nlohmann::json::parse(message, nullptr, /*allow_exceptions=*/false);
  if (!parsed.is_object()) return post(error_reply(nullptr, malformed_message));
  const auto id_entry = parsed.find("id");
  const nlohmann::json id = id_entry == parsed.end() ? nlohmann::json() : *id_entry;
  const auto command = parsed.find("command");
  if (!id.is_number_unsigned() || command == parsed.end() || !command->is_string()) {
    return post(error_reply(id, malformed_message));
  }
  const auto args = parsed.find("args");
  const nlohmann::json arguments = args == parsed.end() ? nlohmann::json() : *args;
  const std::string name = command->get<std::string>();
  if (name != status_command) {
    run_command(app_, desktop_, name, arguments,
                [id, post = std::move(post)](CommandResult result) { post(reply_text(id, result)); });
    return;
  }
  // A version the page does not say, or says in a form that is not one,
  // simply gets the whole snapshot.
  const auto seen_entry = parsed.find("seen");
  std::optional<std::uint64_t> seen;
  if (seen_entry != parsed.end() && seen_entry->is_number_unsigned()) seen = seen_entry->get<std::uint64_t>();
  // The status command answers before run_command returns, so `this` is
  // still there.
  run_command(app_, desktop_, name, arguments, [this, id, seen, post = std::move(post)](CommandResult result) {
    post(result ? status_reply(id, *result, seen) : reply_text(id, result));
  });
}

void PageBridge::number_status(const std::string& text) {
  if (status_version_ != 0 && text == status_text_) return;
  status_text_ = text;
  ++status_version_;
}

std::string PageBridge::status_reply(const nlohmann::json& id, const std::string& text,
                                     std::optional<std::uint64_t> seen) {
  number_status(text);
  const std::string head = "{\"id\":" + json_text(id);
  if (seen == status_version_) return head + ",\"same\":" + std::to_string(status_version_) + "}";
  return head + ",\"result\":" + text + ",\"version\":" + std::to_string(status_version_) + "}";
}

std::string PageBridge::page_script() {
  number_status(status(app_).to_json());
  const std::string first = "{\"first\":" + status_text_ + ",\"version\":" + std::to_string(status_version_) + "}";
  return std::string(bridge_script()) + "\n" + delivery_script(first);
}

std::string event_message(std::string_view event, const nlohmann::json& payload) {
  return json_text(nlohmann::ordered_json{{"event", event}, {"payload", payload}});
}

std::string delivery_script(std::string_view message) {
  return "window.sorvik._receive(" + json_text(nlohmann::json(message)) + ");";
}

std::string_view bridge_script() { return find_embedded(bridge_script_files(), "bridge.js")->bytes; }

}  // namespace sorvik
