// Runs the real kestrel executable as a user would: in a working directory of the test's, with
// arguments, bounded in time (killed by its PID when it overstays), and reads its exit code.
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
};

// A resource limit set in the child before it runs the program. With RLIMIT_NOFILE among them the
// child starts with descriptors 0 to 2 only, as from a fresh shell under `ulimit -n`.
struct Limit {
  int resource;
  rlim_t soft;
  rlim_t hard = 0;  // 0: the soft value
};
using Limits = std::vector<Limit>;

// env entries are set (or, with an empty value, removed) for the child only.
ProgramRun RunKestrel(const std::vector<std::string>& args, const std::string& workDir,
                      std::chrono::milliseconds timeout = std::chrono::seconds(20),
                      const std::map<std::string, std::string>& env = {},
                      const Limits& limits = {});

// A program started and not yet waited for.
struct StartedProgram {
  pid_t pid = -1;
  std::chrono::steady_clock::time_point started;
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

// A working directory of the test's own ("kestrel-e2e-XXXXXX").
class TempDir : public kestrel::testing::TempDir {
 public:
  TempDir() : kestrel::testing::TempDir("kestrel-e2e") {}
};
using kestrel::testing::ReadFile;

}  // namespace e2e
