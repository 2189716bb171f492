#include "platform/win32/log_stream.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace {

constexpr int kMaxInterruptedWrites = 100;
// How long a write waits for a full file at a time before it looks at the end flag again.
constexpr int kWaitSliceMs = 100;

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
