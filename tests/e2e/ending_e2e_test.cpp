// How the real program ends when it is asked to, or cannot go on: termination signals during a
// run (the run torn down, its TURN allocations released, the log complete), a kill after the
// verdict (the verdict is in the file), thread creation refused, a low address-space limit, and
// autoexit without a server on a machine without a display. Each bound is wide: it shows that the
// program ends, not how fast.
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <iostream>
#include <memory>
#include <string>
#include <thread>

#include "platform/kit/ice/stun_message.h"
#include "tests/e2e/program_runner.h"
#include "tests/support/coturn_server.h"
#include "tests/support/host_network.h"
#include "tests/support/lossy_udp_relay.h"

namespace {

using kestrel::testing::CoturnServer;
using std::chrono::milliseconds;
using std::chrono::seconds;

const std::string kEnd = "\r\n\r";
const std::string kPreamble = "Kestrel, Version 1.0.0.7, Copyright (C) 2014 Brennik" + kEnd;
constexpr char kSecret[] = "ending-e2e-secret";

bool WaitForLog(const std::string& path, const std::string& text, milliseconds timeout) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < until) {
    if (e2e::ReadFile(path).find(text) != std::string::npos) {
      return true;
    }
    std::this_thread::sleep_for(milliseconds(20));
  }
  return false;
}

// A coturn on 127.0.0.1 for TURN, and a STUN port where a socket is bound that never answers, so
// that a run takes its full 3.5 s and a signal one second in meets it under way.
class RunUnderWay : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!CoturnServer::Available()) {
      GTEST_SKIP() << "coturn (/usr/bin/turnserver) not installed";
    }
    if (!kestrel::testing::HasNonLoopbackIpv4()) {
      GTEST_SKIP() << "no IPv4 interface address besides loopback";
    }
    kestrel::testing::CoturnOptions options;
    options.secret = kSecret;
    m_coturn = std::make_unique<CoturnServer>(options);
    ASSERT_TRUE(m_coturn->ok()) << m_coturn->error();
    m_silent = kestrel::testing::BindLoopback(SOCK_DGRAM, &m_silentPort);
    ASSERT_GE(m_silent, 0);
    m_dir = m_temp.path();
    m_log = m_dir + "/run.log";
  }
  void TearDown() override {
    if (m_silent >= 0) {
      close(m_silent);
    }
  }
  // turnPort: where the TURN server is reached (0: coturn itself).
  std::vector<std::string> Args(bool autoExit, uint16_t turnPort = 0) const {
    std::vector<std::string> args = {
        "stunurl",
        "127.0.0.1:" + std::to_string(m_silentPort),
        "turnurl",
        m_coturn->host() + ":" + std::to_string(turnPort != 0 ? turnPort : m_coturn->turn_port()),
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

  // Whether coturn holds at least one allocation within timeout.
  bool HoldsAllocations(milliseconds timeout) const {
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < until) {
      if (m_coturn->SessionCount().value_or(0) > 0) {
        return true;
      }
      std::this_thread::sleep_for(milliseconds(20));
    }
    return false;
  }

  std::unique_ptr<CoturnServer> m_coturn;
  int m_silent = -1;
  uint16_t m_silentPort = 0;
  e2e::TempDir m_temp;
  std::string m_dir;
  std::string m_log;
};

