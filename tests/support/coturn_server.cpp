#include "tests/support/coturn_server.h"
#include "tests/support/host_network.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "tests/support/netns.h"

extern char** environ;

namespace kestrel::testing {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

sockaddr_in Address(const std::string& ip, uint16_t port) {
  sockaddr_in sin = LoopbackAddress(port);
  inet_pton(AF_INET, ip.c_str(), &sin.sin_addr);
  return sin;
}

bool TcpConnects(const std::string& ip, uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    return false;
  }
  const sockaddr_in sin = Address(ip, port);
  const bool ok = connect(fd, reinterpret_cast<const sockaddr*>(&sin), sizeof sin) == 0;
  close(fd);
  return ok;
}

// Sends one STUN request (Binding, or Allocate for UDP without credentials) to ip:port and waits
// up to 100 ms for any answer with the same transaction id.
bool UdpAnswers(const std::string& ip, uint16_t port, bool binding) {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    return false;
  }
  std::vector<uint8_t> request = {0x00, static_cast<uint8_t>(binding ? 0x01 : 0x03),
                                  0x00, static_cast<uint8_t>(binding ? 0 : 8),
                                  0x21, 0x12,
                                  0xA4, 0x42};
  std::mt19937 rng(std::random_device{}());
  for (int i = 0; i < 12; ++i) {
    request.push_back(static_cast<uint8_t>(rng()));
  }
  if (!binding) {
    request.insert(request.end(), {0x00, 0x19, 0x00, 0x04, 17, 0, 0, 0});
  }
  const sockaddr_in to = Address(ip, port);
  bool answered = false;
  if (sendto(fd, request.data(), request.size(), 0, reinterpret_cast<const sockaddr*>(&to),
             sizeof to) == static_cast<ssize_t>(request.size())) {
    pollfd p{fd, POLLIN, 0};
    uint8_t buf[1500];
    if (poll(&p, 1, 100) > 0) {
      const ssize_t n = recv(fd, buf, sizeof buf, 0);
      answered = n >= 20 && std::equal(request.begin() + 8, request.begin() + 20, buf + 8);
    }
  }
  close(fd);
  return answered;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string Tail(const std::string& text, size_t n) {
  return text.size() <= n ? text : "…" + text.substr(text.size() - n);
}

// Reads from `fd` until `needle` appears or `deadline` passes; appends to `got`.
bool ReadUntil(int fd, const std::string& needle, std::string& got, Clock::time_point deadline) {
  char buf[1024];
  while (got.find(needle) == std::string::npos) {
    const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) {
      return false;
    }
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left)) <= 0) {
      return false;
    }
    const ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) {
      return false;
    }
    got.append(buf, static_cast<size_t>(n));
  }
  return true;
}

