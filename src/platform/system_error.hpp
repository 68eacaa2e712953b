#pragma once

#include <string>

#include "platform/result.hpp"

namespace sorvik {

// The system's message for an error number followed by the number itself:
// "{message} (os error {code})", the form the window shows.
std::string system_error_text(int code);

// An Error carrying that text and the number.
Error system_error(int code);

// An Error for the calling thread's last system error (errno on Linux).
Error last_system_error();

}  // namespace sorvik