TEST_F(RunUnderWay, TerminationSignalsEndTheRunAsTheCloseBoxDoes) {
  const struct {
    int signo;
    const char* name;
  } cases[] = {{SIGTERM, "SIGTERM"}, {SIGINT, "SIGINT"}, {SIGHUP, "SIGHUP"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Without autoexit the program never ends by itself: whatever ends it is the signal.
    const e2e::StartedProgram program = e2e::StartKestrel(Args(false), m_dir);
    // Each allocation is released as soon as it is granted: its relay candidate in the log
    // shows the run got that far.
    ASSERT_TRUE(WaitForLog(m_log, " typ relay ", seconds(60))) << "the run made its relays";
    // The candidates reach the tool on its signalling thread just after the gatherer made them.
    std::this_thread::sleep_until(std::max(program.started + seconds(1),
                                           std::chrono::steady_clock::now() + milliseconds(500)));
    const auto signalled = std::chrono::steady_clock::now();
    ASSERT_EQ(kill(program.pid, c.signo), 0);
    const e2e::ProgramRun run = e2e::WaitKestrel(program, seconds(120), signalled);
    std::cout << c.name << " to exit: " << run.elapsed.count() << " ms\n";
    ASSERT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitCode, 128 + c.signo);

    const std::string log = e2e::ReadFile(m_log);
    EXPECT_EQ(log.find(kPreamble + "Log file: " + m_log + kEnd), 0u) << log;
    EXPECT_NE(log.find("******* Kestrel started "), std::string::npos);
    EXPECT_NE(log.find("PeerConnectionObserver: OnICECandidate: candidate:"), std::string::npos);
    const std::string last = std::string("Terminating on ") + c.name + " (RC = 0x";
    EXPECT_NE(log.find(last), std::string::npos) << log;
    EXPECT_EQ(log.substr(log.size() - kEnd.size()), kEnd) << "the last line is whole";
    EXPECT_TRUE(m_coturn->WaitForSessionCount(0, seconds(30)))
        << "the allocations were released (Refresh with LIFETIME 0)";
  }
}

// SIGTERM as soon as the first authenticated Allocate has left, behind a relay that holds every
// datagram 300 ms each way: coturn makes that allocation 300 ms later and its success would come
// back 600 ms later, past a short close wait. The close does not wait for it: a Refresh with
// LIFETIME 0 from the same socket follows the Allocate and releases what coturn made.
TEST_F(RunUnderWay, SigtermWhileTheAllocatesAreAnsweredFarAwayLeavesNoAllocation) {
  std::atomic<bool> signedAllocateSent{false};
  kestrel::testing::LossyUdpRelay relay(
      m_coturn->turn_port(), 0.0, 1, milliseconds(300), [&](std::span<const uint8_t> datagram) {
        const kit::ice::ParseResult r = kit::ice::ParseStunMessage(datagram);
        if (r.ok() && r.message->method() == kit::ice::stun_method::kAllocate &&
            r.message->has_message_integrity()) {
          signedAllocateSent = true;
        }
      });
  ASSERT_NE(relay.port(), 0);
  const e2e::StartedProgram program = e2e::StartKestrel(Args(false, relay.port()), m_dir);
  for (int i = 0; i < 6000 && !signedAllocateSent; ++i) {
    std::this_thread::sleep_for(milliseconds(10));
  }
  ASSERT_TRUE(signedAllocateSent) << "an authenticated Allocate left within 60 s";
  ASSERT_EQ(kill(program.pid, SIGTERM), 0);
  const e2e::ProgramRun run = e2e::WaitKestrel(program, seconds(120));
  ASSERT_FALSE(run.timedOut);
  EXPECT_EQ(run.exitCode, 128 + SIGTERM);
  const std::string log = e2e::ReadFile(m_log);
  EXPECT_NE(log.find("Terminating on SIGTERM (RC = 0x"), std::string::npos) << log;
  EXPECT_EQ(log.find(" was not released ("), std::string::npos) << log;
  EXPECT_TRUE(m_coturn->WaitForSessionCount(0, seconds(30)))
      << "coturn still holds " << m_coturn->SessionCount().value_or(-1) << "\n"
      << log;
}

TEST_F(RunUnderWay, KillAfterTheVerdictKeepsTheVerdict) {
  // Without autoexit the dialog stays open after the verdict, with the log still open.
  const e2e::StartedProgram program = e2e::StartKestrel(Args(false), m_dir);
  const bool verdict = WaitForLog(m_log, "Total time elapsed", seconds(120));
  kill(program.pid, SIGKILL);
  e2e::WaitKestrel(program, seconds(5));
  ASSERT_TRUE(verdict) << "the verdict reached the file while the program ran";
  const std::string log = e2e::ReadFile(m_log);
  EXPECT_NE(log.find("STUN test failed (no answer)"), std::string::npos) << log;
  EXPECT_EQ(log.substr(log.size() - kEnd.size()), kEnd) << "the last line is whole";
}

