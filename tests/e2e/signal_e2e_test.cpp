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
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <set>
#include <span>
#include <sstream>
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

// Whether signo is pending for the process or its main thread (sent, not yet taken by a handler).
bool Pending(pid_t pid, int signo) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  const unsigned long long bit = 1ULL << (signo - 1);
  std::string line;
  while (std::getline(status, line)) {
    if ((line.rfind("SigPnd:", 0) == 0 || line.rfind("ShdPnd:", 0) == 0) &&
        (std::stoull(line.substr(7), nullptr, 16) & bit) != 0) {
      return true;
    }
  }
  return false;
}

// Waits until a handler of the program has taken signo (it is no longer pending).
bool WaitTaken(pid_t pid, int signo, milliseconds timeout) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  while (Pending(pid, signo)) {
    if (std::chrono::steady_clock::now() >= until) {
      return false;
    }
    std::this_thread::yield();
  }
  return true;
}

// Whether a thread of the program waits in a write of the log to a file that takes nothing: the
// log's wait is a poll of one descriptor for 100 ms at a time (the event loops poll more than one).
bool WaitsInALogWrite(pid_t pid) {
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  std::error_code error;
  for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
    std::istringstream call(e2e::ReadFile(task.path() / "syscall"));
    long number = -1;
    std::string fds;
    std::string count;
    std::string timeout;
    call >> number >> fds >> count >> timeout;
#ifdef SYS_poll
    const bool logWait = number == SYS_poll && count == "0x1" && timeout == "0x64";
#else  // poll(2) is ppoll there, whose timeout is a pointer
    const bool logWait = number == SYS_ppoll && count == "0x1";
#endif
    if (logWait) {
      return true;
    }
  }
  return false;
}

bool WaitForLogWrite(pid_t pid, milliseconds timeout) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  while (!WaitsInALogWrite(pid)) {
    if (std::chrono::steady_clock::now() >= until) {
      return false;
    }
    std::this_thread::sleep_for(milliseconds(5));
  }
  return true;
}

enum class To {
  kProgram,
  kGroup,  // the program's process group
  // The program's main thread, once the signal before was taken there: the handler blocks every
  // signal while it runs, so this one can only come after it has recorded the first cause.
  kMainThreadAfterTheFirst,
};

