#include <string>

#include "platform/firewall_hint.hpp"

namespace sorvik {

// The server listens on a port the system picks when the preferred one is
// taken, so the rule must name the port really in use.
std::string firewall_hint(std::uint16_t port) {
  const std::string number = std::to_string(port);
  return "If the phone cannot connect, allow TCP port " + number +
         " in this computer's firewall (for example: sudo ufw allow " + number + "/tcp).";
}

}  // namespace sorvik
