// A real coturn for end-to-end tests: started on 127.0.0.1 (or another address, optionally inside
// a network namespace) with free random ports, the TURN REST API secret ("use-auth-secret"), a
// realm, no TLS/DTLS, no configuration file, logging to a temporary file; stopped by its PID when
// the fixture goes away.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kestrel::testing {

struct CoturnOptions {
  std::string secret = "kestrel-test-secret";
  std::string realm = "kestrel.test";
  // false: one instance answers STUN and TURN on one port. true: two instances, a STUN-only one
  // (stun_port()) and a TURN-only one (turn_port(), it ignores Binding requests).
  bool separateStunPort = false;
  // The TURN instance's telnet CLI on 127.0.0.1 (random port), used by SessionCount().
  bool enableCli = true;
  bool verbose = false;  // coturn -v
  std::chrono::milliseconds startTimeout{5000};
  // The address coturn listens and relays on; host() returns it.
  std::string listeningIp = "127.0.0.1";
  // When not empty: a network namespace (ip netns) that coturn runs in ("ip netns exec", which
  // keeps the PID) and where it is probed. Its lo must be up for the CLI.
  std::string netns;
  std::vector<std::string> extraArgs;  // appended to every instance's command line
  // The port of the first instance (the TURN one); 0: a free port that the kernel picks.
  uint16_t port = 0;
  // No UDP listener ("--no-udp"): the server is reached over TCP only.
  bool tcpOnly = false;
};

class CoturnServer {
 public:
  static constexpr const char* kBinary = "/usr/bin/turnserver";
  static constexpr const char* kIpBinary = "/usr/sbin/ip";  // for CoturnOptions::netns
  // Whether coturn is installed (tests skip otherwise, saying so).
  static bool Available();

  explicit CoturnServer(CoturnOptions options = {});
  ~CoturnServer();  // Stop()
  CoturnServer(const CoturnServer&) = delete;
  CoturnServer& operator=(const CoturnServer&) = delete;

  // True when every instance listens. Otherwise error() says why (with the log's tail).
  bool ok() const { return m_ok; }
  const std::string& error() const { return m_error; }

  std::string host() const { return m_options.listeningIp; }
  uint16_t stun_port() const;
  uint16_t turn_port() const;
  const std::string& secret() const { return m_options.secret; }
  const std::string& realm() const { return m_options.realm; }
  std::vector<pid_t> pids() const;

  // How many TURN sessions (allocations) the TURN instance holds now, read from its CLI ("ps":
  // "Total sessions: N"). nullopt when the CLI is off or does not answer within ~2 s.
  std::optional<int> SessionCount() const;
  // Polls SessionCount() until it equals `expected` (is at most `most`) or `timeout` passes.
  bool WaitForSessionCount(int expected, std::chrono::milliseconds timeout) const;
  bool WaitForSessionCountAtMost(int most, std::chrono::milliseconds timeout) const;

  // Everything the instances have logged so far.
  std::string Log() const;

  // Stops every instance (SIGTERM, then SIGKILL after 3 s) by PID. Idempotent.
  void Stop();

 private:
  struct Instance {
    pid_t pid = -1;
    uint16_t port = 0;
    std::string logPath;
  };
  bool Launch(Instance& instance, const std::vector<std::string>& role_args);
  bool WaitListening(const Instance& instance, bool stun_role);
  // Runs a probe in coturn's network namespace (or here); false when it cannot be joined.
  bool Probe(const std::function<bool()>& probe) const;
  static std::string ReadInstanceLog(const Instance& instance);
  // Polls SessionCount() until done(count) or `timeout` passes.
  bool WaitForSessions(const std::function<bool(int)>& done,
                       std::chrono::milliseconds timeout) const;

  CoturnOptions m_options;
  std::string m_dir;
  std::vector<Instance> m_instances;  // [0] = TURN (or both), [1] = STUN-only when separate
  uint16_t m_cliPort = 0;
  std::string m_cliPassword = "kestrel-cli";
  bool m_ok = false;
  std::string m_error;
};

}  // namespace kestrel::testing
