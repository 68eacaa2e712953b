#pragma once
// The message channel between the window page and the program, the same for
// every web view; the shell only carries the texts.
//
//   page -> program: {"id": 7, "command": "remove_file", "args": {"id": 3}}
//   program -> page: {"id": 7, "result": null}  or  {"id": 7, "error": "text"}
//                    {"event": "dragging", "payload": true}
//
// The status snapshot is numbered: every change of its text gives it the next
// version. A status call may say which version the page holds,
//   page -> program: {"id": 8, "command": "status", "args": {}, "seen": 4}
// and when that is still the current one the answer is the version alone,
//   program -> page: {"id": 8, "same": 4}
// otherwise the whole snapshot with its version,
//   program -> page: {"id": 8, "result": {...}, "version": 5}
// and before the page's own scripts run, the snapshot for its first call:
//   program -> page: {"first": {...}, "version": 5}
// The command runs in full either way. The idle window polls once a second
// for as long as it is open, and an answer the page need not parse is most
// of what such a poll costs.
//
// The page side is bridge.js, which the shell injects before the page's own
// scripts run. Every message gets exactly one reply; unknown commands and
// bad arguments are refused by the command table with a plain text.

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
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

  // The script the shell injects into the page before the page's own
  // scripts: bridge.js, then a status snapshot taken now, which answers the
  // page's first status call without a round trip. The page's first paint
  // then already shows the link's QR code. A page loaded again later gets
  // that old snapshot first, for one poll: the version it carries makes the
  // next poll bring the current one. Runs on the event-loop thread.
  std::string page_script();

 private:
  // Gives `text` the next version when it differs from the last snapshot.
  void number_status(const std::string& text);
  // The reply to a status call whose page holds version `seen`.
  std::string status_reply(const nlohmann::json& id, const std::string& text, std::optional<std::uint64_t> seen);

  const App& app_;
  Desktop& desktop_;
  // The last snapshot text and its version; 0 before the first.
  std::string status_text_;
  std::uint64_t status_version_ = 0;
};

// The text that delivers an event to every listener on the page.
std::string event_message(std::string_view event, const nlohmann::json& payload);

// For web views that reach the page only by running a script in it
// (WebKitGTK): the script that hands `message` to bridge.js.
std::string delivery_script(std::string_view message);

// bridge.js, compiled into the program.
std::string_view bridge_script();

}  // namespace sorvik