bool SendAll(int fd, const std::string& text) {
  size_t sent = 0;
  while (sent < text.size()) {
    const ssize_t n = send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) {
      return false;
    }
    sent += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

bool CoturnServer::Available() {
  return access(kBinary, X_OK) == 0;
}

CoturnServer::CoturnServer(CoturnOptions options) : m_options(std::move(options)) {
  if (!Available()) {
    m_error = std::string(kBinary) + " is not installed";
    return;
  }
  char tmpl[] = "/tmp/kestrel-coturn-XXXXXX";
  if (mkdtemp(tmpl) == nullptr) {
    m_error = "mkdtemp failed";
    return;
  }
  m_dir = tmpl;
  if (m_options.enableCli) {
    m_cliPort = FreeLoopbackPort();
  }

  std::vector<std::vector<std::string>> roles;
  if (m_options.separateStunPort) {
    roles.push_back({"--no-stun"});
    roles.push_back({"--stun-only"});
  } else {
    roles.push_back({});
  }
  for (size_t i = 0; i < roles.size(); ++i) {
    Instance instance;
    instance.port = i == 0 && m_options.port != 0 ? m_options.port : FreeLoopbackPort();
    instance.logPath = m_dir + "/turnserver-" + std::to_string(i) + ".log";
    if (instance.port == 0) {
      m_error = "no free port";
      return;
    }
    // Only the TURN instance has the CLI.
    std::vector<std::string> args = roles[i];
    if (m_options.tcpOnly) {
      args.push_back("--no-udp");
    }
    if (i == 0 && m_options.enableCli && m_cliPort != 0) {
      args.push_back("--cli-ip=127.0.0.1");
      args.push_back("--cli-port=" + std::to_string(m_cliPort));
      args.push_back("--cli-password=" + m_cliPassword);
    } else {
      args.push_back("--no-cli");
    }
    const bool launched = Launch(instance, args);
    m_instances.push_back(instance);
    if (!launched) {
      return;
    }
  }
  for (size_t i = 0; i < m_instances.size(); ++i) {
    const bool stun_role = !m_options.separateStunPort || i == 1;
    if (!WaitListening(m_instances[i], stun_role)) {
      return;
    }
  }
  m_ok = true;
}

CoturnServer::~CoturnServer() {
  Stop();
  if (!m_dir.empty()) {
    for (const auto& instance : m_instances) {
      unlink(instance.logPath.c_str());
      unlink((instance.logPath + ".out").c_str());
    }
    for (size_t i = 0; i < 2; ++i) {
      unlink((m_dir + "/turnserver-" + std::to_string(i) + ".pid").c_str());
    }
    rmdir(m_dir.c_str());
  }
}

bool CoturnServer::Launch(Instance& instance, const std::vector<std::string>& role_args) {
  const size_t index = m_instances.size();
  std::mt19937 rng(std::random_device{}());
  const int min_port = 20000 + static_cast<int>(rng() % 30000);
  std::vector<std::string> args;
  if (!m_options.netns.empty()) {
    args = {kIpBinary, "netns", "exec", m_options.netns};
  }
  args.insert(args.end(),
              {
                  kBinary,
                  "-n",  // no configuration file
                  "--listening-ip=" + m_options.listeningIp,
                  "--relay-ip=" + m_options.listeningIp,
                  "--listening-port=" + std::to_string(instance.port),
                  "--use-auth-secret",
                  "--static-auth-secret=" + m_options.secret,
                  "--realm=" + m_options.realm,
                  "--no-tls",
                  "--no-dtls",
                  "--no-rfc5780",
                  "--log-file=" + instance.logPath,
                  "--simple-log",  // that very file name, no rollover
                  "--no-stdout-log",
                  "--pidfile=" + m_dir + "/turnserver-" + std::to_string(index) + ".pid",
                  "--min-port=" + std::to_string(min_port),
                  "--max-port=" + std::to_string(min_port + 499),
              });
  if (m_options.verbose) {
    args.push_back("-v");
  }
  args.insert(args.end(), role_args.begin(), role_args.end());
  args.insert(args.end(), m_options.extraArgs.begin(), m_options.extraArgs.end());

  std::vector<char*> argv;
  for (auto& a : args) {
    argv.push_back(a.data());
  }
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, (instance.logPath + ".out").c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = -1;
  // "ip netns exec" joins the namespace and execs coturn: the PID stays coturn's.
  const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    m_error = std::string("posix_spawn turnserver: ") + strerror(rc);
    return false;
  }
  instance.pid = pid;
  return true;
}

bool CoturnServer::WaitListening(const Instance& instance, bool stun_role) {
  const auto deadline = Clock::now() + m_options.startTimeout;
  const bool cli_here = &instance == &m_instances.front() && m_options.enableCli && m_cliPort != 0;
  while (Clock::now() < deadline) {
    int status = 0;
    if (waitpid(instance.pid, &status, WNOHANG) == instance.pid) {
      for (auto& i : m_instances) {
        if (i.pid == instance.pid) {
          i.pid = -1;
        }
      }
      m_error = "turnserver exited at start; log: " + Tail(ReadInstanceLog(instance), 2000);
      return false;
    }
    // Ready when it answers over UDP (a Binding for the STUN role, an unauthenticated Allocate,
    // answered with 401, for the TURN-only one; unless it has no UDP listener) and accepts TCP
    // (and the CLI when on).
    const std::string& ip = m_options.listeningIp;
    if (Probe([&] {
          return (m_options.tcpOnly || UdpAnswers(ip, instance.port, stun_role)) &&
                 TcpConnects(ip, instance.port) &&
                 (!cli_here || TcpConnects("127.0.0.1", m_cliPort));
        })) {
      return true;
    }
    std::this_thread::sleep_for(milliseconds(20));
  }
  m_error = "turnserver did not listen on port " + std::to_string(instance.port) + " within " +
            std::to_string(m_options.startTimeout.count()) +
            " ms; log: " + Tail(ReadInstanceLog(instance), 2000);
  return false;
}

