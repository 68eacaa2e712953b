#pragma once
// What the window tells the user to do when the phone cannot get through this
// computer's firewall: each system has its own firewall and its own advice.

#include <cstdint>
#include <string>

namespace sorvik {

// One sentence for the window, naming `port` where the advice depends on it.
std::string firewall_hint(std::uint16_t port);

}  // namespace sorvik
