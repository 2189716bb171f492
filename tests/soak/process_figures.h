// Figures of this process for soak tests, read from /proc/self: open descriptors, Qt's pooled
// threads, memory.
#pragma once

#include <string>
#include <vector>

namespace soak {

struct Snapshot {
  // What each open descriptor refers to, sorted: a path, "socket:", "pipe:",
  // "anon_inode:[eventfd]", … (sockets and pipes without their inode numbers).
  std::vector<std::string> descriptors;
  // Threads of Qt's own thread pool ("Thread (pooled)"). Qt starts them lazily while it paints,
  // up to one per CPU, and ends them after 30 s idle; each holds one eventfd of its event loop.
  int qtPoolThreads = 0;
  long rssKb = -1;  // VmRSS: resident now
  long hwmKb = -1;  // VmHWM: the most resident so far

  // The descriptors that are not Qt's pool threads' own.
  long OwnDescriptors() const { return static_cast<long>(descriptors.size()) - qtPoolThreads; }
};

Snapshot TakeSnapshot();

// The descriptors found in only one of two snapshots, one per line.
std::string DescriptorDifference(const Snapshot& a, const Snapshot& b);

}  // namespace soak
