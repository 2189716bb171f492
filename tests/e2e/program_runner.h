// Runs the real kestrel executable as a user would: in a working directory of the test's, with
// arguments, bounded in time (killed by its PID when it overstays), and reads its exit code. The
// end-to-end tests and the benchmarks (bench/kestrel_bench) share it.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"
#include "tests/support/temp_files.h"

namespace e2e {

struct ProgramRun {
  int exitCode = -1;  // -1 when it had to be killed or could not start
  bool timedOut = false;
  std::chrono::milliseconds elapsed{0};
  // For measurements, from the program's start: when it ended, when the watched file appeared
  // (negative when none was watched or it did not appear), and its peak resident memory.
  std::chrono::microseconds ended{0};
  std::chrono::microseconds fileCreated{-1};
  long peakRssKb = 0;
};

// A resource limit set in the child before it runs the program. With RLIMIT_NOFILE among them the
// child starts with descriptors 0 to 2 only, as from a fresh shell under `ulimit -n`.
struct Limit {
  int resource;
  rlim_t soft;
  rlim_t hard = 0;  // 0: the soft value
};
using Limits = std::vector<Limit>;

// The path of the program that is run.
const char* KestrelExecutable();

// env entries are set (or, with an empty value, removed) for the child only.
ProgramRun RunKestrel(const std::vector<std::string>& args, const std::string& workDir,
                      std::chrono::milliseconds timeout = std::chrono::seconds(20),
                      const std::map<std::string, std::string>& env = {},
                      const Limits& limits = {});

// A program started and not yet waited for.
struct StartedProgram {
  pid_t pid = -1;
  std::chrono::steady_clock::time_point started;
  // Set by MeasureKestrel only: an inotify descriptor on the working directory (WaitKestrel
  // closes it) and the name of the file whose creation is timed.
  int watchFd = -1;
  std::string watchedFile;
};

// Starts the program as RunKestrel does, without waiting. The program leads a process group of
// its own (its PID is the group's ID).
StartedProgram StartKestrel(const std::vector<std::string>& args, const std::string& workDir,
                            const std::map<std::string, std::string>& env = {},
                            const Limits& limits = {});
// Waits until the program has installed its signal handlers (SIGTERM is caught, as
// /proc/PID/status shows), so that a signal sent now meets them; false after `timeout`.
bool WaitSignalsCaught(pid_t pid, std::chrono::milliseconds timeout);
// Waits until the program ends or `timeout` (from its start) passes, then kills it by its PID.
// elapsed counts from `from` (its start when not given). A program ended by a signal has exit
// code -1.
ProgramRun WaitKestrel(const StartedProgram& program, std::chrono::milliseconds timeout,
                       std::chrono::steady_clock::time_point from = {});

// Runs the program as RunKestrel does, for a benchmark: its output goes to /dev/null, and the
// creation of `watchedFile` in workDir is timed (ProgramRun::fileCreated).
ProgramRun MeasureKestrel(const std::vector<std::string>& args, const std::string& workDir,
                          const std::string& watchedFile, std::chrono::milliseconds timeout);

// A working directory of the test's own ("kestrel-e2e-XXXXXX").
class TempDir : public kestrel::testing::TempDir {
 public:
  TempDir() : kestrel::testing::TempDir("kestrel-e2e") {}
};
using kestrel::testing::ReadFile;

}  // namespace e2e
