// How the real program answers the signals that ask it to end, and its autoexit watchdog: a
// signal during a run (the run torn down, its TURN allocations released, the log complete with
// the signal's line last), a second signal meanwhile, a signal during the teardown after a
// verdict, a log that does not drain, output to a pipe without a reader, a run held past the
// watchdog's time, and a dialog with a display that waits for its user past it. Each bound is
// wide: it shows that the program ends, not how fast.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "dialog/signal_handling.h"
#include "platform/afx/termination_signals.h"
#include "platform/kit/ice/stun_message.h"
#include "tests/e2e/program_runner.h"
#include "tests/e2e/run_under_way.h"
#include "tests/e2e/virtual_display.h"
#include "tests/support/host_network.h"
#include "tests/support/lossy_udp_relay.h"

namespace {

using e2e::kEnd;
using e2e::kPreamble;
using e2e::RunUnderWay;
using std::chrono::milliseconds;
using std::chrono::seconds;

// The last line of a log, with its end.
std::string LastLine(const std::string& log) {
  if (log.size() <= kEnd.size()) {
    return log;
  }
  const size_t previousEnd = log.rfind(kEnd, log.size() - kEnd.size() - 1);
  return previousEnd == std::string::npos ? log : log.substr(previousEnd + kEnd.size());
}

// "Terminating", the cause's words, and the code.
std::string TerminatingLine(const std::string& cause, int code) {
  char rc[48];
  std::snprintf(rc, sizeof rc, " (RC = 0x%x, %d(d))", code, code);
  return "Terminating" + cause + rc + kEnd;
}

// Whether the program has not ended yet (it is not reaped: WaitKestrel still reads its code).
bool StillRunning(pid_t pid) {
  siginfo_t info{};
  return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
         info.si_pid == 0;
}

struct Signal {
  int signo;
  bool toGroup = false;  // to the program's process group rather than to the program
  milliseconds after{0};
};

struct SignalCase {
  const char* name;
  std::vector<Signal> signals;
};

TEST_F(RunUnderWay, TerminationSignalsEndTheRunAsTheCloseBoxDoes) {
  const SignalCase cases[] = {
      {"SIGTERM", {{SIGTERM}}},
      {"SIGINT", {{SIGINT}}},
      {"SIGHUP", {{SIGHUP}}},
      // Sent from outside, not the watchdog's own timer.
      {"SIGALRM", {{SIGALRM}}},
      // As `timeout` does: to the program, then to its whole process group.
      {"SIGTERM twice", {{SIGTERM}, {SIGTERM, true}}},
      // Both may be pending before either is taken; the kernel then hands over the lower number
      // first. Whichever the program took first decides the code and the line.
      {"SIGTERM, then SIGINT", {{SIGTERM}, {SIGINT, false, milliseconds(1)}}},
  };
  for (const SignalCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Without autoexit the program never ends by itself: whatever ends it is the signal.
    const e2e::StartedProgram program = StartUnderWay();
    const auto signalled = std::chrono::steady_clock::now();
    for (const Signal& signal : c.signals) {
      std::this_thread::sleep_for(signal.after);
      EXPECT_EQ(kill(signal.toGroup ? -program.pid : program.pid, signal.signo), 0);
    }
    const e2e::ProgramRun run = e2e::WaitKestrel(program, seconds(120), signalled);
    std::cout << c.name << " to exit: " << run.elapsed.count() << " ms\n";
    ASSERT_FALSE(run.timedOut);
    const int taken = run.exitCode - 128;
    ASSERT_TRUE(std::any_of(c.signals.begin(), c.signals.end(),
                            [taken](const Signal& sent) { return sent.signo == taken; }))
        << "exit code " << run.exitCode;

    const std::string log = e2e::ReadFile(m_log);
    EXPECT_EQ(log.find(kPreamble + "Log file: " + m_log + kEnd), 0u) << log;
    EXPECT_NE(log.find("******* Kestrel started "), std::string::npos);
    EXPECT_NE(log.find("PeerConnectionObserver: OnICECandidate: candidate:"), std::string::npos);
    // Last: nothing of the torn-down run follows it.
    EXPECT_EQ(LastLine(log),
              TerminatingLine(std::string(" on SIG") + sigabbrev_np(taken), run.exitCode))
        << log;
    EXPECT_TRUE(m_coturn->WaitForSessionCount(0, seconds(30)))
        << "the allocations were released (Refresh with LIFETIME 0)";
  }
}

// The handlers come first in main: a signal as soon as they are there (before the toolkit, the
// log or the run exist, or while they start) ends the program with its code and a last line of
// its own, never by the signal's default action.
TEST(StartUp, SignalAsSoonAsTheHandlersAreThereEndsInOrder) {
  const e2e::SilentStunRun silent;
  ASSERT_TRUE(silent.ok());
  const e2e::StartedProgram program = e2e::StartKestrel(silent.Args(), silent.dir());
  EXPECT_TRUE(e2e::WaitSignalsCaught(program.pid, seconds(30)));
  EXPECT_EQ(kill(program.pid, SIGTERM), 0);
  const e2e::ProgramRun run = e2e::WaitKestrel(program, seconds(120));
  ASSERT_FALSE(run.timedOut);
  EXPECT_EQ(run.exitCode, 143);
  const std::string log = silent.Log();
  // A start-up slower than the hard stop's 2 s (a sanitizer build on a busy runner) ends there.
  const std::string last = LastLine(log);
  EXPECT_TRUE(last == TerminatingLine(" on SIGTERM", 143) ||
              last == "Terminating at once: the program did not end in time" + kEnd)
      << log;
}

// With autoexit the verdict ends the dialog, and the teardown waits for the release of the
// allocation, which a relay holds back until the verdict is in the log; a SIGTERM sent then, while
// the teardown waits, still decides the end.
TEST_F(RunUnderWay, SignalDuringTheTeardownAfterTheVerdictDecidesTheEnd) {
  std::atomic<pid_t> pid{-1};
  std::atomic<bool> signalled{false};
  kestrel::testing::LossyUdpRelay relay(
      m_coturn->turn_port(), 0.0, 1, milliseconds(0), [&](std::span<const uint8_t> data) {
        // A Refresh request (method 0x004): the program is releasing an allocation.
        const bool refresh = data.size() >= 20 && data[0] == 0x00 && data[1] == 0x04;
        if (!refresh || pid.load() <= 0 || signalled.exchange(true)) {
          return;
        }
        // The release is held (this hook runs on the forwarding thread) until the verdict's
        // line is written; the teardown that follows waits for the release's answer.
        const auto until = std::chrono::steady_clock::now() + seconds(60);
        while (e2e::ReadFile(m_log).find("Terminating (RC = 0x") == std::string::npos &&
               std::chrono::steady_clock::now() < until) {
          std::this_thread::sleep_for(milliseconds(2));
        }
        kill(pid.load(), SIGTERM);
      });
  ASSERT_NE(relay.port(), 0);
  const e2e::StartedProgram program =
      e2e::StartKestrel(Args(true, "127.0.0.1:" + std::to_string(relay.port())), m_dir);
  pid = program.pid;
  const e2e::ProgramRun run = e2e::WaitKestrel(program, seconds(120));
  relay.Stop();
  ASSERT_FALSE(run.timedOut);
  ASSERT_TRUE(signalled.load()) << "the program released no allocation";
  EXPECT_EQ(run.exitCode, 143);
  const std::string log = e2e::ReadFile(m_log);
  EXPECT_NE(log.find("STUN test failed (no answer)"), std::string::npos) << log;
  EXPECT_NE(log.find("Terminating (RC = 0x"), std::string::npos) << "the verdict's line" << log;
  EXPECT_EQ(LastLine(log), TerminatingLine(" on SIGTERM", 143)) << log;
  EXPECT_TRUE(m_coturn->WaitForSessionCount(0, seconds(30)));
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
  const e2e::StartedProgram program =
      e2e::StartKestrel(Args(false, "127.0.0.1:" + std::to_string(relay.port())), m_dir);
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

// The log is a FIFO that nobody reads: the run's lines fill it and the next write blocks. The
// end may not wait for it: the last line is dropped and the program still ends with its code.
TEST(BlockedLog, SigtermEndsAProgramWhoseLogDoesNotDrain) {
#ifdef KESTREL_THREAD_SANITIZER
  GTEST_SKIP() << "ThreadSanitizer holds the signal back while the write blocks";
#endif
  e2e::TempDir temp;
  const std::string dir = temp.path();
  const std::string fifo = dir + "/log.fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // An entry longer than the pipe holds, on loopback; the run's start logs it.
  const std::string entry = "127.0.0.1:9?" + std::string(80000, 'a');
  const e2e::StartedProgram program = e2e::StartKestrel({"stunurl", entry, "logfile", fifo}, dir);
  EXPECT_TRUE(e2e::WaitSignalsCaught(program.pid, seconds(30)));
  // Until the program waits in a write to the full pipe (its kernel wait channel says so). A log
  // that never blocks does not get there: the signal then meets the program as it runs.
  const std::string wchan = "/proc/" + std::to_string(program.pid) + "/wchan";
  bool blocked = false;
  const auto until = std::chrono::steady_clock::now() + seconds(30);
  while (!blocked && std::chrono::steady_clock::now() < until) {
    blocked = e2e::ReadFile(wchan).find("pipe_write") != std::string::npos;
    std::this_thread::sleep_for(milliseconds(20));
  }
  std::cout << (blocked ? "blocked in a write to the log\n" : "never blocked on the log\n");
  const auto signalled = std::chrono::steady_clock::now();
  EXPECT_EQ(kill(program.pid, SIGTERM), 0);
  const e2e::ProgramRun run = e2e::WaitKestrel(program, seconds(120), signalled);
  std::cout << "SIGTERM to exit: " << run.elapsed.count() << " ms\n";
  ASSERT_FALSE(run.timedOut);
  EXPECT_EQ(run.exitCode, 143);
}

// SIGPIPE is ignored from the first moment: output to a pipe that nobody reads (the toolkit's
// plugin report on stderr, here) fails quietly, and the run ends with its verdict.
TEST(ClosedPipe, RunWhoseOutputHasNoReaderEndsWithItsVerdict) {
  if (!kestrel::testing::HasNonLoopbackIpv4()) {
    GTEST_SKIP() << "no IPv4 interface address besides loopback";
  }
  const e2e::SilentStunRun silent;
  ASSERT_TRUE(silent.ok());
  int pipeFds[2];
  ASSERT_EQ(pipe2(pipeFds, O_CLOEXEC), 0);
  close(pipeFds[0]);
  // The program inherits this process's stdout and stderr: both are the pipe while it starts.
  const int savedOut = dup(STDOUT_FILENO);
  const int savedErr = dup(STDERR_FILENO);
  dup2(pipeFds[1], STDOUT_FILENO);
  dup2(pipeFds[1], STDERR_FILENO);
  const e2e::StartedProgram program =
      e2e::StartKestrel(silent.Args(), silent.dir(), {{"QT_DEBUG_PLUGINS", "1"}});
  dup2(savedOut, STDOUT_FILENO);
  dup2(savedErr, STDERR_FILENO);
  close(savedOut);
  close(savedErr);
  close(pipeFds[1]);
  const e2e::ProgramRun run = e2e::WaitKestrel(program, seconds(120));
  ASSERT_FALSE(run.timedOut);
  EXPECT_EQ(run.exitCode, 3);
  const std::string log = silent.Log();
  EXPECT_NE(log.find("STUN test failed (no answer)"), std::string::npos) << log;
  EXPECT_EQ(LastLine(log), TerminatingLine("", 3)) << log;
}

// The watchdog counts from the test's start. The run is held still (SIGSTOP) past the watchdog's
// time once its first request reached the server, so it cannot end first.
TEST(Watchdog, RunStillGoingAfterItsTimeEndsWith142AndItsLine) {
  if (kAutoExitSeconds > 10) {
    GTEST_SKIP() << "this build's watchdog waits " << kAutoExitSeconds << " s";
  }
  if (!kestrel::testing::HasNonLoopbackIpv4()) {
    GTEST_SKIP() << "no IPv4 interface address besides loopback";
  }
  const e2e::SilentStunRun silent;
  ASSERT_TRUE(silent.ok());
  const e2e::StartedProgram program = e2e::StartKestrel(silent.Args(), silent.dir());
  pollfd request{silent.socket(), POLLIN, 0};
  const bool started = poll(&request, 1, 60000) == 1;
  if (started) {
    kill(program.pid, SIGSTOP);
  }
  const std::string logWhenHeld = silent.Log();
  if (started) {
    std::this_thread::sleep_for(seconds(kAutoExitSeconds + 1));
    kill(program.pid, SIGCONT);
  }
  const e2e::ProgramRun run = e2e::WaitKestrel(program, seconds(120));
  ASSERT_TRUE(started) << "no request reached the STUN server";
  ASSERT_EQ(logWhenHeld.find("Terminating"), std::string::npos)
      << "the run ended before it was held\n"
      << logWhenHeld;
  ASSERT_FALSE(run.timedOut);
  EXPECT_EQ(run.exitCode, 142);
  const std::string log = silent.Log();
  const std::string cause = ": no result within " + std::to_string(kAutoExitSeconds) + " s";
  EXPECT_EQ(LastLine(log), TerminatingLine(cause, 142)) << log;
}

// With a display, autoexit without a server value starts no test: the dialog waits for its user
// past the watchdog's time and its hard stop, and ends by its close box (exit code 0: no test).
TEST(Display, AutoexitWithoutAServerWaitsForItsUser) {
  if (!e2e::VirtualDisplay::Available()) {
    GTEST_SKIP() << "Xvfb not installed";
  }
  if (kAutoExitSeconds > 10) {
    GTEST_SKIP() << "this build's watchdog waits " << kAutoExitSeconds << " s";
  }
  e2e::VirtualDisplay display;
  ASSERT_FALSE(display.name().empty()) << "Xvfb did not start";
  e2e::TempDir temp;
  const std::string dir = temp.path();
  const e2e::StartedProgram program =
      e2e::StartKestrel({"autoexit"}, dir, {{"DISPLAY", display.name()}});
  std::this_thread::sleep_for(seconds(kAutoExitSeconds + afx::kOrderlyEndSeconds + 1));
  const bool waited = StillRunning(program.pid);
  int closed = 0;
  for (int attempt = 0; waited && closed == 0 && attempt < 300; ++attempt) {
    closed = display.CloseWindowsOf(program.pid);
    if (closed == 0) {
      std::this_thread::sleep_for(milliseconds(100));
    }
  }
  const e2e::ProgramRun run = e2e::WaitKestrel(program, seconds(120));
  const std::string log = e2e::ReadFile(dir + "/KestrelLog.txt");
  ASSERT_TRUE(waited) << "the program ended by itself with " << run.exitCode << "\n" << log;
  ASSERT_GT(closed, 0) << "no window of the program asks for WM_DELETE_WINDOW";
  ASSERT_FALSE(run.timedOut);
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(log.find(kPreamble), 0u) << log;
  EXPECT_EQ(log.find("Terminating"), std::string::npos) << log;
}

}  // namespace
