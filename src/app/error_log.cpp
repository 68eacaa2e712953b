/*
 * Turns a fatal error's source location and optional message into one text record and appends it
 * to a file in the temporary folder, through a callback handed to the fatal-error hook.
 */
#include "app/error_log.hpp"

#include "core/fatal_error.hpp"
#include "platform/append_file.hpp"
#include "platform/known_folders.hpp"

namespace sorvik {
namespace {

constexpr const char* error_log_name = "sorvik-error.log";
constexpr const char* record_phrase = "Sorvik stopped on a fatal error at";

// Never fails: a folder that cannot be reached or a full disk only loses the record.
void append_record(const std::source_location& where, const std::optional<std::string>& message) {
  (void)append_to_file(error_log_path(), error_log_record(where, message));
}

}  // namespace

std::filesystem::path error_log_path() { return temp_folder() / error_log_name; }

std::string error_log_record(const std::source_location& where, const std::optional<std::string>& message) {
  std::string record = std::string(record_phrase) + " " + where.file_name() + ":" + std::to_string(where.line()) + ":" +
                       std::to_string(where.column());
  // A message that is present but empty still adds the colon and a blank line: a.cpp, 12, 5 ends
  // "a.cpp:12:5:\n\n", against "a.cpp:12:5\n" with none.
  if (message) record += ":\n" + *message;
  record += "\n";
  return record;
}

void install_error_log_hook() {
  // Takes no thread argument, so call this installer from the main thread.
  mark_main_thread();
  install_fatal_error_hook(append_record);
}

}  // namespace sorvik
