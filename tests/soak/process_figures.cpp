#include "tests/soak/process_figures.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <system_error>

namespace soak {
namespace {

std::vector<std::string> OpenDescriptors() {
  std::vector<std::string> targets;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
    std::error_code gone;
    const std::filesystem::path target = std::filesystem::read_symlink(entry.path(), gone);
    if (gone) {
      continue;
    }
    std::string text = target.string();
    for (const char* kind : {"socket:", "pipe:"}) {
      if (text.starts_with(kind)) {
        text = kind;
      }
    }
    targets.push_back(text);
  }
  std::sort(targets.begin(), targets.end());
  return targets;
}

int CountQtPoolThreads() {
  int count = 0;
  std::error_code error;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    count += name == "Thread (pooled)" ? 1 : 0;
  }
  return count;
}

}  // namespace

Snapshot TakeSnapshot() {
  Snapshot snapshot;
  snapshot.descriptors = OpenDescriptors();
  snapshot.qtPoolThreads = CountQtPoolThreads();
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    std::istringstream fields(line);
    std::string name;
    long kb = -1;
    fields >> name >> kb;
    if (name == "VmRSS:") {
      snapshot.rssKb = kb;
    } else if (name == "VmHWM:") {
      snapshot.hwmKb = kb;
    }
  }
  return snapshot;
}

std::string DescriptorDifference(const Snapshot& a, const Snapshot& b) {
  std::vector<std::string> only;
  std::set_symmetric_difference(a.descriptors.begin(), a.descriptors.end(), b.descriptors.begin(),
                                b.descriptors.end(), std::back_inserter(only));
  std::string text;
  for (const std::string& target : only) {
    text += "  " + target + "\n";
  }
  return text + "  (Qt pool threads: " + std::to_string(a.qtPoolThreads) + " and " +
         std::to_string(b.qtPoolThreads) + ")\n";
}

}  // namespace soak
