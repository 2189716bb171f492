// Opens the gatherer's sockets, and stops opening them before the process runs out of file
// descriptors: a reserve stays free for the program that hosts the kit (its GUI toolkit, its log).
//
// Thread affinity: one object per gatherer, used on its worker thread only.
#pragma once

#include <functional>
#include <string>

#include "platform/kit/ice/socket_address.h"

namespace kit::ice {

// Descriptors left free for the rest of the process. Measured on X11 (xcb): while a run is under
// way the GUI toolkit holds up to 7 more at once (font and cache files, its own event sources),
// and the log's reopen takes one; the reserve is four times that, so that the About box, Show
// Log's opener or another platform plug-in still find what they need.
constexpr int kDescriptorReserve = 32;

class SocketOpener {
 public:
  // create_socket stands in for socket(2) when set (tests make it fail).
  explicit SocketOpener(std::function<int(int domain, int type, int protocol)> create_socket = {});

  // A non-blocking, close-on-exec socket of family and type, bound to bind_ip with a port the
  // system picks; -1 when none can be had. Once the reserve is reached or the system refuses a
  // socket for want of resources, it opens no more and says so once through LogWarning.
  int Open(int family, int type, const SocketAddress& bind_ip);

 private:
  void Stop(const std::string& why);

  std::function<int(int, int, int)> m_createSocket;
  bool m_stopped = false;
};

}  // namespace kit::ice
