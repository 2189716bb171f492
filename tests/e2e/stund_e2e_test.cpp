// The real program against Debian's stun-server (stund 0.97), a STUN server of the RFC 3489 era:
// it drops a Binding request whose SOFTWARE (its 0x8022) is not a multiple of 4 bytes long, and
// answers with RFC 3489's SOURCE-ADDRESS and CHANGED-ADDRESS. stund wants two addresses and two
// ports; on loopback it gets 127.0.0.1 and 127.0.0.2 (the whole of 127/8 is on lo), started by
// the test in the foreground and stopped by its PID.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/kit/ice/stun_message.h"
#include "platform/kit/ice/transaction.h"
#include "tests/e2e/program_runner.h"
#include "tests/support/host_network.h"

extern char** environ;

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr char kStund[] = "/usr/sbin/stund";

// One stund on 127.0.0.1 and 127.0.0.2, primary and secondary port; stopped by its PID.
class Stund {
 public:
  Stund() {
    m_port = kestrel::testing::FreeLoopbackPort();
    const uint16_t secondary = kestrel::testing::FreeLoopbackPort();
    if (m_port == 0 || secondary == 0 || secondary == m_port) {
      m_error = "no free loopback ports";
      return;
    }
    const std::string port = std::to_string(m_port);
    const std::string other = std::to_string(secondary);
    std::vector<const char*> argv = {kStund, "-h",         "127.0.0.1", "-a",          "127.0.0.2",
                                     "-p",   port.c_str(), "-o",        other.c_str(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    const int rc = posix_spawn(&m_pid, kStund, &actions, nullptr,
                               const_cast<char* const*>(argv.data()), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
      m_pid = -1;
      m_error = std::string("cannot start stund: ") + strerror(rc);
      return;
    }
    if (!Answers()) {
      m_error = "stund gave no answer on 127.0.0.1:" + port +
                " (it binds 127.0.0.1 and 127.0.0.2 on two ports each)";
    }
  }
  ~Stund() {
    if (m_pid > 0) {
      kill(m_pid, SIGTERM);
      for (int i = 0; i < 150 && waitpid(m_pid, nullptr, WNOHANG) == 0; ++i) {
        std::this_thread::sleep_for(milliseconds(20));
      }
      if (waitpid(m_pid, nullptr, WNOHANG) == 0) {
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
      }
    }
  }
  Stund(const Stund&) = delete;
  Stund& operator=(const Stund&) = delete;

  const std::string& error() const { return m_error; }
  uint16_t port() const { return m_port; }

 private:
  // Probes with a Binding request that carries no SOFTWARE until stund answers (bounded).
  bool Answers() const {
    uint16_t ignored = 0;
    const int fd = kestrel::testing::BindLoopback(SOCK_DGRAM, &ignored);
    if (fd < 0) {
      return false;
    }
    const sockaddr_in to = kestrel::testing::LoopbackAddress(m_port);
    const auto request =
        kit::ice::StunMessage(kit::ice::stun_method::kBinding, kit::ice::StunClass::kRequest,
                              kit::ice::NewTransactionId())
            .Encode();
    bool answered = false;
    for (int attempt = 0; attempt < 50 && !answered; ++attempt) {
      sendto(fd, request.data(), request.size(), 0, reinterpret_cast<const sockaddr*>(&to),
             sizeof to);
      pollfd p{fd, POLLIN, 0};
      answered = poll(&p, 1, 100) == 1;
      if (!answered && waitpid(m_pid, nullptr, WNOHANG) != 0) {
        break;  // stund ended: it could not bind
      }
    }
    close(fd);
    return answered;
  }

  pid_t m_pid = -1;
  uint16_t m_port = 0;
  std::string m_error;
};

TEST(Stund, Rfc3489ServerPassesTheStunTest) {
  struct stat st {};
  if (stat(kStund, &st) != 0) {
    GTEST_SKIP() << kStund << " not installed (Debian package stun-server)";
  }
  if (!kestrel::testing::HasNonLoopbackIpv4()) {
    GTEST_SKIP() << "no IPv4 interface address besides loopback";
  }
  Stund stund;
  if (!stund.error().empty()) {
    GTEST_SKIP() << stund.error();
  }
  e2e::TempDir temp;
  const std::string dir = temp.path();
  const std::string logPath = dir + "/stund.log";
  const e2e::ProgramRun run = e2e::RunKestrel(
      {"stunurl", "127.0.0.1:" + std::to_string(stund.port()), "logfile", logPath, "autoexit"}, dir,
      seconds(120));
  const std::string log = e2e::ReadFile(logPath);
  ASSERT_FALSE(run.timedOut) << log;
  EXPECT_EQ(run.exitCode, 1) << log;
  EXPECT_NE(log.find("******* STUN test passed *******"), std::string::npos) << log;
}

}  // namespace
