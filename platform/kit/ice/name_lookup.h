// Host name lookups for the gatherer: each on a detached thread, so that a resolver that never
// answers holds no one up; the worker collects the result when the thread wakes it.
//
// Thread affinity: StartLookup() and NameLookup::Take() on the worker; the lookup thread writes
// the result under the object's mutex and may outlive the gatherer (it owns the result jointly).
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/kit/ice/socket_address.h"
#include "platform/kit/ice/waker.h"

namespace kit::ice {

// Looks host up: the addresses, or none and the reason in *error.
using Resolver =
    std::function<std::vector<SocketAddress>(const std::string& host, std::string* error)>;

struct LookupResult {
  std::vector<SocketAddress> addresses;  // each distinct address once, port 0
  std::string error;                     // why there are none
};

class NameLookup {
 public:
  // The result once the lookup thread has finished, otherwise nothing.
  std::optional<LookupResult> Take();
  void Finish(LookupResult result);

 private:
  std::mutex m_mutex;
  bool m_done = false;
  LookupResult m_result;
};

// "[::1]" -> "::1"; anything else unchanged.
std::string StripBrackets(const std::string& host);

// The system's answer (getaddrinfo) for a host name.
std::vector<SocketAddress> SystemResolve(const std::string& host, std::string* error);

// Starts looking host up with resolver (the system's when empty); wakes waker when done. Null when
// no thread could be started.
std::shared_ptr<NameLookup> StartLookup(const std::string& host, const Resolver& resolver,
                                        const std::shared_ptr<Waker>& waker);

}  // namespace kit::ice
