/*
 * Starts the executable at KESTREL_EXE in a forked child and waits for it with a deadline. Start
 * prepares the child before exec: its own process group, the working directory, a headless
 * environment, the caller's env entries and resource limits. WaitKestrel then polls a pidfd and,
 * for MeasureKestrel, an inotify descriptor, and reaps the child with wait4 to get its exit status
 * and peak RSS. To signal the program mid-run, callers use StartKestrel, then WaitSignalsCaught,
 * then WaitKestrel, in that order.
 */
#include "tests/e2e/program_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <thread>

namespace e2e {
namespace {

using Clock = std::chrono::steady_clock;

StartedProgram Start(const std::vector<std::string>& args, const std::string& workDir,
                     const std::map<std::string, std::string>& env, const Limits& limits,
                     bool quiet) {
  // storage owns the strings for the whole call, so the pointers taken from them stay valid
  // through fork and execv; argv[0] is the executable itself, and the list ends with the null that
  // execv needs.
  std::vector<std::string> storage = {KESTREL_EXE};
  storage.insert(storage.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& arg : storage) {
    argv.push_back(arg.data());
  }
  argv.push_back(nullptr);
  // O_CLOEXEC keeps this extra descriptor from reaching the program; the copies that dup2 puts on
  // 0 to 2 stay open.
  const int nullFd = quiet ? open("/dev/null", O_RDWR | O_CLOEXEC) : -1;
  StartedProgram program;
  program.started = Clock::now();
  program.pid = fork();
  if (program.pid == 0) {
    if (nullFd >= 0) {
      dup2(nullFd, STDIN_FILENO);
      dup2(nullFd, STDOUT_FILENO);
      dup2(nullFd, STDERR_FILENO);
    }
    // In a process group of its own, as a shell starts a job: a signal to the group reaches the
    // program and nothing of the test's.
    setpgid(0, 0);
    if (chdir(workDir.c_str()) != 0) {
      // The exit codes 126, 125 and 127 tell a failed chdir, setrlimit and execv apart in
      // ProgramRun::exitCode.
      _exit(126);
    }
    // Headless as on a server: the program picks Qt's offscreen platform by itself.
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    unsetenv("QT_QPA_PLATFORM");
    // These are applied after the unsets above, so a test can still bring DISPLAY or
    // QT_QPA_PLATFORM back through env.
    for (const auto& [name, value] : env) {
      if (value.empty()) {
        unsetenv(name.c_str());
      } else {
        setenv(name.c_str(), value.c_str(), 1);
      }
    }
    for (const Limit& wanted : limits) {
      if (wanted.resource == RLIMIT_NOFILE) {
        // As from a fresh shell: only stdin, stdout and stderr count against the limit.
        close_range(3, ~0U, 0);
      }
      // A hard value of 0 means the soft one: Limit{RLIMIT_NOFILE, 16} sets both to 16.
      const rlimit limit{wanted.soft, wanted.hard != 0 ? wanted.hard : wanted.soft};
      if (setrlimit(wanted.resource, &limit) != 0) {
        _exit(125);
      }
    }
    execv(argv[0], argv.data());
    _exit(127);
  }
  if (nullFd >= 0) {
    close(nullFd);
  }
  return program;
}

// Reads the pending inotify events; notes when the watched file was created.
void ReadCreations(const StartedProgram& program, ProgramRun* run) {
  // Each event is a header plus len bytes of name, so at advances by each event's full size.
  alignas(inotify_event) char buffer[4096];
  const ssize_t got = read(program.watchFd, buffer, sizeof buffer);
  for (ssize_t at = 0; got > 0 && at < got;) {
    const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
    // Only the first creation of the watched name is timed; fileCreated stays negative until then.
    if (run->fileCreated.count() < 0 && event->len > 0 && program.watchedFile == event->name) {
      run->fileCreated =
          std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - program.started);
    }
    at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
  }
}

}  // namespace

const char* KestrelExecutable() {
  return KESTREL_EXE;
}

ProgramRun RunKestrel(const std::vector<std::string>& args, const std::string& workDir,
                      std::chrono::milliseconds timeout,
                      const std::map<std::string, std::string>& env, const Limits& limits) {
  return WaitKestrel(StartKestrel(args, workDir, env, limits), timeout);
}

