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
                      const std::map<std::string, std::string>& env, const Limits& limits) {
  return WaitKestrel(StartKestrel(args, workDir, env, limits), timeout);
}

StartedProgram StartKestrel(const std::vector<std::string>& args, const std::string& workDir,
                            const std::map<std::string, std::string>& env, const Limits& limits) {
  std::vector<std::string> storage = {KESTREL_EXE};
  storage.insert(storage.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& arg : storage) {
    argv.push_back(arg.data());
  }
  argv.push_back(nullptr);
  StartedProgram program;
  program.started = std::chrono::steady_clock::now();
  program.pid = fork();
  if (program.pid == 0) {
    // In a process group of its own, as a shell starts a job: a signal to the group reaches the
    // program and nothing of the test's.
    setpgid(0, 0);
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
    for (const Limit& wanted : limits) {
      if (wanted.resource == RLIMIT_NOFILE) {
        // As from a fresh shell: only stdin, stdout and stderr count against the limit.
        close_range(3, ~0U, 0);
      }
      const rlimit limit{wanted.soft, wanted.hard != 0 ? wanted.hard : wanted.soft};
      if (setrlimit(wanted.resource, &limit) != 0) {
        _exit(125);
      }
    }
    execv(argv[0], argv.data());
    _exit(127);
  }
  return program;
}

bool WaitSignalsCaught(pid_t pid, std::chrono::milliseconds timeout) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  const std::string path = "/proc/" + std::to_string(pid) + "/status";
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
    return run;
  }
  int status = 0;
  for (;;) {
    pid_t done = waitpid(program.pid, &status, WNOHANG);
    if (done == program.pid) {
      break;
    }
    if (std::chrono::steady_clock::now() - program.started > timeout) {
      kill(program.pid, SIGKILL);
      waitpid(program.pid, &status, 0);
      run.timedOut = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  if (from == std::chrono::steady_clock::time_point()) {
    from = program.started;
  }
  run.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - from);
  if (!run.timedOut && WIFEXITED(status)) {
    run.exitCode = WEXITSTATUS(status);
  }
  return run;
}

}  // namespace e2e
