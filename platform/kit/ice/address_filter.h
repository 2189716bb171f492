// Which local interface addresses the gatherer binds sockets to.
#pragma once

#include "platform/kit/ice/socket_address.h"

namespace kit::ice {

// Whether `ip`, an address of an interface that is up, is gathered on. Not: link-local addresses
// (IPv4 169.254.0.0/16, RFC 3927; IPv6 fe80::/10), which no server outside the link can answer;
// IPv6 site-local, multicast, unspecified and v4-mapped addresses; and anything on a loopback
// interface unless `include_loopback` (then its IPv4 addresses and ::1).
bool IsGatherableAddress(const SocketAddress& ip, bool loopback_interface, bool include_loopback);

}  // namespace kit::ice
