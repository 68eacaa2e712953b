#pragma once
// The one JSON writer of the window's side: the status snapshot, command
// results, bridge replies and events. Compact, keys in the order they were
// put in (ordered_json), short escapes where JSON has them, and bytes that
// are not UTF-8 written as U+FFFD: names and texts are made valid UTF-8 on
// the way in, this guards the rest.

#include <nlohmann/json.hpp>
#include <string>

namespace sorvik {

std::string json_text(const nlohmann::ordered_json& value);
// The same for a value whose object keys came sorted (nlohmann::json).
std::string json_text(const nlohmann::json& value);

}  // namespace sorvik
