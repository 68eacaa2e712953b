#pragma once
// Several offered files in one download: a zip archive built while it is
// sent, so a phone whose browser keeps only a few automatic downloads gets
// them all at once.

#include <chrono>
#include <string_view>

#include "platform/result.hpp"
#include "platform/socket.hpp"

namespace sorvik {

class AppShared;

// The name the archive is saved under.
inline constexpr std::string_view zip_download_name = "Sorvik.zip";

// Answers one request for the archive on the connection's thread. The query's
// "ids=" parameter names the files by their ids, separated by commas; without
// it every offered file goes in. 400 for ids that do not parse or repeat, 404
// for an id not offered (or nothing offered), 410 when a file cannot be opened
// as a regular file; else 200 with the archive, whose exact length goes in the
// head. A file that changes size or goes away after the head ends the
// connection with an error, short of the announced length, so no reader takes
// the archive for complete. A phone that takes no byte for `send_wait` is an error too.
// The window lists the archive's download while it runs.
Result<void> serve_zip(AppShared& shared, const Socket& writer, std::string_view query,
                       std::chrono::milliseconds send_wait);

}  // namespace sorvik