// Offscreen nobody can fill in the fields: autoexit without a server ends at once with 12.
TEST(Headless, AutoexitWithoutAServerEndsAtOnceWithTwelve) {
  const std::vector<std::vector<std::string>> cases = {
      {"autoexit"}, {"stunurl", "", "autoexit"}, {"autoexit", "stunurl"}};
  for (const auto& args : cases) {
    SCOPED_TRACE(args.size());
    e2e::TempDir temp;
    const std::string dir = temp.path();
    const e2e::ProgramRun run = e2e::RunKestrel(args, dir, seconds(20));
    ASSERT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitCode, 12);
    const std::string log = e2e::ReadFile(dir + "/KestrelLog.txt");
    EXPECT_NE(log.find("No valid Turn/Stun server specified, test not started" + kEnd +
                       "Terminating (RC = 0xc, 12(d))" + kEnd),
              std::string::npos)
        << log;
  }
}

// A run whose STUN server never answers, so that gathering takes its full time.
std::vector<std::string> SilentRun(uint16_t port) {
  return {"stunurl", "127.0.0.1:" + std::to_string(port), "autoexit"};
}

#ifdef KESTREL_FAIL_THREADS_SHIM
TEST(ThreadsRefused, EachEndsWithALogLineAndItsCode) {
  uint16_t port = 0;
  const int silent = kestrel::testing::BindLoopback(SOCK_DGRAM, &port);
  ASSERT_GE(silent, 0);
  const struct {
    const char* mode;
    int code;
    std::string line;
  } cases[] = {
      // The factory's threads: the start-up fails.
      {"all", 11, "OnInitDialog PeerConnection creation failed" + kEnd},
      // The gatherer's worker: the run ends at once, with no candidate.
      {"off-main", 10,
       "SetSessionDescriptionObserver OnFailure SetLocalDescription failed: ICE gathering could "
       "not start: cannot start the worker thread: Resource temporarily unavailable" +
           kEnd}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    e2e::TempDir temp;
    const std::string dir = temp.path();
    const e2e::ProgramRun run = e2e::RunKestrel(
        SilentRun(port), dir, seconds(20),
        {{"LD_PRELOAD", KESTREL_FAIL_THREADS_SHIM}, {"KESTREL_FAIL_THREADS", c.mode}});
    ASSERT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitCode, c.code);
    const std::string log = e2e::ReadFile(dir + "/KestrelLog.txt");
    EXPECT_NE(log.find(c.line), std::string::npos) << log;
    EXPECT_NE(log.find("Terminating (RC = "), std::string::npos) << log;
  }
  close(silent);
}
#endif

#ifdef KESTREL_LOW_AS_LIMIT
// Under a low address-space limit whatever fails first (a thread's stack, the toolkit, the
// gatherer), the program ends within its autoexit bound and leaves a log.
TEST(LowMemory, LowAddressSpaceLimitEndsWithinTheBound) {
  uint16_t port = 0;
  const int silent = kestrel::testing::BindLoopback(SOCK_DGRAM, &port);
  ASSERT_GE(silent, 0);
  e2e::TempDir temp;
  const std::string dir = temp.path();
  const e2e::StartedProgram program =
      e2e::StartKestrel(SilentRun(port), dir, {}, {{RLIMIT_AS, rlim_t{KESTREL_LOW_AS_LIMIT}}});
  const e2e::ProgramRun run = e2e::WaitKestrel(program, seconds(30));
  close(silent);
  ASSERT_FALSE(run.timedOut);
  std::cout << "exit " << run.exitCode << " after " << run.elapsed.count() << " ms\n";
  EXPECT_LT(run.elapsed, seconds(20)) << "the bound is 9 s; the margin is for slow runners";
  const std::string log = e2e::ReadFile(dir + "/KestrelLog.txt");
  EXPECT_EQ(log.find(kPreamble), 0u) << log;
  EXPECT_NE(log.find("Terminating"), std::string::npos) << log;
}
#endif

}  // namespace
