#include "tests/credentials/local_coturn.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace {

constexpr const char* kTurnServer = "/usr/bin/turnserver";
constexpr const char* kClient = "/usr/bin/turnutils_uclient";
constexpr const char* kLoopback = "127.0.0.1";

pid_t Spawn(const std::vector<std::string>& args, const std::string& outputPath) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  std::vector<char*> argv;
  for (const std::string& arg : args) {
    argv.push_back(const_cast<char*>(arg.c_str()));
  }
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

sockaddr_in LoopbackAddress(int port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, kLoopback, &addr.sin_addr);
  return addr;
}

// Whether a socket of the type can bind 127.0.0.1:port (port 0: any); gives the bound port.
int BindLoopback(int type, int port) {
  const int fd = socket(AF_INET, type | SOCK_CLOEXEC, 0);
  sockaddr_in addr = LoopbackAddress(port);
  int bound = 0;
  socklen_t length = sizeof addr;
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length) == 0) {
    bound = ntohs(addr.sin_port);
  }
  close(fd);
  return bound;
}

// A port that is free for UDP and TCP on 127.0.0.1 just now, or 0.
int FreePort() {
  for (int attempt = 0; attempt < 20; ++attempt) {
    const int port = BindLoopback(SOCK_DGRAM, 0);
    if (port != 0 && BindLoopback(SOCK_STREAM, port) == port) {
      return port;
    }
  }
  return 0;
}

// Sends a STUN Binding request (RFC 5389 section 6) and waits up to 100 ms for a success answer.
bool AnswersBinding(int port) {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  const sockaddr_in addr = LoopbackAddress(port);
  const unsigned char request[20] = {0x00, 0x01, 0x00, 0x00, 0x21, 0x12, 0xA4, 0x42, 'k', 'e',
                                     's',  't',  'r',  'e',  'l',  'p',  'r',  'o',  'b', 'e'};
  bool answered = false;
  if (sendto(fd, request, sizeof request, 0, reinterpret_cast<const sockaddr*>(&addr),
             sizeof addr) == sizeof request) {
    pollfd pfd{fd, POLLIN, 0};
    unsigned char answer[512];
    answered = poll(&pfd, 1, 100) == 1 && recv(fd, answer, sizeof answer, 0) >= 20 &&
               answer[0] == 0x01 && answer[1] == 0x01;
  }
  close(fd);
  return answered;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string MakeTempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/kestrel-coturn-XXXXXX";
  return mkdtemp(pattern.data()) ? pattern : std::string();
}

}  // namespace

bool ChildProcess::Start(const std::vector<std::string>& args, const std::string& outputPath) {
  Stop();
  m_pid = Spawn(args, outputPath);
  return m_pid > 0;
}

bool ChildProcess::Running() {
  if (m_pid <= 0) {
    return false;
  }
  if (waitpid(m_pid, nullptr, WNOHANG) == 0) {
    return true;
  }
  m_pid = -1;
  return false;
}

void ChildProcess::Stop() {
  if (m_pid <= 0) {
    return;
  }
  kill(m_pid, SIGTERM);
  for (int i = 0; i < 60; ++i) {
    if (waitpid(m_pid, nullptr, WNOHANG) != 0) {
      m_pid = -1;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  kill(m_pid, SIGKILL);
  waitpid(m_pid, nullptr, 0);
  m_pid = -1;
}

LocalCoturn::LocalCoturn(const std::string& secret, const std::string& realm) {
  m_dir = MakeTempDir();
  m_port = FreePort();
  if (m_dir.empty() || m_port == 0) {
    m_error = "no temporary folder or free loopback port";
    return;
  }
  const std::vector<std::string> server = {
      kTurnServer, "-n", "--listening-ip=127.0.0.1", "--relay-ip=127.0.0.1",
      "--listening-port=" + std::to_string(m_port), "--use-auth-secret",
      "--static-auth-secret=" + secret, "--realm=" + realm, "--no-cli", "--no-tls", "--no-dtls",
      // The client binds a channel to a peer on loopback, which coturn refuses by default.
      "--allow-loopback-peers", "--log-file=stdout", "--simple-log",
      "--pidfile=" + m_dir + "/turnserver.pid", "--userdb=" + m_dir + "/turndb"};
  if (!m_server.Start(server, m_dir + "/turnserver.log")) {
    m_error = "cannot start turnserver";
    return;
  }
  if (!WaitUntilAnswering()) {
    m_error = "turnserver did not answer on port " + std::to_string(m_port) + ":\n" +
              ReadFile(m_dir + "/turnserver.log");
  }
}

LocalCoturn::~LocalCoturn() {
  m_server.Stop();
  if (!m_dir.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(m_dir, ignored);
  }
}

bool LocalCoturn::WaitUntilAnswering() {
  for (int attempt = 0; attempt < 50 && m_server.Running(); ++attempt) {
    if (AnswersBinding(m_port)) {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

CommandResult LocalCoturn::RunClient(const std::string& user, const std::string& password) {
  const std::string outputPath = m_dir + "/uclient.log";
  const pid_t pid =
      Spawn({"timeout", "-k", "2", "10", kClient, "-c", "-n", "0", "-p", std::to_string(m_port),
             "-e", kLoopback, "-u", user, "-w", password, kLoopback},
            outputPath);
  CommandResult result;
  int status = 0;
  if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status)) {
    result.exitCode = WEXITSTATUS(status);
  }
  result.output = ReadFile(outputPath);
  return result;
}