struct Signal {
  int signo;
  To to = To::kProgram;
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
      {"SIGTERM twice", {{SIGTERM}, {SIGTERM, To::kGroup}}},
      // The first cause decides the code and the line: SIGINT comes while the orderly end of
      // SIGTERM is under way.
      {"SIGTERM, then SIGINT",
       {{SIGTERM, To::kMainThreadAfterTheFirst}, {SIGINT, To::kMainThreadAfterTheFirst}}},
  };
  for (const SignalCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Without autoexit the program never ends by itself: whatever ends it is the signal.
    const e2e::StartedProgram program = StartUnderWay();
    const auto signalled = std::chrono::steady_clock::now();
    int before = 0;
    for (const Signal& signal : c.signals) {
      if (signal.to == To::kMainThreadAfterTheFirst) {
        if (before != 0) {
          ASSERT_TRUE(WaitTaken(program.pid, before, seconds(30)));
        }
        EXPECT_EQ(tgkill(program.pid, program.pid, signal.signo), 0);
      } else {
        EXPECT_EQ(kill(signal.to == To::kGroup ? -program.pid : program.pid, signal.signo), 0);
      }
      before = signal.signo;
    }
    const e2e::ProgramRun run = e2e::WaitKestrel(program, seconds(120), signalled);
    std::cout << c.name << " to exit: " << run.elapsed.count() << " ms\n";
    ASSERT_FALSE(run.timedOut);
    const int taken = c.signals.front().signo;
    EXPECT_EQ(run.exitCode, 128 + taken);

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

// Whether a datagram is an authenticated Allocate request (one that may make an allocation).
bool IsSignedAllocate(std::span<const uint8_t> datagram) {
  const kit::ice::ParseResult r = kit::ice::ParseStunMessage(datagram);
  return r.ok() && r.message->method() == kit::ice::stun_method::kAllocate &&
         r.message->has_message_integrity();
}

// The code of the log's whole "Terminating (RC = ...)" line; -1 while it has none.
int VerdictCode(const std::string& log) {
  const size_t at = log.find("Terminating (RC = 0x");
  if (at == std::string::npos || log.find(kEnd, at) == std::string::npos) {
    return -1;
  }
  return std::atoi(log.c_str() + log.find(", ", at) + 2);
}

// With autoexit the verdict ends the dialog, and the teardown waits for the release of the
// allocation; a SIGTERM sent then, while the teardown waits, still decides the end. A relay
// holds the first authenticated Allocate back: the program gives it up at its time and sends a
// release for what the server may make of it, which is in flight when the verdict ends the run.
// (A release of a granted allocation goes out at the start and ends at its own time, about when
// the verdict comes: before or after it.) The relay lets everything through only once the signal
// is sent, so the teardown waits for it.
TEST_F(RunUnderWay, SignalDuringTheTeardownAfterTheVerdictDecidesTheEnd) {
  std::atomic<pid_t> pid{-1};
  std::atomic<bool> signalled{false};
  kestrel::testing::LossyUdpRelay relay(
      m_coturn->turn_port(), 0.0, 1, milliseconds(0), [&](std::span<const uint8_t> data) {
        if (!IsSignedAllocate(data) || pid.load() <= 0 || signalled.exchange(true)) {
          return;
        }
        // Held on the forwarding thread, so nothing reaches coturn until the verdict's line is
        // written and the signal sent.
        const auto until = std::chrono::steady_clock::now() + seconds(60);
        while (VerdictCode(e2e::ReadFile(m_log)) == -1 &&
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
  ASSERT_TRUE(signalled.load()) << "no authenticated Allocate came";
  EXPECT_EQ(run.exitCode, 143);
  const std::string log = e2e::ReadFile(m_log);
  EXPECT_NE(log.find("STUN test failed (no answer)"), std::string::npos) << log;
  EXPECT_NE(VerdictCode(log), -1) << "the verdict's line\n" << log;
  EXPECT_EQ(LastLine(log), TerminatingLine(" on SIGTERM", 143)) << log;
  EXPECT_TRUE(m_coturn->WaitForSessionCount(0, seconds(30)));
}

// SIGTERM as soon as the first authenticated Allocate has left, behind a relay that holds every
// datagram 300 ms each way: coturn makes that allocation 300 ms later and its success would come
// back 600 ms later, past a short close wait. The close does not wait for it: a Refresh with
// LIFETIME 0 from the same socket follows the Allocate and releases what coturn made. coturn's
// sessions are counted only once the relay has passed every authenticated Allocate on and its
// answer back: before that, coturn holds nothing whether or not a release follows.
TEST_F(RunUnderWay, SigtermWhileTheAllocatesAreAnsweredFarAwayLeavesNoAllocation) {
  using kit::ice::TransactionId;
  std::mutex mutex;
  std::set<TransactionId> signedAllocates;  // sent by the program
  std::set<TransactionId> answered;         // … whose answer the relay has passed back
  kestrel::testing::LossyUdpRelay relay(
      m_coturn->turn_port(), 0.0, 1, milliseconds(300),
      [&](std::span<const uint8_t> datagram) {
        const kit::ice::ParseResult r = kit::ice::ParseStunMessage(datagram);
        if (r.ok() && r.message->method() == kit::ice::stun_method::kAllocate &&
            r.message->has_message_integrity()) {
          std::lock_guard lock(mutex);
          signedAllocates.insert(r.message->transaction_id());
        }
      },
      [&](bool toServer, std::span<const uint8_t> datagram) {
        const kit::ice::ParseResult r = kit::ice::ParseStunMessage(datagram);
        if (!toServer && r.ok() && r.message->method() == kit::ice::stun_method::kAllocate &&
            r.message->message_class() != kit::ice::StunClass::kRequest) {
          std::lock_guard lock(mutex);
          answered.insert(r.message->transaction_id());
        }
      });
  ASSERT_NE(relay.port(), 0);
  auto allAnswered = [&] {
    std::lock_guard lock(mutex);
    return std::includes(answered.begin(), answered.end(), signedAllocates.begin(),
                         signedAllocates.end());
  };
  auto anySent = [&] {
    std::lock_guard lock(mutex);
    return !signedAllocates.empty();
  };
  const e2e::StartedProgram program =
      e2e::StartKestrel(Args(false, "127.0.0.1:" + std::to_string(relay.port())), m_dir);
  for (int i = 0; i < 6000 && !anySent(); ++i) {
    std::this_thread::sleep_for(milliseconds(10));
  }
  ASSERT_TRUE(anySent()) << "an authenticated Allocate left within 60 s";
  ASSERT_EQ(kill(program.pid, SIGTERM), 0);
  const e2e::ProgramRun run = e2e::WaitKestrel(program, seconds(120));
  ASSERT_FALSE(run.timedOut);
  EXPECT_EQ(run.exitCode, 128 + SIGTERM);
  const std::string log = e2e::ReadFile(m_log);
  EXPECT_NE(log.find("Terminating on SIGTERM (RC = 0x"), std::string::npos) << log;
  EXPECT_EQ(log.find(": the release of "), std::string::npos) << log;  // no release line
  // The program has ended: no Allocate comes any more. coturn answers each one it gets.
  for (int i = 0; i < 3000 && !allAnswered(); ++i) {
    std::this_thread::sleep_for(milliseconds(10));
  }
  ASSERT_TRUE(allAnswered()) << "coturn's answers to the held Allocates came back within 30 s";
  EXPECT_TRUE(m_coturn->WaitForSessionCount(0, seconds(30)))
      << "coturn still holds " << m_coturn->SessionCount().value_or(-1) << "\n"
      << log;
}

// The log is a FIFO that nobody reads: the run's lines fill it and the next write waits for it.
// The end may not wait for it: the signal stops the wait, the last line is dropped, and the
// orderly end (not the hard stop, which comes kOrderlyEndSeconds after the signal) ends the
// program with its code.
TEST(BlockedLog, SigtermEndsAProgramWhoseLogDoesNotDrain) {
  e2e::TempDir temp;
  const std::string dir = temp.path();
  const std::string fifo = dir + "/log.fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // An entry longer than the pipe holds, on loopback; the run's start logs it.
  const std::string entry = "127.0.0.1:9?" + std::string(80000, 'a');
  const e2e::StartedProgram program = e2e::StartKestrel({"stunurl", entry, "logfile", fifo}, dir);
  const bool waits = WaitForLogWrite(program.pid, seconds(60));
  const auto signalled = std::chrono::steady_clock::now();
  EXPECT_EQ(kill(program.pid, SIGTERM), 0);
  const e2e::ProgramRun run = e2e::WaitKestrel(program, seconds(120), signalled);
  std::cout << "SIGTERM to exit: " << run.elapsed.count() << " ms\n";
  ASSERT_TRUE(waits) << "the program never waited in a write of its log";
  ASSERT_FALSE(run.timedOut);
  EXPECT_EQ(run.exitCode, 143);
  EXPECT_LT(run.elapsed, seconds(afx::kOrderlyEndSeconds))
      << "the hard stop ended it: the signal did not stop the log's wait";
}

// The log stops draining once the verdict's line is read, and the TURN server's answers stop
// coming (a relay holds everything from the first authenticated Allocate on), so the release lines
// come after the verdict and the log's last write (when the log is closed, after the end was
// settled) waits on a full FIFO. The watchdog (armed until the process exits) or a SIGTERM ends
// that wait: the program ends with its verdict's code, settled before.
class LogStopsAfterTheVerdict : public RunUnderWay {};

TEST_F(LogStopsAfterTheVerdict, TheBoundOrASignalStillEndsTheProgram) {
  for (const bool signal : {true, false}) {
    SCOPED_TRACE(signal ? "SIGTERM" : "the watchdog");
    unlink(m_log.c_str());
    ASSERT_EQ(mkfifo(m_log.c_str(), 0600), 0);
    const int reader = open(m_log.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    std::atomic<bool> over{false};
    kestrel::testing::LossyUdpRelay relay(
        m_coturn->turn_port(), 0.0, 1, milliseconds(0), [&](std::span<const uint8_t> data) {
          if (!IsSignedAllocate(data)) {
            return;
          }
          const auto until = std::chrono::steady_clock::now() + seconds(300);
          while (!over.load() && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(milliseconds(10));
          }
        });
    ASSERT_NE(relay.port(), 0);
    const e2e::StartedProgram program =
        e2e::StartKestrel(Args(true, "127.0.0.1:" + std::to_string(relay.port())), m_dir);
    // Read until the verdict's line, then stop; what the FIFO can still take is filled.
    std::string log;
    const auto until = std::chrono::steady_clock::now() + seconds(120);
    while (VerdictCode(log) == -1 && std::chrono::steady_clock::now() < until) {
      pollfd readable{reader, POLLIN, 0};
      char chunk[4096];
      const ssize_t got = poll(&readable, 1, 100) == 1 ? read(reader, chunk, sizeof chunk) : 0;
      if (got > 0) {
        log.append(chunk, static_cast<size_t>(got));
      }
    }
    const int filler = open(m_log.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    const std::string bytes(4096, '.');
    while (filler >= 0 && write(filler, bytes.data(), bytes.size()) > 0) {
    }
    const bool waits = WaitForLogWrite(program.pid, seconds(120));
    if (signal && waits) {
      EXPECT_EQ(kill(program.pid, SIGTERM), 0);
    }
    const e2e::ProgramRun run = e2e::WaitKestrel(program, seconds(300));
    over = true;
    relay.Stop();
    close(reader);
    if (filler >= 0) {
      close(filler);
    }
    std::cout << (signal ? "SIGTERM" : "watchdog") << ": exit " << run.exitCode << " after "
              << run.elapsed.count() << " ms\n";
    ASSERT_NE(VerdictCode(log), -1) << log;
    EXPECT_TRUE(waits) << "the program never waited in a write of its log";
    ASSERT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitCode, VerdictCode(log));
  }
}

// Another process of the same user may queue a SIGALRM that claims to come from a timer
// (si_code SI_TIMER) with any value, those of the program's own timers included: it is a SIGALRM
// from outside, never the watchdog nor the hard stop.
TEST(Watchdog, ASigalrmQueuedAsByATimerIsASignalFromOutside) {
  if (!kestrel::testing::HasNonLoopbackIpv4()) {
    GTEST_SKIP() << "no IPv4 interface address besides loopback";
  }
  for (const int value : {0, 1, 2, 12345}) {
    SCOPED_TRACE(value);
    const e2e::SilentStunRun silent;
    ASSERT_TRUE(silent.ok());
    const e2e::StartedProgram program = e2e::StartKestrel(silent.Args(), silent.dir());
    // Once the run is under way (its request reached the server), the watchdog is armed.
    pollfd request{silent.socket(), POLLIN, 0};
    const bool started = poll(&request, 1, 60000) == 1;
    siginfo_t info{};
    info.si_signo = SIGALRM;
    info.si_code = SI_TIMER;
    info.si_value.sival_int = value;
    EXPECT_EQ(syscall(SYS_rt_sigqueueinfo, program.pid, SIGALRM, &info), 0) << strerror(errno);
    const e2e::ProgramRun run = e2e::WaitKestrel(program, seconds(120));
    ASSERT_TRUE(started) << "no request reached the STUN server";
    ASSERT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitCode, 142);
    const std::string log = silent.Log();
    EXPECT_EQ(LastLine(log), TerminatingLine(" on SIGALRM", 142)) << log;
  }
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
