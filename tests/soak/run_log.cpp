#include "tests/soak/run_log.h"

#include <sstream>

namespace soak {

std::vector<std::string> SplitRuns(const std::string& log) {
  const std::string header = "\n\r******* Kestrel started ";
  std::vector<std::string> runs;
  size_t from = 0;
  for (size_t at = log.find(header); at != std::string::npos; at = log.find(header, from)) {
    runs.push_back(log.substr(from, at - from));
    from = at + header.size();
  }
  runs.push_back(log.substr(from));
  return runs;
}

std::set<std::string> HostPorts(const std::string& run, int component) {
  // "OnICECandidate: candidate:<foundation> <component> udp <priority> <address> <port> typ host"
  const std::string marker = "OnICECandidate: candidate:";
  std::set<std::string> ports;
  for (size_t at = run.find(marker); at != std::string::npos; at = run.find(marker, at + 1)) {
    std::istringstream line(run.substr(at + marker.size(), run.find('\n', at) - at));
    std::string foundation, protocol, priority, address, port, typ, type;
    int candidateComponent = 0;
    line >> foundation >> candidateComponent >> protocol >> priority >> address >> port >> typ >>
        type;
    if (type == "host" && (component == 0 || candidateComponent == component)) {
      ports.insert(address + " " + port);
    }
  }
  return ports;
}

}  // namespace soak
