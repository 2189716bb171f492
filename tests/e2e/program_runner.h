// Runs the real kestrel executable as a user would: in a working directory of the test's, with
// arguments, bounded in time (killed by its PID when it overstays), and reads its exit code.
#pragma once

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

// env entries are set (or, with an empty value, removed) for the child only.
ProgramRun RunKestrel(const std::vector<std::string>& args, const std::string& workDir,
                      std::chrono::milliseconds timeout = std::chrono::seconds(20),
                      const std::map<std::string, std::string>& env = {});

// A working directory of the test's own ("kestrel-e2e-XXXXXX").
class TempDir : public kestrel::testing::TempDir {
 public:
  TempDir() : kestrel::testing::TempDir("kestrel-e2e") {}
};
using kestrel::testing::ReadFile;

}  // namespace e2e
