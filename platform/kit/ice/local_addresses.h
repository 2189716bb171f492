// The local interface addresses a run gathers on, and the local address of a socket.
//
// Thread affinity: any thread (no shared state); the gatherer calls them on its worker.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/kit/ice/socket_address.h"

namespace kit::ice {

struct LocalAddress {
  SocketAddress ip;  // port 0
  std::string ifname;
  uint32_t local_preference = 0;  // 65535 for the first, one less for each next
};

// Every gatherable address (see IsGatherableAddress) of the interfaces that are up, each once,
// in the system's order.
std::vector<LocalAddress> EnumerateLocalAddresses(bool includeLoopback);

// The address socket fd is bound to (getsockname).
std::optional<SocketAddress> LocalAddressOf(int fd);

}  // namespace kit::ice
