#pragma once
// The link code and the phone link http://{address}:{port}/{code}/.

#include <cstdint>
#include <optional>
#include <string>

#include "platform/network.hpp"
#include "platform/result.hpp"

namespace sorvik {

struct App;

// 32 lowercase hexadecimal characters from 16 bytes of the system's
// cryptographic random source; "unexpected situation" when it fails.
Result<std::string> make_code();

// True for the addresses a phone on the same network can reach us at:
// 10/8, 172.16/12, 192.168/16 (private) and 169.254/16 (link-local).
bool is_link_address(Ipv4 address);

// The address of the interface that carries the route towards 192.0.2.1,
// when it is a link address; none otherwise. Sends no packet.
std::optional<Ipv4> local_ipv4();

std::string dotted(Ipv4 address);

std::string link_text(Ipv4 address, std::uint16_t port, const std::string& code);

// Window command: replaces the link code; the old link stops working at once.
Status new_code(const App& app);

}  // namespace sorvik
