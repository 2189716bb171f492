// A lossy UDP relay for tests: listens on 127.0.0.1 and forwards every datagram to one upstream
// address (a real coturn) and the answers back, dropping a seeded fraction in each direction and
// holding each datagram it passes on for a fixed delay (none by default).
// Each client address gets its own upstream socket, so the server sees one 5-tuple per client
// socket, as it would without the relay.
//
// Thread affinity: the constructor starts one forwarding thread; the other methods may be called
// from any thread. Stop() (or the destructor) ends it; it never runs past that.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <span>
#include <thread>

namespace kestrel::testing {

struct RelayCounts {
  int forwarded = 0;  // datagrams passed on, both directions
  int dropped = 0;    // datagrams dropped on purpose, both directions
};

class LossyUdpRelay {
 public:
  // Forwards to 127.0.0.1:upstream_port. `drop_fraction` (0 to 1) of the datagrams of each
  // direction are dropped; which ones follows from `seed` and the order they come in.
  // `delay`: how long each datagram is held before it is passed on, in both directions (the
  // order is kept). `on_from_client`, when set, sees every datagram that comes from a client
  // (before it is dropped or held), on the forwarding thread. `on_passed`, when set, sees every
  // datagram as it is passed on (after its hold; `to_server` tells the direction), on the
  // forwarding thread.
  using DatagramHook = std::function<void(std::span<const uint8_t>)>;
  using PassedHook = std::function<void(bool to_server, std::span<const uint8_t>)>;
  LossyUdpRelay(uint16_t upstream_port, double drop_fraction, uint32_t seed,
                std::chrono::milliseconds delay = std::chrono::milliseconds(0),
                DatagramHook on_from_client = {}, PassedHook on_passed = {});
  ~LossyUdpRelay();  // Stop()
  LossyUdpRelay(const LossyUdpRelay&) = delete;
  LossyUdpRelay& operator=(const LossyUdpRelay&) = delete;

  // The port on 127.0.0.1 that clients send to; 0 when the relay could not be set up.
  uint16_t port() const { return m_port; }
  // Ends the forwarding thread and closes every socket. Idempotent.
  void Stop();
  RelayCounts counts() const { return {m_forwarded.load(), m_dropped.load()}; }

 private:
  void Run(double drop_fraction, uint32_t seed, std::chrono::milliseconds delay,
           const DatagramHook& on_from_client, const PassedHook& on_passed);

  uint16_t m_upstreamPort;
  int m_listenFd = -1;
  int m_stopFd = -1;  // eventfd: wakes the forwarding thread to end
  uint16_t m_port = 0;
  std::atomic<int> m_forwarded{0};
  std::atomic<int> m_dropped{0};
  std::thread m_thread;
};

}  // namespace kestrel::testing
