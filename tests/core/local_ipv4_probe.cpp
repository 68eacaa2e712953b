// Prints what local_ipv4 finds, for the namespace tests to read.
// With arguments, each is an `ip` command run in turn inside the probe's own
// network namespace; the probe prints "WATCHED SCANNED" at the start and
// after each command: local_ipv4's answer next to a full scan's, once the
// watch has caught up or after a bounded wait.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

#include "core/link.hpp"

namespace {

std::string text(const std::optional<sorvik::Ipv4>& address) { return address ? sorvik::dotted(*address) : "none"; }

void print_both() {
  using namespace std::chrono_literals;
  // The kernel tells the watch within milliseconds; three seconds is room
  // for a loaded machine.
  constexpr int most_looks = 300;
  std::optional<sorvik::Ipv4> watched = sorvik::local_ipv4();
  std::optional<sorvik::Ipv4> scanned = sorvik::scan_local_ipv4();
  for (int look = 0; look < most_looks && watched != scanned; ++look) {
    std::this_thread::sleep_for(10ms);
    watched = sorvik::local_ipv4();
    scanned = sorvik::scan_local_ipv4();
  }
  std::printf("%s %s\n", text(watched).c_str(), text(scanned).c_str());
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 1) {
    std::puts(text(sorvik::local_ipv4()).c_str());
    return 0;
  }
  print_both();
  for (int index = 1; index < argc; ++index) {
    const std::string command = std::string("ip ") + argv[index] + " >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) std::printf("failed: ip %s\n", argv[index]);
    print_both();
  }
  return 0;
}
