#include "server/arrival_reports.hpp"

#include <string>
#include <utility>

#include "core/app_state.hpp"
#include "core/device_label.hpp"
#include "core/link.hpp"

namespace sorvik {

Sender request_sender(const Request& request) {
  // The notice names the device by the label read from its User-Agent where
  // there is one; the address alone still tells two phones apart.
  std::string label = request.user_agent.empty() ? std::string() : device_label(request.user_agent);
  return Sender{dotted(request.peer), std::move(label)};
}

UploadReport::UploadReport(AppShared& shared, const Request& request)
    : shared_(shared), sender_(request_sender(request)) {
  shared_.arrivals.upload_started(sender_, NoticeClock::now());
}

UploadReport::~UploadReport() { shared_.arrivals.upload_ended(sender_, NoticeClock::now()); }

void report_saved_file(AppShared& shared, const Request& request, std::string_view shown_path) {
  shared.arrivals.file_arrived(request_sender(request), shown_path, NoticeClock::now());
}

void report_text(AppShared& shared, const Request& request, std::string_view text) {
  shared.arrivals.text_arrived(request_sender(request), text, NoticeClock::now());
}

}  // namespace sorvik
