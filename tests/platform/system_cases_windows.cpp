#include <windows.h>
#include <winsock2.h>

#include "platform/known_folders.hpp"
#include "platform/system_cases.hpp"

namespace fs = std::filesystem;

namespace sorvik::testing {

std::size_t receive_buffer_size(const Socket& socket) {
  int size = 0;
  int length = sizeof size;
  if (::getsockopt(static_cast<SOCKET>(socket.handle()), SOL_SOCKET, SO_RCVBUF, reinterpret_cast<char*>(&size),
                   &length) != 0) {
    return 0;
  }
  return static_cast<std::size_t>(size);
}

std::optional<std::size_t> receive_buffer_beyond_limit() { return std::nullopt; }

bool firewall_rules_by_port() { return false; }

const ErrorCodes& error_codes() {
  // Windows words its messages differently from release to release (and
  // Wine from Windows), so no exact texts here.
  static const ErrorCodes codes{ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND, ERROR_FILE_EXISTS, WSAECONNREFUSED, {}};
  return codes;
}

// The shell's folders belong to the user's profile, whatever `home` is.
std::vector<KnownFolderCase> known_folder_cases(const fs::path&) {
  return {
      {"downloads",
       [] { return downloads_folder().ok() ? std::optional(*downloads_folder()) : std::nullopt; },
       {"Downloads"}},
      {"configuration", [] { return config_folder(); }, {"AppData", "Roaming"}},
      {"temporary files", [] { return std::optional(temp_folder()); }, {"Temp"}},
  };
}

HomeOverride::HomeOverride(const fs::path&) {}
HomeOverride::~HomeOverride() = default;

}  // namespace sorvik::testing
