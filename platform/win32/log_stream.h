// A write stream over a file as the C run-time opens it for the log: exclusive (no other
// open of the file succeeds while it is open), text mode (every "\n" written as "\r\n"),
// buffered in user space (written out when the buffer fills and on close, never per line).
// A LogStream is not thread-safe: its owner serialises the calls.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

enum class LogOpenMode {
  kTruncate,  // "w+": create, or truncate to zero length once the file is locked
  kAppend,    // "a+": create, every write goes to the end of the file
};

enum class FollowLinks { kYes, kNo };

class LogStream;

struct LogStreamOpen {
  std::unique_ptr<LogStream> stream;  // null when the open failed
  int error = 0;                      // errno of the failure; EWOULDBLOCK: the file is in use
};

// Opens path (UTF-8) for writing, close-on-exec, created with mode 0666 less the umask.
// The file is locked (flock, exclusive, non-blocking) before it is truncated, so an open of
// a file that another stream holds fails and leaves that file's content alone.
LogStreamOpen OpenLogStream(const std::string& path, LogOpenMode mode, FollowLinks follow);

class LogStream {
 public:
  static constexpr std::size_t kBufferSize = 4096;

  explicit LogStream(int fd);
  ~LogStream();  // closes the stream (writing out the buffer) if Close was not called
  LogStream(const LogStream&) = delete;
  LogStream& operator=(const LogStream&) = delete;

  // One formatted print; errors lose the text and are not reported.
  void Printf(const char* format, va_list args) __attribute__((format(printf, 2, 0)));
  // Writes text, each "\n" as "\r\n".
  void Write(std::string_view text);
  // Writes out the buffer and closes the file; returns 0 or the first errno met.
  int Close();

 private:
  int Flush();

  int m_fd;
  std::string m_buffer;
  int m_writeError = 0;
};
