/*
 * Opens non-blocking, close-on-exec sockets bound to an address with a port the system picks, and
 * switches itself off for good once descriptors run low or socket creation fails for want of
 * resources. Open and Stop share m_stopped: after Stop sets it, every later Open returns -1 at
 * once without touching the system.
 */
#include "platform/kit/ice/socket_opener.h"

#include <errno.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <utility>

#include "platform/kit/ice/log_sink.h"
#include "platform/win32/descriptors.h"

namespace kit::ice {
namespace {

// Errors of socket(2) that say the system or the process is out of a resource: asking again for
// the next socket would only fail the same way.
bool OutOfResources(int error) {
  return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM;
}

}  // namespace

SocketOpener::SocketOpener(std::function<int(int, int, int)> create_socket)
    : m_createSocket(std::move(create_socket)) {}

int SocketOpener::Open(int family, int type, const SocketAddress& bind_ip) {
  if (m_stopped) {
    return -1;
  }
  const long free = FreeDescriptors();
  // A negative count means the free count is unknown, and opening goes on; 0 through
  // kDescriptorReserve stops it.
  if (free >= 0 && free <= kDescriptorReserve) {
    Stop("only " + std::to_string(free) + " file descriptors left, kept for the program");
    return -1;
  }
  const int flags = type | SOCK_CLOEXEC | SOCK_NONBLOCK;
  // The type gets both flags OR'd in, so a caller passing SOCK_DGRAM asks for
  // SOCK_DGRAM|SOCK_CLOEXEC|SOCK_NONBLOCK.
  const int fd = m_createSocket ? m_createSocket(family, flags, 0) : socket(family, flags, 0);
  if (fd < 0) {
    const int error = errno;
    // Other errors fail only this call; later calls still try.
    if (OutOfResources(error)) {
      Stop(std::string("cannot open a socket: ") + strerror(error));
    }
    return -1;
  }
  if (family == AF_INET6) {
    const int one = 1;
    setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
  }
  sockaddr_storage ss;
  SocketAddress any_port = bind_ip;
  // Port 0 makes bind let the system choose the port, whatever port bind_ip carried.
  any_port.set_port(0);
  const socklen_t len = any_port.ToSockaddr(&ss);
  if (bind(fd, reinterpret_cast<sockaddr*>(&ss), len) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

void SocketOpener::Stop(const std::string& why) {
  m_stopped = true;
  LogWarning("ICE gathering opens no more sockets: " + why);
}

}  // namespace kit::ice
