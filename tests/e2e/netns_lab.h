// A lab of network namespaces for one test, built and torn down by scripts/lab/netns.sh. The
// namespaces are named "kst-<pid>-<topology>-<host>", so parallel tests never share one; the
// destructor deletes every namespace (and with it every veth) that this lab made.
#pragma once

#include <memory>
#include <string>

namespace e2e {

class NetnsLab {
 public:
  // Why network namespaces cannot be used here (not root, "ip netns add" or "ip netns exec"
  // fails); empty when they can.
  static std::string Unsupported();

  // For a test's SetUp: the lab of the topology; null, with *skip saying why, when this system
  // cannot build it (the test skips). A lab that failed otherwise has ok() false.
  static std::unique_ptr<NetnsLab> ForTest(const std::string& topology, std::string* skip);

  // Builds the topology ("nat", "nat6", "lan" or "isolated"). On failure ok() is false and error()
  // says why; unsupported() tells a missing capability (skip) from a real failure.
  explicit NetnsLab(const std::string& topology);
  ~NetnsLab();
  NetnsLab(const NetnsLab&) = delete;
  NetnsLab& operator=(const NetnsLab&) = delete;

  bool ok() const { return ok_; }
  bool unsupported() const { return unsupported_; }
  const std::string& error() const { return error_; }
  // The namespace of a host of the topology: "server", "router" or "client".
  std::string Namespace(const std::string& host) const { return prefix_ + host; }

 private:
  std::string prefix_;
  bool ok_ = false;
  bool unsupported_ = false;
  std::string error_;
};

}  // namespace e2e
