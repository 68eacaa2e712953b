#pragma once
// The window commands by name, as the page calls them. The table checks
// the name and the arguments before any command runs, so a typo in the page
// or a malformed id never reaches the shared state.

#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "platform/result.hpp"

namespace sorvik {

struct App;
class Desktop;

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
