#pragma once
// The link code and the phone link http://{address}:{port}/{code}/.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/network.hpp"
#include "platform/result.hpp"

namespace sorvik {

struct App;

// 32 lowercase hexadecimal characters from 16 bytes of the system's
// cryptographic random source; "unexpected situation" when it fails.
Result<std::string> make_code();

// True for the addresses a phone on the same network can reach us at:
// 10/8, 172.16/12, 192.168/16 (private) and 169.254/16 (link-local).
bool is_private_or_link_local(Ipv4 address);

// The address a phone on the same network can reach, given the source
// address of the default route (none without a route) and the computer's
// interfaces. The default route's address, when it is a link address, except
// when that route leaves through a tunnel or a bridge: a VPN's address is
// not on the phone's network and a container bridge is inside the computer,
// so then the first LAN interface with a link address is used instead,
// preferring one with a gateway on it (the one towards the home router).
std::optional<Ipv4> choose_link_address(std::optional<Ipv4> route_source,
                                        const std::vector<NetworkInterface>& interfaces);

// choose_link_address with the route towards 192.0.2.1 and the interfaces,
// both read in full from the system now. Sends no packet.
std::optional<Ipv4> scan_local_ipv4();

// The same answer from a view of the network that the system's change
// notifications keep current (started on the first call, kept for the run),
// so the once-a-second `status` costs no scan while nothing changes.
std::optional<Ipv4> local_ipv4();

std::string dotted(Ipv4 address);

std::string link_text(Ipv4 address, std::uint16_t port, const std::string& code);

// Window command: replaces the link code; the old link stops working at once.
Result<void> new_code(const App& app);

}  // namespace sorvik
