#include "core/command_table.hpp"

#include <algorithm>
#include <array>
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

using Handler = void (*)(const App& app, Desktop& desktop, const nlohmann::json& arguments, CommandReply reply);

struct Command {
  std::string_view name;
  Handler handler;
};

// Each name with its handler, so no name can exist without one. The dialog
// commands reply when their dialog closes; the others before they return.
constexpr std::array<Command, 7> commands = {{
    {"status",
     [](const App& app, Desktop&, const nlohmann::json&, CommandReply reply) { reply(status(app).to_json()); }},
    {"pick_files",
     [](const App& app, Desktop& desktop, const nlohmann::json&, CommandReply reply) {
       pick_files(app, desktop, [reply = std::move(reply)](Status done) { reply(null_or_error(done)); });
     }},
    {"change_folder",
     [](const App& app, Desktop& desktop, const nlohmann::json&, CommandReply reply) {
       change_folder(app, desktop, [reply = std::move(reply)](Status done) { reply(null_or_error(done)); });
     }},
    {"remove_file",
     [](const App& app, Desktop&, const nlohmann::json& arguments, CommandReply reply) {
       const auto id = unsigned_id(arguments);
       if (!id) return reply(Error{"Invalid arguments for remove_file: id must be an unsigned 64-bit integer"});
       remove_file(app, *id);
       reply(std::string(null_result));
     }},
    {"open_folder", [](const App& app, Desktop& desktop, const nlohmann::json&,
                       CommandReply reply) { reply(null_or_error(open_folder(app, desktop))); }},
    {"open_website", [](const App&, Desktop& desktop, const nlohmann::json&,
                        CommandReply reply) { reply(null_or_error(open_website(desktop))); }},
    {"new_code",
     [](const App& app, Desktop&, const nlohmann::json&, CommandReply reply) { reply(null_or_error(new_code(app))); }},
}};

}  // namespace

void run_command(const App& app, Desktop& desktop, std::string_view name, const nlohmann::json& arguments,
                 CommandReply reply) {
  const auto command =
      std::find_if(commands.begin(), commands.end(), [&](const Command& candidate) { return candidate.name == name; });
  if (command == commands.end()) return reply(Error{"Unknown command: " + std::string(name)});
  if (!arguments.is_null() && !arguments.is_object()) {
    return reply(Error{"Invalid arguments for " + std::string(name) + ": expected an object"});
  }
  const nlohmann::json no_arguments = nlohmann::json::object();
  command->handler(app, desktop, arguments.is_null() ? no_arguments : arguments, std::move(reply));
}

}  // namespace sorvik
