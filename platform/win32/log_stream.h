// A write stream over a file as the C run-time opens it for the log: exclusive (no other
// open of the file succeeds while it is open), text mode (every "\n" written as "\r\n"),
// buffered in user space (written out when the buffer fills and on close, never per line).
// The descriptor is non-blocking: a file that takes nothing now (a pipe that nobody reads, a
// stopped terminal) is waited for only until the owner's end flag is set; from then on what it
// cannot take at once is dropped.
// A LogStream is not thread-safe: its owner serialises the calls.
#pragma once

#include <atomic>
#include <cstdarg>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

enum class LogOpenMode {
  kTruncate,  // "w+": create, or truncate to zero length once the file is locked
  kAppend,    // "a+": create, every write goes to the end of the file
};

// Where the file lies. kShared: in a directory that other users may write (the temporary
// directory): no symbolic link is followed (ELOOP), a new file is created 0600, and a file that
// is not a regular file of the process's own user (EPERM) or that has more than one name, a hard
// link (EMLINK), is refused before anything is written or truncated; an own file is made 0600.
enum class LogDirectory { kOwn, kShared };

class LogStream;

struct LogStreamOpen {
  std::unique_ptr<LogStream> stream;  // null when the open failed
  int error = 0;                      // errno of the failure; EWOULDBLOCK: the file is in use
  // Why the open failed, as the log tells it ("Is a directory", "it is a symbolic link"); static
  // text, empty on success.
  const char* reason = "";
};

// Opens path (UTF-8) for writing, close-on-exec, non-blocking, created with mode 0666 less the
// umask (0600 in a shared directory). The file is locked (flock, exclusive, non-blocking) before it
// is truncated, so an open of a file that another stream holds fails and leaves that file's content
// alone.
LogStreamOpen OpenLogStream(const std::string& path, LogOpenMode mode, LogDirectory directory);
// Creates a new file of a name that nobody can foresee in a shared directory: pathTemplate ends in
// "XXXXXX" followed by suffixLength characters; the X's are replaced in it (mkostemps: 0600,
// never an existing file).
LogStreamOpen CreateUniqueLogStream(std::string& pathTemplate, int suffixLength);

class LogStream {
 public:
  static constexpr std::size_t kBufferSize = 4096;

  // ending: when it is set, no write waits any longer (null: writes wait until the file drains).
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
