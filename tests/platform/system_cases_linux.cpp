/*
 * Gives the platform tests their Linux expectations: errno values with fixed texts, socket buffer
 * sizes and folder names. The folder cases only hold lookups that run later, so a HomeOverride
 * built on the same home must be alive when they are called. Its constructor saves the old
 * environment before changing it, and its destructor puts it back.
 */
#include <sys/socket.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>

#include "platform/known_folders.hpp"
#include "platform/system_cases.hpp"

namespace fs = std::filesystem;

namespace sorvik::testing {

// Linux reports double the size passed to setsockopt, to cover its own bookkeeping; 0 here means
// the query failed.
std::size_t receive_buffer_size(const Socket& socket) {
  int size = 0;
  socklen_t length = sizeof size;
  if (::getsockopt(socket.handle(), SOL_SOCKET, SO_RCVBUF, &size, &length) != 0) return 0;
  return static_cast<std::size_t>(size);
}

std::optional<std::size_t> receive_buffer_beyond_limit() {
  std::size_t limit = 0;
  if (!(std::ifstream("/proc/sys/net/core/rmem_max") >> limit)) return std::nullopt;
  // With a limit of 212992 this gives 212993, the smallest size over it.
  return limit + 1;
}

bool firewall_rules_by_port() { return true; }

const ErrorCodes& error_codes() {
  static const ErrorCodes codes{ENOENT,
                                ENOENT,
                                EEXIST,
                                ECONNREFUSED,
                                {{ENOENT, "No such file or directory (os error 2)"},
                                 {EACCES, "Permission denied (os error 13)"},
                                 {EEXIST, "File exists (os error 17)"}}};
  return codes;
}

std::vector<KnownFolderCase> known_folder_cases(const fs::path& home) {
  return {
      {"downloads",
       [] { return downloads_folder().ok() ? std::optional(*downloads_folder()) : std::nullopt; },
       {home.filename().string(), "Downloads"}},
      {"configuration", [] { return config_folder(); }, {home.filename().string(), ".config"}},
      {"temporary files", [] { return std::optional(temp_folder()); }, {home.filename().string(), "tmp"}},
  };
}

namespace {
// A variable the constructor changes must be listed here, or its old value is neither saved nor
// restored.
constexpr const char* overridden[] = {"HOME", "XDG_CONFIG_HOME", "TMPDIR"};
}

HomeOverride::HomeOverride(const fs::path& home) {
  for (const char* name : overridden) {
    const char* old = std::getenv(name);
    // Copied because setenv may invalidate getenv's pointer; nullopt keeps unset distinct from
    // empty.
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
  }
  ::setenv("HOME", home.c_str(), 1);
  ::unsetenv("XDG_CONFIG_HOME");
  ::setenv("TMPDIR", (home / "tmp").c_str(), 1);
}

HomeOverride::~HomeOverride() {
  for (const auto& [name, value] : saved_) {
    if (value) {
      ::setenv(name.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name.c_str());
    }
  }
}

}  // namespace sorvik::testing
