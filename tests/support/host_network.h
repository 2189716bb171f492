// What the test host offers, and small checks on what runs leave behind.
#pragma once

#include <netinet/in.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace kestrel::testing {

// Whether an IPv4 interface address that is up and not loopback exists. The tool gathers only on
// such addresses; 127.0.0.1 is reached from them.
bool HasNonLoopbackIpv4();

// The address 127.0.0.1:port.
sockaddr_in LoopbackAddress(uint16_t port);

// A socket of type (SOCK_DGRAM or SOCK_STREAM, flags such as SOCK_NONBLOCK allowed; it is always
// close-on-exec) bound to 127.0.0.1 on a port the kernel picks, which goes to *port. -1 (and
// *port 0) when no socket could be made or bound.
int BindLoopback(int type, uint16_t* port);

// A port on 127.0.0.1 free for both UDP and TCP a moment ago, with nothing listening on it now
// (the kernel picks it; there is a small window before a test binds it). 0 when none was found.
uint16_t FreeLoopbackPort();

// How often part occurs in text (overlapping occurrences count).
std::size_t CountOf(const std::string& text, const std::string& part);

}  // namespace kestrel::testing
