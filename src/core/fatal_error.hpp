#pragma once
// Fatal errors: an unrecoverable failure ends the thread that meets it (and
// the program when that is the main thread) after the error-log hook has
// recorded it. The hook is installed once, first thing in main.

#include <functional>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>

namespace sorvik {

// Records one fatal error; `message` is absent when the error carried no text.
using FatalErrorHook = void (*)(const std::source_location& where, const std::optional<std::string>& message);

void install_fatal_error_hook(FatalErrorHook hook);

// Records the error and ends the calling thread: on the main thread the
// process exits; on any other thread the thread's entry (run_thread) returns.
[[noreturn]] void fatal_error(std::string message, std::source_location where = std::source_location::current());

// Runs the body of a thread. Whatever escapes it is recorded as a fatal error
// and ends only this thread; the program goes on.
void run_thread(const std::function<void()>& body, std::source_location where = std::source_location::current());

// Marks the calling thread as the main thread (fatal errors there end the process).
void mark_main_thread();

}  // namespace sorvik
