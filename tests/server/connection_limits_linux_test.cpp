// Connections when the process runs out of handles: Linux's handle limit
// and /proc let the test lower the limit and watch the listener's CPU time.
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <vector>

#include "server_fixture.hpp"

namespace sorvik::testing {
namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool built_with_sanitizers = true;
#else
constexpr bool built_with_sanitizers = false;
#endif

class Connections : public ServerFixture {
 protected:
  const std::string list_ok = expected_response("200 OK", "application/json", R"({"files":[]})");
};

// User plus system CPU time of this whole process, in clock ticks, from its
// /proc/self/stat opened beforehand (no new handle is free when it is read).
// Parsed without streams: the sanitizers' check of a stream's virtual base
// needs a pipe, and no handle is free for one.
long process_cpu_ticks(const OwnedHandle& stat) {
  char buffer[1024];
  const ssize_t got = ::pread(stat.handle(), buffer, sizeof buffer - 1, 0);
  if (got <= 0) return -1;
  buffer[got] = '\0';
  // The fields after the command name, which ends with the last ")"; the
  // first of them is field 3, user time is field 14 and system time 15.
  const char* field = std::strrchr(buffer, ')');
  if (!field) return -1;
  long times[2] = {0, 0};
  for (int index = 3; index <= 15; ++index) {
    field = std::strchr(field, ' ');
    if (!field) return -1;
    ++field;
    if (index >= 14) times[index - 14] = std::strtol(field, nullptr, 10);
  }
  return times[0] + times[1];
}

// Lowers this process's handle limit and puts the old one back at the end.
class LoweredHandleLimit {
 public:
  explicit LoweredHandleLimit(rlim_t limit) {
    ::getrlimit(RLIMIT_NOFILE, &old_);
    rlimit lowered = old_;
    lowered.rlim_cur = limit;
    ::setrlimit(RLIMIT_NOFILE, &lowered);
  }
  ~LoweredHandleLimit() { ::setrlimit(RLIMIT_NOFILE, &old_); }
  LoweredHandleLimit(const LoweredHandleLimit&) = delete;
  LoweredHandleLimit& operator=(const LoweredHandleLimit&) = delete;

 private:
  rlimit old_{};
};

// The lowest handle number not open in this process: every one below it is
// taken. Read through a folder handle opened beforehand, as no new handle
// may be free. A number the system holds for an accept still waiting for its
// connection is not open yet.
int lowest_missing_handle(DIR* handles) {
  std::vector<int> open;
  ::rewinddir(handles);
  while (const dirent* entry = ::readdir(handles)) {
    if (entry->d_name[0] != '.') open.push_back(std::stoi(entry->d_name));
  }
  std::sort(open.begin(), open.end());
  int lowest = 0;
  for (const int handle : open) {
    if (handle != lowest) break;
    ++lowest;
  }
  return lowest;
}

void connect_to(const Socket& socket, std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(loopback);
  address.sin_port = htons(port);
  ASSERT_EQ(::connect(socket.handle(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
}

// One listener only: no other may hold a handle ready for its next accept.
class OutOfHandles : public Connections {
 protected:
  void SetUp() override {
    threads_before_server_ = thread_count();
    ServerLimits limits = fast_limits();
    limits.socket_timeout = 30s;  // the connections that fill the limit stay open throughout
    limits.head_deadline = 30s;
    start(limits);
  }

  std::size_t threads_before_server_ = 0;
};

TEST_F(OutOfHandles, ListenerWaitsWithoutSpinningAndServesOnceConnectionsClose) {
  // Listeners of earlier tests in this process would hold handles ready too
  // (ctest runs each test in a process of its own): this one needs the main
  // thread alone before its own server started.
  if (threads_before_server_ != 1) GTEST_SKIP() << "needs a process of its own";
  // UBSan checks a virtual call by writing the object's type table to a pipe
  // it opens on the spot; with no handle free that fails and is reported as a
  // bad object, whenever a connection thread ends while the limit holds.
  if (built_with_sanitizers) GTEST_SKIP() << "the sanitizers' checks need free handles";
  // Open phone connections, each held by its connection thread.
  std::vector<Socket> connections;
  for (int index = 0; index < 10; ++index) connections.push_back(connect());
  ASSERT_TRUE(eventually([&] { return server_->connections() == connections.size(); }));
  // Made now, connected once no handle is left; and what the test reads then.
  const Socket first(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  const Socket waiting(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  const OwnedHandle stat(::open("/proc/self/stat", O_RDONLY | O_CLOEXEC));
  const std::unique_ptr<DIR, int (*)(DIR*)> handles(::opendir("/proc/self/fd"), ::closedir);
  ASSERT_TRUE(first.is_open() && waiting.is_open() && stat.is_open() && handles);
  // Each connection thread has its duplicate handle by now.
  std::this_thread::sleep_for(200ms);

  // Reported once handles are free again: a stream's sanitizer check needs one.
  long used = 0;
  long interval_ticks = 0;
  {
    // No handle is left below the limit. The listener may hold one ready for
    // its next connection: `first` takes it, and then there is none at all.
    const LoweredHandleLimit limit(static_cast<rlim_t>(lowest_missing_handle(handles.get())));
    connect_to(first, port_);
    (void)eventually([&] { return has_input(first); }, 1s);
    connect_to(waiting, port_);
    ASSERT_TRUE(send_all(waiting, "GET " + under("list") + " HTTP/1.1\r\n\r\n"));

    // The listener cannot accept it; it must wait, not spin a core. (A
    // spinning one took 17 % of a core even on a machine busy with other
    // work, one that pauses at most 2 %.)
    std::this_thread::sleep_for(300ms);
    constexpr auto interval = 2s;
    const long before = process_cpu_ticks(stat);
    std::this_thread::sleep_for(interval);
    used = process_cpu_ticks(stat) - before;
    ASSERT_GE(before, 0);
    interval_ticks = ::sysconf(_SC_CLK_TCK) * interval.count();
    EXPECT_FALSE(has_input(waiting));

    // Once the connections close, it is served, under the same limit.
    connections.clear();
    EXPECT_EQ(read_until_close(waiting).bytes, list_ok);
  }
  std::cout << "CPU time while out of handles: " << used << " of " << interval_ticks << " ticks\n";
  EXPECT_LT(used, interval_ticks / 10);
  EXPECT_TRUE(all_connections_ended());
}

}  // namespace
}  // namespace sorvik::testing
