// A coturn TURN server on 127.0.0.1 for end-to-end tests, with the shared-secret ("TURN REST
// API") authentication, and a runner for coturn's turnutils_uclient. Every process is started
// here and stopped by its PID.
#pragma once

#include <sys/types.h>
#include <string>
#include <vector>

// A child process with its output in a file; stopped (SIGTERM, then SIGKILL) on destruction.
class ChildProcess {
 public:
  ChildProcess() = default;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess() { Stop(); }

  // Starts args[0] (a path) with stdout and stderr to outputPath; false when it cannot start.
  bool Start(const std::vector<std::string>& args, const std::string& outputPath);
  // Whether the process is still running.
  bool Running();
  // Stops the process and reaps it; waits at most about 3 seconds before SIGKILL.
  void Stop();

 private:
  pid_t m_pid = -1;
};

struct CommandResult {
  int exitCode = -1;  // -1 when it could not start or did not exit normally
  std::string output;
};

class LocalCoturn {
 public:
  // Starts turnserver and waits until it answers; empty error() on success.
  LocalCoturn(const std::string& secret, const std::string& realm);
  ~LocalCoturn();

  const std::string& error() const { return m_error; }
  int port() const { return m_port; }

  // Runs turnutils_uclient once against this server over UDP, bounded by `timeout`, with the
  // given user name and password: an allocation, a permission and a channel to a loopback peer,
  // no data. Exit code 0 when all of them succeeded.
  CommandResult RunClient(const std::string& user, const std::string& password);

 private:
  bool WaitUntilAnswering();

  std::string m_dir;
  int m_port = 0;
  std::string m_error;
  ChildProcess m_server;
};
