#pragma once
// Shared by the Windows socket backends.

#include <winsock2.h>

#include "platform/result.hpp"

namespace sorvik {

// Starts Winsock once per process, before the first socket call; false when
// it cannot start. Safe from any thread.
bool winsock_started();

// An Error for the calling thread's last Winsock error.
Error last_socket_error();

// A new socket that child processes never inherit.
SOCKET new_socket(int type, int protocol);

}  // namespace sorvik
