#include "app/page_bridge.hpp"

#include <utility>

#include "core/command_table.hpp"
#include "core/embedded_file.hpp"
#include "core/json_text.hpp"

namespace sorvik {

std::span<const EmbeddedFile> bridge_script_files();

namespace {

constexpr const char* malformed_message = "Malformed command message";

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
  run_command(app_, desktop_, command->get<std::string>(), arguments,
              [id, post = std::move(post)](CommandResult result) { post(reply_text(id, result)); });
}

std::string event_message(std::string_view event, const nlohmann::json& payload) {
  return json_text(nlohmann::ordered_json{{"event", event}, {"payload", payload}});
}

std::string delivery_script(std::string_view message) {
  return "window.sorvik._receive(" + json_text(nlohmann::json(message)) + ");";
}

std::string_view bridge_script() { return find_embedded(bridge_script_files(), "bridge.js")->bytes; }

}  // namespace sorvik
