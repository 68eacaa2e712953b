#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <iterator>

#include "system_support.hpp"

namespace fs = std::filesystem;

namespace sorvik::testing {

bool make_named_pipe(const fs::path& path) { return ::mkfifo(path.c_str(), 0600) == 0; }

std::size_t thread_count() {
  const fs::directory_iterator threads("/proc/self/task");
  return static_cast<std::size_t>(std::distance(begin(threads), end(threads)));
}

Socket connect_with_receive_buffer(Ipv4 address, std::uint16_t port, int bytes) {
  Socket socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (::setsockopt(socket.handle(), SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes) != 0) return Socket();
  sockaddr_in remote{};
  remote.sin_family = AF_INET;
  remote.sin_addr.s_addr = htonl(address);
  remote.sin_port = htons(port);
  if (::connect(socket.handle(), reinterpret_cast<const sockaddr*>(&remote), sizeof remote) != 0) return Socket();
  return socket;
}

}  // namespace sorvik::testing
