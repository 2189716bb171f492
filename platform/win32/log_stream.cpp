#include "platform/win32/log_stream.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

constexpr int kMaxInterruptedWrites = 100;
// How long a write waits for a full file at a time before it looks at the end flag again.
constexpr int kWaitSliceMs = 100;

constexpr char kSymbolicLink[] = "it is a symbolic link";
constexpr char kNotRegular[] = "it is not a regular file";
constexpr char kOtherUser[] = "it belongs to another user";
constexpr char kHardLink[] = "it has more than one name (a hard link)";
constexpr char kInUse[] = "another program has it open";

struct Refusal {
  int error = 0;
  const char* reason = "";
};

Refusal FromErrno(int error) {
  return {error, strerrordesc_np(error)};
}

LogStreamOpen Refused(const Refusal& refusal) {
  return {nullptr, refusal.error, refusal.reason};
}

int OpenFlags(LogOpenMode mode, LogDirectory directory) {
  int flags = O_RDWR | O_CREAT | O_CLOEXEC | O_NONBLOCK;
  if (mode == LogOpenMode::kAppend) {
    flags |= O_APPEND;
  }
  if (directory == LogDirectory::kShared) {
    flags |= O_NOFOLLOW;
  }
  return flags;
}

// In a shared directory only a regular file of the process's own user, with no other name, is
// written, and only by that user: another user may have made the name first, to read every later
// log, or linked it to a file of this user's, to have it overwritten.
Refusal CheckOwnPrivateFile(int fd) {
  struct stat info {};
  if (fstat(fd, &info) != 0) {
    return FromErrno(errno);
  }
  if (!S_ISREG(info.st_mode)) {
    return {EPERM, kNotRegular};
  }
  if (info.st_uid != geteuid()) {
    return {EPERM, kOtherUser};
  }
  if (info.st_nlink != 1) {
    return {EMLINK, kHardLink};
  }
  if ((info.st_mode & 0777) != 0600 && fchmod(fd, 0600) != 0) {
    return FromErrno(errno);
  }
  return {};
}

// Takes the exclusive lock. Only a lock held elsewhere fails the open; a file system that
// cannot lock at all still gets its log.
Refusal Lock(int fd) {
  if (flock(fd, LOCK_EX | LOCK_NB) == 0 || errno != EWOULDBLOCK) {
    return {};
  }
  return {EWOULDBLOCK, kInUse};
}

// Truncates a regular file; devices such as /dev/null have nothing to truncate.
int Truncate(int fd) {
  struct stat info {};
  if (fstat(fd, &info) != 0) {
    return errno;
  }
  if (!S_ISREG(info.st_mode)) {
    return 0;
  }
  return ftruncate(fd, 0) == 0 ? 0 : errno;
}

bool IsSet(const std::atomic<bool>* flag) {
  return flag != nullptr && flag->load();
}

// Writes all of data; returns 0 or errno. While the file takes nothing (EAGAIN), waits for it in
// slices until ending is set; then drops the rest and returns EAGAIN.
int WriteAll(int fd, const char* data, std::size_t size, const std::atomic<bool>* ending) {
  int interrupted = 0;
  while (size > 0) {
    const ssize_t written = write(fd, data, size);
    if (written > 0) {
      data += written;
      size -= static_cast<std::size_t>(written);
      continue;
    }
    if (written < 0 && errno == EINTR && ++interrupted < kMaxInterruptedWrites) {
      continue;
    }
    if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && !IsSet(ending)) {
      pollfd waitFor{fd, POLLOUT, 0};
      poll(&waitFor, 1, kWaitSliceMs);  // ready, timed out or interrupted: the write tells
      continue;
    }
    return written < 0 ? errno : EIO;
  }
  return 0;
}

}  // namespace

LogStreamOpen OpenLogStream(const std::string& path, LogOpenMode mode, LogDirectory directory) {
  const bool shared = directory == LogDirectory::kShared;
  const int fd = open(path.c_str(), OpenFlags(mode, directory), shared ? 0600 : 0666);
  if (fd < 0) {
    const int error = errno;
    return Refused(shared && error == ELOOP ? Refusal{ELOOP, kSymbolicLink} : FromErrno(error));
  }
  Refusal refusal = shared ? CheckOwnPrivateFile(fd) : Refusal{};
  if (refusal.error == 0) {
    refusal = Lock(fd);
  }
  if (refusal.error == 0 && mode == LogOpenMode::kTruncate) {
    const int error = Truncate(fd);
    if (error != 0) {
      refusal = FromErrno(error);
    }
  }
  if (refusal.error != 0) {
    close(fd);
    return Refused(refusal);
  }
  return {std::make_unique<LogStream>(fd), 0};
}

LogStreamOpen CreateUniqueLogStream(std::string& pathTemplate, int suffixLength) {
  const int fd = mkostemps(pathTemplate.data(), suffixLength, O_CLOEXEC);
  if (fd < 0) {
    return Refused(FromErrno(errno));
  }
  const Refusal refusal = Lock(fd);
  if (refusal.error != 0) {
    close(fd);
    return Refused(refusal);
  }
  return {std::make_unique<LogStream>(fd), 0};
}

LogStream::LogStream(int fd, const std::atomic<bool>* ending) : m_fd(fd), m_ending(ending) {
  m_buffer.reserve(kBufferSize);
}

LogStream::~LogStream() {
  Close();
}

void LogStream::Printf(const char* format, va_list args) {
  char small[512];
  va_list copy;
  va_copy(copy, args);
  const int length = std::vsnprintf(small, sizeof small, format, copy);
  va_end(copy);
  if (length < 0) {
    return;
  }
  if (static_cast<std::size_t>(length) < sizeof small) {
    Write(std::string_view(small, static_cast<std::size_t>(length)));
    return;
  }
  std::string large(static_cast<std::size_t>(length) + 1, '\0');
  std::vsnprintf(large.data(), large.size(), format, args);
  large.pop_back();
  Write(large);
}

void LogStream::Write(std::string_view text) {
  for (const char ch : text) {
    if (m_buffer.size() + 2 > kBufferSize) {
      Flush();
    }
    if (ch == '\n') {
      m_buffer += '\r';
    }
    m_buffer += ch;
  }
}

int LogStream::Flush() {
  if (m_fd >= 0 && !m_buffer.empty()) {
    const int error = WriteAll(m_fd, m_buffer.data(), m_buffer.size(), m_ending);
    if (m_writeError == 0) {
      m_writeError = error;
    }
  }
  m_buffer.clear();
  return m_writeError;
}

int LogStream::Close() {
  if (m_fd < 0) {
    return m_writeError;
  }
  Flush();
  if (close(m_fd) != 0 && m_writeError == 0) {
    m_writeError = errno;
  }
  m_fd = -1;
  return m_writeError;
}
