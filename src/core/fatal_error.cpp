#include "core/fatal_error.hpp"

#include <atomic>
#include <cstdlib>
#include <exception>
#include <thread>

namespace sorvik {
namespace {

std::atomic<FatalErrorHook> installed_hook{nullptr};
std::atomic<std::thread::id> main_thread_id{};

// Carries a fatal error from fatal_error() up to run_thread(), which ends the
// thread; it is never seen outside these two functions.
struct ThreadEnded {};

void record(const std::source_location& where, const std::optional<std::string>& message) {
  if (FatalErrorHook hook = installed_hook.load()) hook(where, message);
}

}  // namespace

void install_fatal_error_hook(FatalErrorHook hook) {
  installed_hook.store(hook);
  // An exception nobody catches is fatal too: record it before the process ends.
  std::set_terminate([] {
    record(std::source_location::current(), "uncaught exception");
    std::_Exit(EXIT_FAILURE);
  });
}

void mark_main_thread() { main_thread_id.store(std::this_thread::get_id()); }

void fatal_error(std::string message, std::source_location where) {
  record(where, message);
  if (std::this_thread::get_id() == main_thread_id.load()) std::_Exit(EXIT_FAILURE);
  throw ThreadEnded{};
}

void run_thread(const std::function<void()>& body, std::source_location where) {
  try {
    body();
  } catch (const ThreadEnded&) {
    // Already recorded by fatal_error.
  } catch (const std::exception& error) {
    record(where, std::string(error.what()));
  } catch (...) {
    record(where, std::nullopt);
  }
}

}  // namespace sorvik
