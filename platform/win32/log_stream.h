// A write stream over an open file descriptor, as the C run-time writes the log: text mode (every
// "\n" written as "\r\n"), buffered in user space (written out when the buffer fills and on
// close, never per line). Which file it writes, and how that file is opened, is left to its owner
// (the log module).
// The descriptor is non-blocking: a file that takes nothing now (a pipe that nobody reads, a
// stopped terminal) is waited for only until the owner's end flag is set; from then on what it
// cannot take at once is dropped.
// A LogStream is not thread-safe: its owner serialises the calls.
#pragma once

#include <atomic>
#include <cstdarg>
#include <cstddef>
#include <string>
#include <string_view>

class LogStream {
 public:
  static constexpr std::size_t kBufferSize = 4096;

  // Takes over fd, an open file descriptor in non-blocking mode. ending: when it is set, no write
  // waits any longer (null: writes wait until the file drains).
  explicit LogStream(int fd, const std::atomic<bool>* ending = nullptr);
  ~LogStream();  // closes the stream (writing out the buffer) if Close was not called
  LogStream(const LogStream&) = delete;
  LogStream& operator=(const LogStream&) = delete;

  // Sets the flag that ends every wait of this stream's writes (see the constructor).
  void SetEndFlag(const std::atomic<bool>* ending) { m_ending = ending; }

  // One formatted print; errors lose the text and are not reported.
  void Printf(const char* format, va_list args) __attribute__((format(printf, 2, 0)));
  // Writes text, each "\n" as "\r\n".
  void Write(std::string_view text);
  // Hands the buffer to the kernel (a write, no fsync): it survives the process being killed.
  // Returns 0 or the first errno met (EAGAIN: the end flag was set and the rest was dropped).
  int Flush();
  // Writes out the buffer and closes the file; returns 0 or the first errno met.
  int Close();
  // The open file's descriptor; -1 once closed.
  int fd() const { return m_fd; }

 private:
  int m_fd;
  const std::atomic<bool>* m_ending;
  std::string m_buffer;
  int m_writeError = 0;
};
