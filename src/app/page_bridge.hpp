#pragma once
// The message channel between the window page and the program, the same for
// every web view; the shell only carries the texts.
//
//   page -> program: {"id": 7, "command": "remove_file", "args": {"id": 3}}
//   program -> page: {"id": 7, "result": null}  or  {"id": 7, "error": "text"}
//                    {"event": "dragging", "payload": true}
//
// The page side is bridge.js, which the shell injects before the page's own
// scripts run. Every message gets exactly one reply; unknown commands and
// bad arguments are refused by the command table with a plain text.

#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace sorvik {

struct App;
class Desktop;

// Hands one message text to the page.
using SendToPage = std::function<void(std::string message)>;

class PageBridge {
 public:
  // `app` and `desktop` must outlive the bridge.
  PageBridge(const App& app, Desktop& desktop) : app_(app), desktop_(desktop) {}

  // Runs the command that `message` names and hands its reply to `post`,
  // exactly once: before this returns for the synchronous commands, when the
  // dialog closes for pick_files and change_folder. A message that is not a
  // command call gets an error reply with the id it carried (null if none).
  // Runs on the event-loop thread.
  void receive(std::string_view message, SendToPage post);

 private:
  const App& app_;
  Desktop& desktop_;
};

// The text that delivers an event to every listener on the page.
std::string event_message(std::string_view event, const nlohmann::json& payload);

// For web views that reach the page only by running a script in it
// (WebKitGTK): the script that hands `message` to bridge.js.
std::string delivery_script(std::string_view message);

// bridge.js, compiled into the program.
std::string_view bridge_script();

}  // namespace sorvik
