#include "core/command_table.hpp"

#include <algorithm>
#include <optional>

#include "core/app_state.hpp"
#include "core/commands.hpp"
#include "core/link.hpp"
#include "core/status.hpp"

namespace sorvik {
namespace {

constexpr const char* null_result = "null";

CommandResult null_or_error(const Status& status) {
  if (!status) return status.error();
  return std::string(null_result);
}

// The `id` of remove_file: a JSON integer that fits in 64 unsigned bits.
// Negative, fractional, too large (parsed as a float) or non-numbers are refused.
std::optional<std::uint64_t> unsigned_id(const nlohmann::json& arguments) {
  const auto found = arguments.find("id");
  if (found == arguments.end() || !found->is_number_unsigned()) return std::nullopt;
  return found->get<std::uint64_t>();
}

}  // namespace

void run_command(const App& app, Desktop& desktop, std::string_view name, const nlohmann::json& arguments,
                 CommandReply reply) {
  const std::string command(name);
  if (std::find(command_names.begin(), command_names.end(), name) == command_names.end()) {
    return reply(Error{"Unknown command: " + command});
  }
  if (!arguments.is_null() && !arguments.is_object()) {
    return reply(Error{"Invalid arguments for " + command + ": expected an object"});
  }
  const nlohmann::json no_arguments = nlohmann::json::object();
  const nlohmann::json& given = arguments.is_null() ? no_arguments : arguments;

  if (name == "status") return reply(status(app).to_json());
  if (name == "pick_files") {
    return pick_files(app, desktop, [reply = std::move(reply)](Status done) { reply(null_or_error(done)); });
  }
  if (name == "change_folder") {
    return change_folder(app, desktop, [reply = std::move(reply)](Status done) { reply(null_or_error(done)); });
  }
  if (name == "remove_file") {
    const auto id = unsigned_id(given);
    if (!id) return reply(Error{"Invalid arguments for remove_file: id must be an unsigned 64-bit integer"});
    remove_file(app, *id);
    return reply(std::string(null_result));
  }
  if (name == "open_folder") return reply(null_or_error(open_folder(app, desktop)));
  if (name == "open_website") return reply(null_or_error(open_website(desktop)));
  if (name == "new_code") return reply(null_or_error(new_code(app)));
}

}  // namespace sorvik