uint16_t CoturnServer::turn_port() const {
  return m_instances.empty() ? 0 : m_instances.front().port;
}

uint16_t CoturnServer::stun_port() const {
  if (m_instances.empty()) {
    return 0;
  }
  return m_options.separateStunPort && m_instances.size() > 1 ? m_instances[1].port
                                                              : m_instances.front().port;
}

std::vector<pid_t> CoturnServer::pids() const {
  std::vector<pid_t> out;
  for (const auto& i : m_instances) {
    if (i.pid > 0) {
      out.push_back(i.pid);
    }
  }
  return out;
}

bool CoturnServer::Probe(const std::function<bool()>& probe) const {
  if (m_options.netns.empty()) {
    return probe();
  }
  bool result = false;
  return RunInNetns(m_options.netns, [&] { result = probe(); }) && result;
}

std::optional<int> CoturnServer::SessionCount() const {
  if (!m_options.enableCli || m_cliPort == 0 || !m_ok) {
    return std::nullopt;
  }
  int fd = -1;
  // The CLI socket is opened in coturn's namespace; it works from any thread afterwards.
  Probe([&] {
    fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    return fd >= 0;
  });
  if (fd < 0) {
    return std::nullopt;
  }
  const sockaddr_in sin = LoopbackAddress(m_cliPort);
  std::optional<int> result;
  const auto deadline = Clock::now() + milliseconds(2000);
  if (connect(fd, reinterpret_cast<const sockaddr*>(&sin), sizeof sin) == 0) {
    std::string got;
    if (ReadUntil(fd, "password:", got, deadline) && SendAll(fd, m_cliPassword + "\r\n")) {
      got.clear();
      if (ReadUntil(fd, "> ", got, deadline) && SendAll(fd, "ps\r\n")) {
        got.clear();
        const std::string key = "Total sessions:";
        if (ReadUntil(fd, key, got, deadline) && ReadUntil(fd, "> ", got, deadline)) {
          const auto at = got.find(key);
          result = std::atoi(got.c_str() + at + key.size());
        }
        SendAll(fd, "quit\r\n");
      }
    }
  }
  close(fd);
  return result;
}

bool CoturnServer::WaitForSessionCount(int expected, milliseconds timeout) const {
  return WaitForSessions([expected](int count) { return count == expected; }, timeout);
}

bool CoturnServer::WaitForSessionCountAtMost(int most, milliseconds timeout) const {
  return WaitForSessions([most](int count) { return count <= most; }, timeout);
}

bool CoturnServer::WaitForSessions(const std::function<bool(int)>& done,
                                   milliseconds timeout) const {
  const auto deadline = Clock::now() + timeout;
  while (true) {
    const auto count = SessionCount();
    if (count && done(*count)) {
      return true;
    }
    if (Clock::now() >= deadline) {
      return false;
    }
    std::this_thread::sleep_for(milliseconds(50));
  }
}

std::string CoturnServer::Log() const {
  std::string out;
  for (const auto& i : m_instances) {
    out += ReadInstanceLog(i);
  }
  return out;
}

std::string CoturnServer::ReadInstanceLog(const Instance& instance) {
  return ReadFile(instance.logPath) + ReadFile(instance.logPath + ".out");
}

void CoturnServer::Stop() {
  for (auto& instance : m_instances) {
    if (instance.pid <= 0) {
      continue;
    }
    kill(instance.pid, SIGTERM);
    const auto deadline = Clock::now() + milliseconds(3000);
    bool reaped = false;
    while (Clock::now() < deadline) {
      int status = 0;
      const pid_t r = waitpid(instance.pid, &status, WNOHANG);
      if (r == instance.pid || (r < 0 && errno == ECHILD)) {
        reaped = true;
        break;
      }
      std::this_thread::sleep_for(milliseconds(10));
    }
    if (!reaped) {
      kill(instance.pid, SIGKILL);
      int status = 0;
      waitpid(instance.pid, &status, 0);
    }
    instance.pid = -1;
  }
  m_ok = false;
}

}  // namespace kestrel::testing
