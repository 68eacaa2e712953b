#pragma once
// What the platform tests expect that differs from system to system; each
// system's table lives in system_cases_<system>.cpp.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/socket.hpp"

namespace sorvik::testing {

// The system's error numbers for failures the tests provoke.
struct ErrorCodes {
  int missing_file;
  int missing_folder;
  int name_taken;
  int connection_refused;
  // Exact texts for some numbers, where the system's wording is fixed.
  std::vector<std::pair<int, std::string>> texts;
};
const ErrorCodes& error_codes();

// The socket's receive buffer in bytes, as the system reports it.
std::size_t receive_buffer_size(const Socket& socket);
// A receive buffer larger than the system lets a process set, where it has
// such a limit (Linux); none elsewhere.
std::optional<std::size_t> receive_buffer_beyond_limit();

// Whether this system's firewall takes rules by port (Linux firewalls), so
// the advice must name the port, or asks about the program (Windows
// Firewall), so a port in the advice would only mislead.
bool firewall_rules_by_port();

// One known folder: how to get it, and the names its path must end with.
struct KnownFolderCase {
  std::string what;
  std::function<std::optional<std::filesystem::path>()> find;
  std::vector<std::string> ends_with;
};
// The cases for a user whose home (on Linux) is `home`.
std::vector<KnownFolderCase> known_folder_cases(const std::filesystem::path& home);

// Prepares the process to look for its folders under `home`, where the
// system takes them from the environment (on Linux); nothing elsewhere.
class HomeOverride {
 public:
  explicit HomeOverride(const std::filesystem::path& home);
  ~HomeOverride();
  HomeOverride(const HomeOverride&) = delete;
  HomeOverride& operator=(const HomeOverride&) = delete;

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace sorvik::testing
