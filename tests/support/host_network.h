// What the test host offers, and small checks on what runs leave behind.
#pragma once

#include <cstddef>
#include <string>

namespace kestrel::testing {

// Whether an IPv4 interface address that is up and not loopback exists. The tool gathers only on
// such addresses; 127.0.0.1 is reached from them.
bool HasNonLoopbackIpv4();

// How often part occurs in text (overlapping occurrences count).
std::size_t CountOf(const std::string& text, const std::string& part);

}  // namespace kestrel::testing
