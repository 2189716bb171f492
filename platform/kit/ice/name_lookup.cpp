/*
 * Runs each host lookup on a detached thread that stores its result in a shared NameLookup under
 * the mutex and then wakes the worker, which polls Take until the result appears. Also strips
 * brackets from hosts and wraps getaddrinfo.
 */
#include "platform/kit/ice/name_lookup.h"

#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <new>
#include <system_error>
#include <thread>

namespace kit::ice {

std::optional<LookupResult> NameLookup::Take() {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (!m_done) {
    return std::nullopt;
  }
  // Returns a copy and leaves the result in place, so later calls return it again.
  return m_result;
}

void NameLookup::Finish(LookupResult result) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_result = std::move(result);
  m_done = true;
}

std::string StripBrackets(const std::string& host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    return host.substr(1, host.size() - 2);
  }
  return host;
}

std::vector<SocketAddress> SystemResolve(const std::string& host, std::string* error) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  // With SOCK_DGRAM, getaddrinfo gives one entry per address instead of one per socket type; the
  // find below still drops any repeat.
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* res = nullptr;
  const int rc = getaddrinfo(host.c_str(), nullptr, &hints, &res);
  std::vector<SocketAddress> found;
  if (rc != 0) {
    *error = gai_strerror(rc);
    return found;
  }
  for (addrinfo* ai = res; ai != nullptr; ai = ai->ai_next) {
    if (auto a = SocketAddress::FromSockaddr(ai->ai_addr, ai->ai_addrlen)) {
      if (std::find(found.begin(), found.end(), *a) == found.end()) {
        found.push_back(*a);
      }
    }
  }
  freeaddrinfo(res);
  return found;
}

std::shared_ptr<NameLookup> StartLookup(const std::string& host, const Resolver& resolver,
                                        const std::shared_ptr<Waker>& waker) {
  auto lookup = std::make_shared<NameLookup>();
  try {
    // Captures the lookup and waker by shared pointer and copies host and resolver, so the thread
    // may outlive the caller and the gatherer.
    std::thread([lookup, waker, host, resolver] {
      LookupResult result;
      result.addresses =
          resolver ? resolver(host, &result.error) : SystemResolve(host, &result.error);
      lookup->Finish(std::move(result));
      waker->Wake();
    }).detach();
  } catch (const std::system_error&) {  // pthread_create failed (EAGAIN: no thread left)
    return nullptr;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  return lookup;
}

}  // namespace kit::ice
