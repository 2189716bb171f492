// One gatherer run with the default schedule behind packet loss in front of a STUN/TURN server on
// 127.0.0.1, and what the tool would keep of it. Two kinds of loss: a lossy UDP relay in user
// space (seeded drops; UDP only), and a network namespace whose loopback drops a random fraction
// of the packets to and from the server's port (any transport, TCP included: the kernel's own
// retransmissions and SYN retries then run as on a lossy link). Shared by the loss test and the
// loss benchmark.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/ice/turn_credentials.h"

namespace kestrel::testing {

// The candidates and outcomes of a run: component 1's (the ones the tool keeps when it has them)
// and any component's (on which the verdict rests when component 1 has none).
struct LossyRunResult {
  bool srflx = false;      // component 1
  bool relay = false;      // component 1
  bool srflx_any = false;  // any component
  bool relay_any = false;  // any component: the server granted an authenticated Allocate
  bool auth_failed =
      false;  // the TURN server refused an authenticated Allocate (401), any component
  bool turn_unusable =
      false;               // an error or unusable answer to an Allocate (437, bad response, ...)
  bool completed = false;  // gathering reported "complete"
  int releases_unanswered = 0;  // releases (Refresh, LIFETIME 0) with no answer when Close ended
  double complete_ms = 0;       // Start to "complete"
};

// Gathers (loopback included) from one STUN and one TURN server, both 127.0.0.1:server_port,
// through a relay that drops `loss` of each direction's datagrams, chosen by `seed`.
LossyRunResult RunThroughLossyRelay(uint16_t server_port, const TurnCredentials& credentials,
                                    double loss, uint32_t seed);

// `runs` such runs at once, with the seeds first_seed, first_seed + 1, ...
std::vector<LossyRunResult> RunManyThroughLossyRelay(uint16_t server_port,
                                                     const TurnCredentials& credentials,
                                                     double loss, uint32_t first_seed, int runs);

// A network namespace with its loopback up, removed by the destructor. SetLoss makes the
// namespace drop a random fraction of the packets to and from one port (both directions pass
// the input hook of its loopback once), with nftables. Needs root, `ip netns` and nft.
class LossyNetns {
 public:
  explicit LossyNetns(std::string name);
  ~LossyNetns();
  LossyNetns(const LossyNetns&) = delete;
  LossyNetns& operator=(const LossyNetns&) = delete;

  bool ok() const { return m_error.empty(); }
  const std::string& error() const { return m_error; }
  const std::string& name() const { return m_name; }
  // Drops `percent` % of the packets (TCP and UDP) whose source or destination port is `port`;
  // 0 drops none. False, with error() saying why, when nft refuses.
  bool SetLoss(uint16_t port, int percent);

 private:
  std::string m_name;
  std::string m_error;
  bool m_made = false;
};

// `runs` runs at once inside the namespace, against STUN and TURN at 127.0.0.1:server_port, TURN
// over TCP when `tcp`.
std::vector<LossyRunResult> RunManyInNetns(const std::string& netns, uint16_t server_port,
                                           const TurnCredentials& credentials, bool tcp, int runs);

}  // namespace kestrel::testing
