#pragma once
// The "Notify me when something arrives" switch, remembered in a settings
// file of its own beside folder.txt, so folder.txt keeps its one line.

#include <filesystem>
#include <optional>

#include "platform/result.hpp"

namespace sorvik {

struct App;

// Full path of notify.txt, or none when there is no configuration folder.
std::optional<std::filesystem::path> notify_setting_file();

// The remembered choice: off only when notify.txt says exactly "off"; a
// missing or unreadable file, or anything else in it, leaves the switch on.
bool remembered_notify_setting();

// The `set_notify` command: the switch takes effect at once, then is
// remembered. Every failure leaves it in effect for this run only.
Result<void> set_notify(const App& app, bool enabled);

}  // namespace sorvik
