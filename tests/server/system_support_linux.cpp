#include <arpa/inet.h>
#include <linux/tcp.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iterator>
#include <thread>
#include <utility>

#include "system_support.hpp"

namespace fs = std::filesystem;

namespace sorvik::testing {

bool make_named_pipe(const fs::path& path) { return ::mkfifo(path.c_str(), 0600) == 0; }

bool mount_private_disk(const fs::path& folder) {
  if (::geteuid() != 0 || ::unshare(CLONE_NEWNS) != 0) return false;
  // Mounts made here must not reach the rest of the machine.
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
  return ::mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=1m") == 0;
}

void unmount_private_disk(const fs::path& folder) { ::umount2(folder.c_str(), MNT_DETACH); }

int remount_private_disk(const fs::path& folder, bool read_only) {
  const unsigned long flags = read_only ? MS_REMOUNT | MS_RDONLY : MS_REMOUNT;
  return ::mount(nullptr, folder.c_str(), nullptr, flags, "size=1m") == 0 ? 0 : errno;
}

int lay_read_only_view(const fs::path& folder) {
  if (::mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) != 0) return errno;
  if (::mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0) return 0;
  const int error = errno;
  ::umount2(folder.c_str(), MNT_DETACH);
  return error;
}

int remove_read_only_view(const fs::path& folder) { return ::umount2(folder.c_str(), MNT_DETACH) == 0 ? 0 : errno; }

std::size_t thread_count() {
  const fs::directory_iterator threads("/proc/self/task");
  return static_cast<std::size_t>(std::distance(begin(threads), end(threads)));
}

namespace {

// Connects `socket`, set up by the caller, to address:port; an empty socket
// where that fails.
Socket connect_to(Socket socket, Ipv4 address, std::uint16_t port) {
  sockaddr_in remote{};
  remote.sin_family = AF_INET;
  remote.sin_addr.s_addr = htonl(address);
  remote.sin_port = htons(port);
  if (::connect(socket.handle(), reinterpret_cast<const sockaddr*>(&remote), sizeof remote) != 0) return Socket();
  return socket;
}

}  // namespace

Socket connect_with_receive_buffer(Ipv4 address, std::uint16_t port, int bytes) {
  Socket socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (::setsockopt(socket.handle(), SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes) != 0) return Socket();
  return connect_to(std::move(socket), address, port);
}

namespace {

// Brings this namespace's loopback up with packets of at most `mtu` bytes.
bool raise_loopback(unsigned mtu) {
  const Socket control(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!control.is_open()) return false;
  ifreq request{};
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  request.ifr_mtu = static_cast<int>(mtu);
  if (::ioctl(control.handle(), SIOCSIFMTU, &request) != 0) return false;
  if (::ioctl(control.handle(), SIOCGIFFLAGS, &request) != 0) return false;
  request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
  return ::ioctl(control.handle(), SIOCSIFFLAGS, &request) == 0;
}

}  // namespace

bool in_private_network(unsigned mtu, const std::function<void()>& body) {
  if (::geteuid() != 0) return false;
  bool entered = false;
  // A namespace of the thread's own: the test's other threads stay where they are.
  std::thread([&] {
    if (::unshare(CLONE_NEWNET) != 0 || !raise_loopback(mtu)) return;
    entered = true;
    body();
  }).join();
  return entered;
}

bool grants_receive_buffer(std::size_t bytes) {
  // Asked the server's way, so the answer is whether the server's reserve takes.
  const Socket probe(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  reserve_receive_buffer(probe, bytes);
  int granted = 0;
  socklen_t length = sizeof granted;
  if (::getsockopt(probe.handle(), SOL_SOCKET, SO_RCVBUF, &granted, &length) != 0) return false;
  // Linux reports the buffer doubled, for its own bookkeeping.
  return static_cast<std::size_t>(granted) >= bytes;
}

std::optional<std::uint32_t> offered_window(const Socket& socket) {
  tcp_info info{};
  socklen_t length = sizeof info;
  if (::getsockopt(socket.handle(), IPPROTO_TCP, TCP_INFO, &info, &length) != 0) return std::nullopt;
  // Older systems fill in a shorter structure, without the field.
  if (length < offsetof(tcp_info, tcpi_snd_wnd) + sizeof info.tcpi_snd_wnd) return std::nullopt;
  return info.tcpi_snd_wnd;
}

Socket connect_from(Ipv4 source, Ipv4 address, std::uint16_t port) {
  Socket socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = htonl(source);
  if (::bind(socket.handle(), reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) return Socket();
  return connect_to(std::move(socket), address, port);
}

}  // namespace sorvik::testing
