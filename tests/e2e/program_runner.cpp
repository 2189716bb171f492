#include "tests/e2e/program_runner.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

namespace e2e {

ProgramRun RunKestrel(const std::vector<std::string>& args, const std::string& workDir,
                      std::chrono::milliseconds timeout,
                      const std::map<std::string, std::string>& env, unsigned maxFiles) {
  std::vector<std::string> storage = {KESTREL_EXE};
  storage.insert(storage.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& arg : storage) {
    argv.push_back(arg.data());
  }
  argv.push_back(nullptr);
  auto started = std::chrono::steady_clock::now();
  pid_t child = fork();
  if (child == 0) {
    if (chdir(workDir.c_str()) != 0) {
      _exit(126);
    }
    // Headless as on a server: the program picks Qt's offscreen platform by itself.
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    unsetenv("QT_QPA_PLATFORM");
    for (const auto& [name, value] : env) {
      if (value.empty()) {
        unsetenv(name.c_str());
      } else {
        setenv(name.c_str(), value.c_str(), 1);
      }
    }
    if (maxFiles != 0) {
      // As from a fresh shell: only stdin, stdout and stderr count against the limit.
      close_range(3, ~0U, 0);
      const rlimit limit{maxFiles, maxFiles};
      if (setrlimit(RLIMIT_NOFILE, &limit) != 0) {
        _exit(126);
      }
    }
    execv(argv[0], argv.data());
    _exit(127);
  }
  ProgramRun run;
  if (child < 0) {
    return run;
  }
  int status = 0;
  for (;;) {
    pid_t done = waitpid(child, &status, WNOHANG);
    if (done == child) {
      break;
    }
    if (std::chrono::steady_clock::now() - started > timeout) {
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
      run.timedOut = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  run.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - started);
  if (!run.timedOut && WIFEXITED(status)) {
    run.exitCode = WEXITSTATUS(status);
  }
  return run;
}

}  // namespace e2e
