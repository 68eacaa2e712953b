#pragma once
// What the phone server tells the desktop notices: which uploads run, which
// files were saved and which texts came, each with who sent it. Runs on the
// connection's thread.

#include <string_view>

#include "core/arrival_notices.hpp"
#include "server/http.hpp"

namespace sorvik {

class AppShared;

// Who sent the request: its address, and the device's label when known.
Sender request_sender(const Request& request);

// Counts an upload as running for as long as it is in scope, so the
// notices wait for it however it ends.
class UploadReport {
 public:
  UploadReport(AppShared& shared, const Request& request);
  ~UploadReport();
  UploadReport(const UploadReport&) = delete;
  UploadReport& operator=(const UploadReport&) = delete;

 private:
  AppShared& shared_;
  const Sender sender_;
};

// A file saved under `shown_path` (its path below the receive folder).
void report_saved_file(AppShared& shared, const Request& request, std::string_view shown_path);

void report_text(AppShared& shared, const Request& request, std::string_view text);

}  // namespace sorvik
