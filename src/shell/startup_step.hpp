#pragma once
// The start-up step's work before the window: receive folder, first link
// code, the shared state and the phone server.

#include <memory>

#include "core/app_state.hpp"
#include "platform/result.hpp"

namespace sorvik {

class ResumableUploads;

// Settles the folder, makes the code, creates AppShared and starts the
// server on its preferred port. A server that cannot start leaves the port
// empty; only a missing Downloads folder or a failing random source fail.
// The server keeps its uploads sent in pieces in `uploads`.
// Runs on the event-loop thread.
Result<App> prepare_app(std::shared_ptr<ResumableUploads> uploads);

}  // namespace sorvik
