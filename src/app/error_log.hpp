#pragma once
// The error log: one record per fatal error, appended to sorvik-error.log in
// the user's temporary-files folder. It is the program's only log.

#include <filesystem>
#include <optional>
#include <source_location>
#include <string>

namespace sorvik {

std::filesystem::path error_log_path();

// "{phrase} {file}:{line}:{column}:\n{message}\n", or without ":\n{message}"
// when there is no message.
std::string error_log_record(const std::source_location& where, const std::optional<std::string>& message);

// Installs the error log as the process-wide fatal-error hook. Runs on any
// thread, several at once: each record is one append-mode write, no lock.
void install_error_log_hook();

}  // namespace sorvik
