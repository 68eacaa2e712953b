#include "core/link.hpp"

#include <array>

#include "core/app_state.hpp"
#include "platform/random_source.hpp"

namespace sorvik {
namespace {

// TEST-NET-1: never routed on the internet, so asking for its route reveals
// the interface of the default route without contacting anyone.
constexpr Ipv4 route_probe_address = (192u << 24) | (0u << 16) | (2u << 8) | 1u;
constexpr std::uint16_t route_probe_port = 80;

constexpr bool in_range(Ipv4 address, Ipv4 network, int prefix_length) {
  const Ipv4 mask = ~Ipv4{0} << (32 - prefix_length);
  return (address & mask) == network;
}

constexpr Ipv4 ipv4(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d) {
  return (a << 24) | (b << 16) | (c << 8) | d;
}

}  // namespace

Result<std::string> make_code() {
  std::array<std::uint8_t, 16> bytes{};
  if (!fill_random(bytes)) return Error{"unexpected situation"};
  constexpr char digits[] = "0123456789abcdef";
  std::string code;
  code.reserve(bytes.size() * 2);
  for (const std::uint8_t byte : bytes) {
    code.push_back(digits[byte >> 4]);
    code.push_back(digits[byte & 0x0F]);
  }
  return code;
}

bool is_link_address(Ipv4 address) {
  return in_range(address, ipv4(10, 0, 0, 0), 8) || in_range(address, ipv4(172, 16, 0, 0), 12) ||
         in_range(address, ipv4(192, 168, 0, 0), 16) || in_range(address, ipv4(169, 254, 0, 0), 16);
}

std::optional<Ipv4> local_ipv4() {
  const auto address = route_source_address(route_probe_address, route_probe_port);
  if (address && is_link_address(*address)) return address;
  return std::nullopt;
}

std::string dotted(Ipv4 address) {
  return std::to_string(address >> 24) + "." + std::to_string((address >> 16) & 0xFF) + "." +
         std::to_string((address >> 8) & 0xFF) + "." + std::to_string(address & 0xFF);
}

std::string link_text(Ipv4 address, std::uint16_t port, const std::string& code) {
  return "http://" + dotted(address) + ":" + std::to_string(port) + "/" + code + "/";
}

Status new_code(const App& app) {
  auto code = make_code();
  if (!code) return code.error();
  app.shared->replace_code(std::move(code).value());
  return {};
}

}  // namespace sorvik
