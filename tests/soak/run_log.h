// Reading a dialog's log after many runs: the runs it holds, and the host candidates of each.
#pragma once

#include <set>
#include <string>
#include <vector>

namespace soak {

// The log cut at each run header: [0] is what came before the first run, [i] is run i.
std::vector<std::string> SplitRuns(const std::string& log);

// "address port" of each host candidate that a run logged for `component` (0: any component).
std::set<std::string> HostPorts(const std::string& run, int component);

}  // namespace soak
