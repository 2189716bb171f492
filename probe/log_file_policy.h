// How the log file is opened: the rules that decide which file may become the log (no symbolic
// link, only the user's own regular file with one name in a shared directory, an exclusive lock)
// and why a file was refused. The stream that then writes it is platform/win32/log_stream.h.
//
// Thread affinity: none of its own; the log module calls it under its lock.
#pragma once

#include <memory>
#include <string>

#include "platform/win32/log_stream.h"

enum class LogOpenMode {
  kTruncate,  // "w+": create, or truncate to zero length once the file is locked
  kAppend,    // "a+": create, every write goes to the end of the file
};

// Where the file lies. kShared: in a directory that other users may write (the temporary
// directory): no symbolic link is followed (ELOOP), a new file is created 0600, and a file that
// is not a regular file of the process's own user (EPERM) or that has more than one name, a hard
// link (EMLINK), is refused before anything is written or truncated; an own file is made 0600.
enum class LogDirectory { kOwn, kShared };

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
// The refusal of a failed open(2) of path in a shared directory, which failed with error. In a
// sticky directory the kernel may refuse another user's symbolic link, FIFO or file with EACCES
// (fs.protected_symlinks, protected_fifos, protected_regular) before it would say ELOOP or the
// file could be looked at: what lies at path then says why.
LogStreamOpen RefusedSharedOpen(const std::string& path, int error);
