#include "platform/firewall_hint.hpp"

namespace sorvik {

// Windows Firewall asks about the program itself, not about a port.
std::string firewall_hint(std::uint16_t) {
  return "If the phone cannot connect, allow Sorvik on private networks in Windows Firewall.";
}

}  // namespace sorvik
