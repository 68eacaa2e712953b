#pragma once
// The command channel between the window page and the program: the page's
// window.sorvik object (bridge.js) posts each call to the "sorvik" script
// message handler, which runs it through the command table and replies.

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

typedef struct _WebKitUserContentManager WebKitUserContentManager;

namespace sorvik {

struct App;
class Desktop;

// Injects window.sorvik into every page of this content manager and delivers
// the page's calls to the commands. `app` and `desktop` must outlive it.
// Runs on the event-loop thread.
void attach_command_bridge(WebKitUserContentManager* manager, const App& app, Desktop& desktop);

// The script that hands an event to the page's listeners.
std::string event_script(std::string_view event, const nlohmann::json& payload);

}  // namespace sorvik
