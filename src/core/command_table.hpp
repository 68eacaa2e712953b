#pragma once
// The seven window commands by name, as the page calls them. The table checks
// the name and the arguments before any command runs, so a typo in the page
// or a malformed id never reaches the shared state.

#include <array>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "platform/result.hpp"

namespace sorvik {

struct App;
class Desktop;

inline constexpr std::array<std::string_view, 7> command_names = {
    "status", "pick_files", "change_folder", "remove_file", "open_folder", "open_website", "new_code"};

// A command's result as JSON text ("null" for most), or its error text.
using CommandResult = Result<std::string>;
using CommandReply = std::function<void(CommandResult)>;

// Runs the command `name` with the page's arguments (a JSON object; null
// counts as no arguments). `reply` runs exactly once: before this returns for
// the synchronous commands, when the dialog closes for pick_files and
// change_folder. Runs on the event-loop thread.
void run_command(const App& app, Desktop& desktop, std::string_view name, const nlohmann::json& arguments,
                 CommandReply reply);

}  // namespace sorvik
