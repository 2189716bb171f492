// The hard stop and the timers' signals, each in a child process of its own (the handlers and the
// timers are process-wide, and the hard stop ends the process): a last line whose descriptor is a
// full pipe does not hold the hard stop up, and a SIGALRM that another process queued as if a
// timer had sent it is an outside signal, whatever value it carries: it never ends the process at
// once or with a code of no cause (128). Each bound is wide: it shows that the child ends, not how
// fast.
#include "platform/afx/termination_signals.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

int g_lastLineFd = -1;

int LastLineFd() {
  return g_lastLineFd;
}

// In the child: waits for the hard stop, which ends the process; 99 when it never comes.
[[noreturn]] void AwaitTheHardStop() {
  for (int i = 0; i < 6000; ++i) {
    usleep(10000);
  }
  _exit(99);
}

// A pipe of which nothing is read and that takes nothing more; its write end blocks.
int FullBlockingPipe() {
  int fds[2];
  if (pipe(fds) != 0) {
    return -1;
  }
  fcntl(fds[1], F_SETFL, O_NONBLOCK);
  const char chunk[4096] = {};
  while (write(fds[1], chunk, sizeof chunk) > 0) {
  }
  fcntl(fds[1], F_SETFL, 0);
  return fds[1];  // the read end stays open, unread
}

// As another process of the same user may: SIGALRM with si_code SI_TIMER and a value of its
// choice (the kernel refuses only si_code >= 0 or SI_TKILL from another process).
int QueueTimerLikeAlarm(pid_t pid, int value) {
  siginfo_t info{};
  info.si_signo = SIGALRM;
  info.si_code = SI_TIMER;
  info.si_value.sival_int = value;
  return static_cast<int>(syscall(SYS_rt_sigqueueinfo, pid, SIGALRM, &info));
}

struct Child {
  std::string name;
  int expectedExit;
  std::function<void()> body;  // runs in the child; the hard stop ends it
};

TEST(HardStop, EndsWithTheFirstCausesCodeWhateverTheLastLinesDescriptorAndTimerLikeSignalsDo) {
  std::vector<Child> children = {
      {"a full pipe as the last line's descriptor", 128 + SIGTERM,
       [] {
         g_lastLineFd = FullBlockingPipe();
         if (g_lastLineFd < 0 || !afx::InstallTerminationSignals(LastLineFd, "last line\n")) {
           _exit(98);
         }
         raise(SIGTERM);
         AwaitTheHardStop();
       }},
  };
  for (const int value : {0, 1, 2, 3, 12345}) {
    children.push_back(
        {"a SIGALRM queued as by a timer, value " + std::to_string(value), 128 + SIGALRM, [value] {
           if (!afx::InstallTerminationSignals(LastLineFd, "last line\n") ||
               QueueTimerLikeAlarm(getpid(), value) != 0) {
             _exit(98);
           }
           // Another one once the hard stop is set: it does not end it early.
           QueueTimerLikeAlarm(getpid(), value);
           AwaitTheHardStop();
         }});
  }
  std::vector<pid_t> pids;
  for (const Child& child : children) {
    const pid_t pid = fork();
    if (pid == 0) {
      child.body();
      _exit(97);
    }
    pids.push_back(pid);
  }
  for (size_t i = 0; i < children.size(); ++i) {
    SCOPED_TRACE(children[i].name);
    ASSERT_GT(pids[i], 0);
    int status = 0;
    pid_t ended = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while ((ended = waitpid(pids[i], &status, WNOHANG)) == 0 &&
           std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (ended == 0) {
      kill(pids[i], SIGKILL);
      waitpid(pids[i], &status, 0);
      ADD_FAILURE() << "the child did not end within 60 s";
      continue;
    }
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), children[i].expectedExit);
  }
}

}  // namespace
