// One gatherer run with the default schedule through a lossy UDP relay in front of a STUN/TURN
// server on 127.0.0.1, and what the tool would keep of it. Shared by the loss test and the loss
// benchmark.
#pragma once

#include <cstdint>
#include <vector>

#include "tests/ice/turn_credentials.h"

namespace kestrel::testing {

// The candidates and outcomes of component 1, the ones the tool keeps.
struct LossyRunResult {
  bool srflx = false;
  bool relay = false;
  bool auth_failed = false;     // the TURN server refused the authenticated Allocate (401)
  bool completed = false;       // gathering reported "complete"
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

}  // namespace kestrel::testing