StartedProgram StartKestrel(const std::vector<std::string>& args, const std::string& workDir,
                            const std::map<std::string, std::string>& env, const Limits& limits) {
  return Start(args, workDir, env, limits, false);
}

ProgramRun MeasureKestrel(const std::vector<std::string>& args, const std::string& workDir,
                          const std::string& watchedFile, std::chrono::milliseconds timeout) {
  // The watch is set before the child starts, so a file created right at startup is still seen;
  // without inotify the run goes on and fileCreated stays negative.
  const int watchFd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (watchFd >= 0) {
    inotify_add_watch(watchFd, workDir.c_str(), IN_CREATE);
  }
  StartedProgram program = Start(args, workDir, {}, {}, true);
  program.watchFd = watchFd;
  program.watchedFile = watchedFile;
  return WaitKestrel(program, timeout);
}

bool WaitSignalsCaught(pid_t pid, std::chrono::milliseconds timeout) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  const std::string path = "/proc/" + std::to_string(pid) + "/status";
  // SigCgt is a hexadecimal mask in which bit n-1 stands for signal n, so SIGTERM (15) is bit 14.
  const unsigned long long bit = 1ULL << (SIGTERM - 1);
  while (std::chrono::steady_clock::now() < until) {
    std::ifstream status(path);
    std::string line;
    while (std::getline(status, line)) {
      if (line.rfind("SigCgt:", 0) == 0 && (std::stoull(line.substr(7), nullptr, 16) & bit) != 0) {
        return true;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return false;
}

ProgramRun WaitKestrel(const StartedProgram& program, std::chrono::milliseconds timeout,
                       std::chrono::steady_clock::time_point from) {
  ProgramRun run;
  if (program.pid < 0) {
    if (program.watchFd >= 0) {
      close(program.watchFd);
    }
    return run;
  }
  // A pidfd makes the exit a poll event, so it is timed as exactly as the file's creation.
  const int pidFd = static_cast<int>(syscall(SYS_pidfd_open, program.pid, 0));
  // The deadline counts from the program's start, not from this call, so time spent before waiting
  // uses up the timeout.
  const Clock::time_point deadline = program.started + timeout;
  int status = 0;
  rusage usage{};
  for (;;) {
    const long long left = std::max<long long>(
        0, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
    // poll ignores the negative descriptors; without a pidfd the child is looked at every 2 ms.
    pollfd fds[2] = {{pidFd, POLLIN, 0}, {program.watchFd, POLLIN, 0}};
    // With a pidfd the exit itself ends the poll, and the 1000 ms cap only bounds each pass: 5000
    // ms left gives a 1000 ms poll, 300 ms left gives 300.
    poll(fds, 2, static_cast<int>(std::min<long long>(left, pidFd >= 0 ? 1000 : 2)));
    if (program.watchFd >= 0 && (fds[1].revents & POLLIN) != 0) {
      ReadCreations(program, &run);
    }
    // WNOHANG only checks; once the child has exited it is reaped here, which also fills usage.
    if (wait4(program.pid, &status, WNOHANG, &usage) == program.pid) {
      break;
    }
    if (Clock::now() >= deadline) {
      kill(program.pid, SIGKILL);
      // The blocking wait4 reaps the killed child, so no zombie is left and its usage is still
      // read.
      wait4(program.pid, &status, 0, &usage);
      run.timedOut = true;
      break;
    }
  }
  // The end time is taken before the descriptors are closed, so closing them stays out of elapsed
  // and ended.
  const Clock::time_point now = Clock::now();
  if (pidFd >= 0) {
    close(pidFd);
  }
  if (program.watchFd >= 0) {
    close(program.watchFd);
  }
  if (from == Clock::time_point()) {
    from = program.started;
  }
  run.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now - from);
  run.ended = std::chrono::duration_cast<std::chrono::microseconds>(now - program.started);
  run.peakRssKb = usage.ru_maxrss;
  // exitCode stays -1 after a kill on timeout or a death by signal.
  if (!run.timedOut && WIFEXITED(status)) {
    run.exitCode = WEXITSTATUS(status);
  }
  return run;
}

}  // namespace e2e
