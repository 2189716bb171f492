#include "platform/win32/shell_execute.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <vector>

#include "platform/win32/text_conversion.h"

extern char** environ;

namespace {

constexpr intptr_t kStarted = 42;
constexpr intptr_t kFileNotFound = 2;

bool HaveDisplay() {
  return std::getenv("DISPLAY") != nullptr || std::getenv("WAYLAND_DISPLAY") != nullptr;
}

// The opener's full path from PATH, found before forking (only async-signal-safe calls may
// follow a fork in a threaded process).
std::string FindInPath(const char* program) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "/usr/bin:/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    std::string candidate = (dir.empty() ? "." : dir) + "/" + program;
    if (access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
  }
  return {};
}

// Runs in the grandchild: detached, quiet, with SIGPIPE's default action back (the program
// ignores it, and an ignored signal stays ignored across exec), then the opener itself.
[[noreturn]] void ExecOpener(const char* program, char* const argv[]) {
  signal(SIGPIPE, SIG_DFL);
  int devNull = open("/dev/null", O_RDWR);
  if (devNull >= 0) {
    dup2(devNull, STDIN_FILENO);
    dup2(devNull, STDOUT_FILENO);
    dup2(devNull, STDERR_FILENO);
  }
  execve(program, argv, environ);
  _exit(127);
}

}  // namespace

std::string OpenerPath(const std::string& path) {
  if (path.empty() || path[0] == '/') {
    return path;
  }
  std::string dir(PATH_MAX, '\0');
  if (getcwd(dir.data(), dir.size()) == nullptr) {
    return "./" + path;  // still no URL and no option
  }
  dir.resize(std::strlen(dir.c_str()));
  return dir + (dir.back() == '/' ? "" : "/") + path;
}

intptr_t ShellExecuteW(void*, const WCHAR*, const WCHAR* file, const WCHAR*, const WCHAR*, int) {
  if (file == nullptr || !HaveDisplay()) {
    return kFileNotFound;
  }
  std::string program = FindInPath("xdg-open");
  if (program.empty()) {
    return kFileNotFound;
  }
  std::string path = OpenerPath(Utf16ToBytes(file));
  std::vector<char*> argv = {program.data(), path.data(), nullptr};
  pid_t child = fork();
  if (child < 0) {
    return kFileNotFound;
  }
  if (child == 0) {
    setsid();
    pid_t grandchild = fork();
    if (grandchild == 0) {
      ExecOpener(program.c_str(), argv.data());
    }
    _exit(grandchild < 0 ? 1 : 0);
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return (WIFEXITED(status) && WEXITSTATUS(status) == 0) ? kStarted : kFileNotFound;
}
