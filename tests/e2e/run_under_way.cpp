#include "tests/e2e/run_under_way.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

#include "tests/support/host_network.h"

namespace e2e {

using std::chrono::milliseconds;
using std::chrono::seconds;

namespace {
constexpr char kSecret[] = "ending-e2e-secret";
}

bool WaitForLog(const std::string& path, const std::string& text, milliseconds timeout) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < until) {
    if (ReadFile(path).find(text) != std::string::npos) {
      return true;
    }
    std::this_thread::sleep_for(milliseconds(20));
  }
  return false;
}

SilentStunRun::SilentStunRun() : m_dir(m_temp.path()) {
  m_socket = kestrel::testing::BindLoopback(SOCK_DGRAM, &m_port);
  EXPECT_GE(m_socket, 0) << "no UDP port on 127.0.0.1 for the silent server";
}

SilentStunRun::~SilentStunRun() {
  if (m_socket >= 0) {
    close(m_socket);
  }
}

std::vector<std::string> SilentStunRun::Args() const {
  return {"stunurl", "127.0.0.1:" + std::to_string(m_port), "autoexit"};
}

std::string SilentStunRun::Log() const {
  return ReadFile(m_dir + "/KestrelLog.txt");
}

void RunUnderWay::SetUp() {
  if (!kestrel::testing::CoturnServer::Available()) {
    GTEST_SKIP() << "coturn (/usr/bin/turnserver) not installed";
  }
  if (!kestrel::testing::HasNonLoopbackIpv4()) {
    GTEST_SKIP() << "no IPv4 interface address besides loopback";
  }
  kestrel::testing::CoturnOptions options;
  options.secret = kSecret;
  m_coturn = std::make_unique<kestrel::testing::CoturnServer>(options);
  ASSERT_TRUE(m_coturn->ok()) << m_coturn->error();
  m_silent = kestrel::testing::BindLoopback(SOCK_DGRAM, &m_silentPort);
  ASSERT_GE(m_silent, 0);
  m_dir = m_temp.path();
  m_log = m_dir + "/run.log";
}

void RunUnderWay::TearDown() {
  if (m_silent >= 0) {
    close(m_silent);
  }
}

std::vector<std::string> RunUnderWay::Args(bool autoExit, const std::string& turnUrl) const {
  std::vector<std::string> args = {
      "stunurl",
      "127.0.0.1:" + std::to_string(m_silentPort),
      "turnurl",
      turnUrl.empty() ? m_coturn->host() + ":" + std::to_string(m_coturn->turn_port()) : turnUrl,
      "turnusr",
      "alice",
      "turnpw",
      kSecret,
      "logfile",
      m_log};
  if (autoExit) {
    args.push_back("autoexit");
  }
  return args;
}

StartedProgram RunUnderWay::StartUnderWay() {
  // The log of an earlier start holds the same line: only this run's may count.
  unlink(m_log.c_str());
  const StartedProgram program = StartKestrel(Args(false), m_dir);
  // Each allocation is released as soon as it is granted: its relay candidate in the log shows
  // the run got that far.
  EXPECT_TRUE(WaitForLog(m_log, " typ relay ", seconds(60))) << "the run made its relays";
  // The candidates reach the tool on its signalling thread just after the gatherer made them.
  std::this_thread::sleep_until(
      std::max(program.started + seconds(1), std::chrono::steady_clock::now() + milliseconds(500)));
  return program;
}

}  // namespace e2e
